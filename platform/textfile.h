// DOS text files: a line ends at CR LF or at a lone LF, a Ctrl-Z (26) ends the text, and a
// last line without an end still counts. Bytes are passed through unchanged (code page 437).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace bx {

std::vector<std::string> SplitDosText(std::string_view bytes);

// Reads a DOS text file line by line through the host, buffered.
class DosTextReader {
 public:
  explicit DosTextReader(Host& host);
  ~DosTextReader();  // closes the file if still open
  DosTextReader(const DosTextReader&) = delete;
  DosTextReader& operator=(const DosTextReader&) = delete;

  int Open(std::string_view path);       // DOS error number
  // The next line without its end; false at end of text (or after a read error, see Error).
  bool ReadLine(std::string* line);
  // The next line handed to `take` in pieces as it is read (a line of any length costs no
  // more memory than one read); once `take` returns false the rest of the line is skipped
  // unseen. False at end of text or after a read error, as ReadLine.
  bool ReadLine(const std::function<bool(std::string_view piece)>& take);
  int Error() const { return error_; }   // 0, or the DOS error of a failed read
  int Close();

 private:
  bool Fill();
  Host& host_;
  FileHandle handle_ = kNoHandle;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool ctrlZ_ = false;
  int error_ = 0;
};

// Appends lines to a DOS text file (CR LF), creating it when missing.
int AppendDosLines(Host& host, std::string_view path, const std::vector<std::string>& lines);

}  // namespace bx
