// The message text of a run: the lines read once from the text file, and the buffer in
// which the stored text of each message is built.
//
// Stored text (what goes into the message base behind the header): the message's lines,
// each followed by one carriage return (13); no line feeds, no terminator; every line at
// most 79 characters, so a line takes at most 80 bytes. The text of one message never
// passes the 65520 bytes of the buffer: building stops after the last whole line that fits
// (a text full of tokens that grow can need more than the 64000 bytes read allow for), so a
// message is cut at a line end and never refused.
//
// Reading (ImportMessageText): DOS text, lines ended by CR LF or a lone LF, Ctrl-Z ends the
// text, read line by line (BoardTextReader below), so that what a file costs in memory is what
// is kept of it, whatever its size or the length of its lines. Of each line the first 79
// characters (code page 437) are kept, an empty line becomes one blank, and
// reading stops after the line that takes the count of kept characters (plus one per line)
// past 64000, or when less than 20000 bytes of memory are left. At most 10001 lines are
// kept; lines beyond are dropped, the tag line too. A name whose extension starts with IMP
// is not read: its one line is "<<" and the name as typed, for the BBS to import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compose/macros.h"
#include "platform/textfile.h"
#include "system/runcontext.h"

namespace bx::compose {

constexpr size_t kTextBufferSize = 65520;
constexpr size_t kMaxLines = 10001;
constexpr size_t kMaxLineLength = 79;
constexpr uint32_t kMaxTextBytes = 64000;
constexpr uint64_t kHeapReserve = 20000;

// A line of the text made ready for every message: cleaned once (the cleaning does not
// depend on the values), and split once at the tokens it holds.
struct TextPiece {
  uint32_t at = 0;      // where the piece starts in the cleaned line (in a block: in its bytes)
  uint32_t length = 0;
  int token = -1;       // table index of the token (macros.h); -1: text kept as it stands
};

struct PreparedLine {
  std::string cleaned;     // control characters removed
  uint32_t firstPiece = 0;  // its pieces, in MessageText's piece list
  uint32_t pieceCount = 0;
  uint32_t fixedLength = 0;  // of its pieces that are no token
  // kReady: no token anywhere in it, stored as it stands. kSplit: each token is replaced
  // where it stands, by values that hold no "@" and do not take the line past 255
  // characters on the way. kExpand: the whole line goes through ExpandMacros for every
  // message (an "@" that starts no token beside the tokens, or tokens with only capital
  // letters or nothing between them: a value can then form a new token out of its
  // neighbours).
  enum Kind : uint8_t { kReady, kSplit, kExpand } kind = kReady;
};

// Lines next to each other stored in one go, as a list of steps: the bytes of the text
// between the tokens (line ends and whole lines without tokens among them) and the tokens'
// values. A block holds kReady lines and kSplit lines of at most 79 characters; it is stored
// so for a message whose values of its tokens hold no "@", whose lines stay within 79
// characters with them, and which the buffer has room for in any case (each line takes at
// most 80 bytes). A kSplit line of at most 79 characters that stays so is never cut, and
// never passes 255 characters while its tokens are replaced one after the other (at most its
// own length plus what the values add, 79 + 79). Any other line is a block of its own,
// stored line by line as every block is for a message that does not meet those terms.
struct TextBlock {
  uint32_t firstLine = 0;
  uint32_t lineCount = 0;
  bool steps = false;       // stored by its steps when the values allow
  uint32_t firstStep = 0;   // in MessageText's step list
  uint32_t stepCount = 0;
  uint32_t firstCheck = 0;  // its kSplit lines that could pass 79 characters with some values
  uint32_t checkCount = 0;
  uint32_t tokens = 0;      // token bits (macros.h) of its steps
  uint32_t mostBytes = 0;   // the most it can store
};

struct MessageText {
  // The stored text of the message being written; obtained once, at start-up.
  std::vector<uint8_t> buffer;

  // The lines as read (before cleaning and expansion).
  const std::vector<std::string>& Lines() const { return lines_; }
  // Appends a line; on a full list (10001 lines) the line is dropped.
  void AddLine(std::string_view text);
  // The line at index, or an empty line past the last one.
  const std::string& LineAt(size_t index) const;
  int LastIndex() const { return int(lines_.size()) - 1; }
  void ClearLines();

  // The lines made ready for building (PreparedLine, TextBlock); made again after the lines
  // changed.
  const std::vector<PreparedLine>& Prepared() {
    if (!preparedValid_) Prepare();
    return prepared_;
  }
  const std::vector<TextPiece>& Pieces() const { return pieces_; }
  const std::vector<TextBlock>& Blocks() const { return blocks_; }
  const std::vector<TextPiece>& Steps() const { return steps_; }
  const std::string& StepBytes() const { return stepBytes_; }
  const std::vector<uint32_t>& Checks() const { return checks_; }
  uint32_t BlockTokens() const { return blockTokens_; }  // token bits of every block's steps
  // A line's buffer for those that are expanded whole, kept for the run.
  std::string scratch;

 private:
  void Prepare();
  void MakeBlocks();

  std::vector<std::string> lines_;
  std::vector<PreparedLine> prepared_;
  std::vector<TextPiece> pieces_;
  std::vector<TextBlock> blocks_;
  std::vector<TextPiece> steps_;
  std::string stepBytes_;
  std::vector<uint32_t> checks_;  // line indexes
  uint32_t blockTokens_ = 0;
  bool preparedValid_ = false;
};

// The three lines added behind the text unless /X is given.
const std::vector<std::string>& TagLines();

// Fills the text's lines from the file (see above) and adds the tag line when addTagLine is set.
// An empty name gives one line holding a carriage return and nothing else (no tag line).
// Fatal "Import file does not exist" (0), "Error opening " + name (DOS error), "Error
// reading file " + name (DOS error).
void ImportMessageText(system::RunContext& ctx, MessageText& text, std::string_view fileName, bool addTagLine);

// Control characters (below 32, tabs too) removed, tokens expanded up to 255 characters,
// then cut to 79: one line as every message stores it.
std::string CleanLine(std::string_view line, const MacroValues& values);

// Builds the stored text of one message in text.buffer; returns its length in bytes. The
// bytes are those of CleanLine for each line, each followed by a carriage return, up to the
// last whole line that fits the buffer; only the tokens are worked on per message, and
// nothing is allocated once the buffers have grown.
uint32_t BuildMessageText(MessageText& text, const MacroValues& values);

// A text file or merge file read line by line as the board stores it: its character set is
// decided once for the whole file (in auto a first pass scans every byte, with no more memory
// than a read), and of each line only the characters asked for are kept, converted to code
// page 437 as they are read; the rest of a line is skipped, so a line of any length costs
// no more memory than what is kept of it. When the file is read as UTF-8, the screen and the
// run log say "Text read as UTF-8".
class BoardTextReader {
 public:
  explicit BoardTextReader(system::RunContext& ctx);
  BoardTextReader(const BoardTextReader&) = delete;
  BoardTextReader& operator=(const BoardTextReader&) = delete;

  // Opens the file and decides its character set. Fatal "Error opening " + name, "Error
  // reading file " + name (DOS error).
  void Open(std::string_view path);
  // The next line without its end, its first `keep` characters in code page 437; false at
  // the end of the text. Fatal "Error reading file " + name.
  bool ReadLine(std::string* line, size_t keep);
  bool Utf8() const { return utf8_; }

 private:
  system::RunContext& ctx_;
  DosTextReader reader_;
  std::string name_;
  bool utf8_ = false;
};

}  // namespace bx::compose
