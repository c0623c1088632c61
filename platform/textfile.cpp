// DOS text files: lines end at CR LF or a lone LF; a CR not followed by LF is part of its
// line; a Ctrl-Z (26) ends the text; a last line without an end still counts; an empty
// file has no lines.
#include "platform/textfile.h"

namespace bx {
namespace {

constexpr char kCtrlZ = '\x1a';
constexpr size_t kReadChunk = 16 * 1024;

// The line [begin, end) of text without the CR of its CR LF end.
std::string LineOf(std::string_view text, size_t begin, size_t end, bool endedByLf) {
  if (endedByLf && end > begin && text[end - 1] == '\r') --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::vector<std::string> SplitDosText(std::string_view bytes) {
  size_t stop = bytes.find(kCtrlZ);
  if (stop != std::string_view::npos) bytes = bytes.substr(0, stop);
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t lf = bytes.find('\n', begin);
    if (lf == std::string_view::npos) {
      lines.push_back(LineOf(bytes, begin, bytes.size(), false));
      break;
    }
    lines.push_back(LineOf(bytes, begin, lf, true));
    begin = lf + 1;
  }
  return lines;
}

DosTextReader::DosTextReader(Host& host) : host_(host) {}

DosTextReader::~DosTextReader() { Close(); }

int DosTextReader::Open(std::string_view path) {
  Close();
  buffer_.clear();
  pos_ = 0;
  eof_ = false;
  ctrlZ_ = false;
  error_ = 0;
  return host_.Open(path, Access::kReadOnly, &handle_);
}

bool DosTextReader::Fill() {
  if (handle_ == kNoHandle) {
    eof_ = true;
    return false;
  }
  // Keep the unread part at the front, then read behind it.
  buffer_.erase(0, pos_);
  pos_ = 0;
  size_t have = buffer_.size();
  buffer_.resize(have + kReadChunk);
  size_t done = 0;
  int e = host_.Read(handle_, buffer_.data() + have, kReadChunk, &done);
  buffer_.resize(have + (e == 0 ? done : 0));
  if (e != 0) {
    error_ = e;
    eof_ = true;
    return false;
  }
  if (done == 0) eof_ = true;
  return done > 0;
}

bool DosTextReader::ReadLine(std::string* line) {
  line->clear();
  return ReadLine([line](std::string_view piece) {
    line->append(piece);
    return true;
  });
}

bool DosTextReader::ReadLine(const std::function<bool(std::string_view piece)>& take) {
  if (ctrlZ_ || error_ != 0) return false;
  bool taking = true;
  bool begun = false;  // part of the line was handed over (or skipped) already
  auto give = [&](size_t end) {
    if (taking && end > pos_) taking = take(std::string_view(buffer_).substr(pos_, end - pos_));
  };
  for (;;) {
    size_t end = buffer_.find_first_of(std::string_view("\n\x1a", 2), pos_);
    if (end != std::string::npos) {
      if (buffer_[end] == '\n') {
        give(end > pos_ && buffer_[end - 1] == '\r' ? end - 1 : end);
        pos_ = end + 1;
        return true;
      }
      // Ctrl-Z: what stands before it is the last line, if anything.
      ctrlZ_ = true;
      if (end == pos_ && !begun) return false;
      give(end);
      pos_ = end + 1;
      return true;
    }
    if (eof_) {
      if (pos_ >= buffer_.size() && !begun) return false;
      give(buffer_.size());
      pos_ = buffer_.size();
      return true;
    }
    // No end in what is buffered: hand it over, all but a CR at its end, which may be the
    // first half of a CR LF.
    size_t stop = buffer_.size();
    if (stop > pos_ && buffer_[stop - 1] == '\r') --stop;
    if (stop > pos_) {
      give(stop);
      pos_ = stop;
      begun = true;
    }
    if (!Fill() && error_ != 0) return false;
  }
}

int DosTextReader::Close() {
  if (handle_ == kNoHandle) return kDosOk;
  int e = host_.Close(handle_);
  handle_ = kNoHandle;
  return e;
}

int AppendDosLines(Host& host, std::string_view path, const std::vector<std::string>& lines) {
  FileHandle h = kNoHandle;
  int e = 0;
  if (host.FileExists(path)) {
    e = host.Open(path, Access::kReadWrite, &h);
    if (e != 0) return e;
    int64_t size = 0;
    e = host.Size(h, &size);
    // A file that ends in Ctrl-Z would hide the appended lines from DOS readers: write over it.
    if (e == 0 && size > 0) {
      char last = 0;
      size_t done = 0;
      e = host.Seek(h, size - 1, Whence::kBegin, nullptr);
      if (e == 0) e = host.Read(h, &last, 1, &done);
      if (e == 0) e = host.Seek(h, last == kCtrlZ ? size - 1 : size, Whence::kBegin, nullptr);
    }
    if (e != 0) {
      host.Close(h);
      return e;
    }
  } else {
    e = host.Create(path, &h);
    if (e != 0) return e;
  }
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  size_t done = 0;
  e = host.Write(h, bytes.data(), bytes.size(), &done);
  if (e == 0 && done < bytes.size()) e = kDosShortWrite;
  int closed = host.Close(h);
  return e != 0 ? e : closed;
}

}  // namespace bx
