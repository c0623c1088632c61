#include "compose/message_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "execonfig/execonfig.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/textfile.h"
#include "system/config_charset.h"
#include "system/errorlog.h"
#include "system/text.h"

namespace bx::compose {
namespace {

const std::string kEmptyLine;

// "NOTICE.IMP": the text after the last "." that no directory separator follows, its first
// three characters upper-cased.
bool IsImportName(std::string_view name, const CaseMap& caseMap) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.find_first_of("\\/") != std::string_view::npos) return false;
  return caseMap.Upper(ext.substr(0, 3)) == "IMP";
}

bool MemoryLow(Host& host) {
  return host.LargestFreeBlock() < kHeapReserve || !host.AllocationAllowed(kHeapReserve);
}

}  // namespace

void MessageText::AddLine(std::string_view text) {
  if (lines_.size() >= kMaxLines) return;
  if (lines_.capacity() < kMaxLines) lines_.reserve(kMaxLines);
  lines_.emplace_back(text);
  preparedValid_ = false;
}

void MessageText::ClearLines() {
  lines_.clear();
  preparedValid_ = false;
}

const std::string& MessageText::LineAt(size_t index) const {
  return index < lines_.size() ? lines_[index] : kEmptyLine;
}

namespace {

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

// The table index of the token that starts at line[at], or -1.
int TokenAt(std::string_view line, size_t at) {
  const std::string_view rest = line.substr(at);
  for (size_t i = 0; i < kMacroCount; ++i) {
    if (rest.starts_with(kMacroTokens[i].token)) return int(i);
  }
  return -1;
}

// Cleans a line and splits it at its tokens, from the left, each token taken whole and the
// search going on behind it (see PreparedLine for the kinds).
//
// Why a kSplit line may have its tokens replaced where they stand: ExpandMacros replaces,
// token by token in table order, the leftmost occurrence again and again. With values that
// hold no "@", the only "@" in the line at any time are the two of each token not yet
// replaced; an occurrence of a token starts at one of them and ends at the next "@", so it
// is either a token not yet replaced or the text between two of them, which always holds a
// piece of the line between two tokens that has a character other than a capital letter
// (no token's name does). So every token found here, and nothing else, is replaced, and
// with the line never passing 255 characters on the way none is left standing.
PreparedLine PrepareLine(std::string_view raw, std::vector<TextPiece>& pieces) {
  PreparedLine line;
  line.cleaned = system::WithoutControls(raw);
  const std::string_view s = line.cleaned;
  line.firstPiece = uint32_t(pieces.size());
  size_t textFrom = 0;  // where the text behind the last token starts
  size_t tokens = 0;
  bool stray = false, capitalsOnlyBetween = false;
  for (size_t at = s.find('@'); at != std::string_view::npos;) {
    const int token = TokenAt(s, at);
    if (token < 0) {
      stray = true;
      at = s.find('@', at + 1);
      continue;
    }
    const std::string_view between = s.substr(textFrom, at - textFrom);
    if (tokens > 0 && std::all_of(between.begin(), between.end(), IsCapital)) capitalsOnlyBetween = true;
    if (!between.empty()) pieces.push_back({uint32_t(textFrom), uint32_t(between.size()), -1});
    line.fixedLength += uint32_t(between.size());
    const size_t length = kMacroTokens[size_t(token)].token.size();
    pieces.push_back({uint32_t(at), uint32_t(length), token});
    ++tokens;
    textFrom = at + length;
    at = s.find('@', textFrom);
  }
  if (tokens == 0) {
    // No token starts at any "@": ExpandMacros would leave the line as it is.
    pieces.resize(line.firstPiece);
    line.kind = PreparedLine::kReady;
    return line;
  }
  if (textFrom < s.size()) pieces.push_back({uint32_t(textFrom), uint32_t(s.size() - textFrom), -1});
  line.fixedLength += uint32_t(s.size() - textFrom);
  line.pieceCount = uint32_t(pieces.size() - line.firstPiece);
  line.kind = stray || capitalsOnlyBetween ? PreparedLine::kExpand : PreparedLine::kSplit;
  return line;
}

}  // namespace

void MessageText::Prepare() {
  prepared_.clear();
  pieces_.clear();
  prepared_.reserve(lines_.size());
  for (const std::string& line : lines_) prepared_.push_back(PrepareLine(line, pieces_));
  MakeBlocks();
  preparedValid_ = true;
}

namespace {

// The most a block stores: a block that would pass the buffer's end is stored line by line,
// and small blocks keep that to the last lines that fit.
constexpr uint32_t kBlockMostBytes = 4096;

}  // namespace

void MessageText::MakeBlocks() {
  blocks_.clear();
  steps_.clear();
  stepBytes_.clear();
  checks_.clear();
  blockTokens_ = 0;
  size_t open = SIZE_MAX;  // the block of steps that lines are added to
  auto addBytes = [&](std::string_view bytes) {
    TextBlock& block = blocks_[open];
    if (block.stepCount > 0 && steps_.back().token < 0) {
      steps_.back().length += uint32_t(bytes.size());
    } else {
      steps_.push_back({uint32_t(stepBytes_.size()), uint32_t(bytes.size()), -1});
      ++block.stepCount;
    }
    stepBytes_.append(bytes);
  };
  for (uint32_t k = 0; k < prepared_.size(); ++k) {
    const PreparedLine& line = prepared_[k];
    const bool ready = line.kind == PreparedLine::kReady;
    if (!ready && (line.kind != PreparedLine::kSplit || line.cleaned.size() > kMaxLineLength)) {
      TextBlock alone;
      alone.firstLine = k;
      alone.lineCount = 1;
      blocks_.push_back(alone);
      open = SIZE_MAX;
      continue;
    }
    const uint32_t most = uint32_t(ready ? std::min(line.cleaned.size(), kMaxLineLength) + 1 : kMaxLineLength + 1);
    if (open == SIZE_MAX || blocks_[open].mostBytes + most > kBlockMostBytes) {
      TextBlock block;
      block.firstLine = k;
      block.steps = true;
      block.firstStep = uint32_t(steps_.size());
      block.firstCheck = uint32_t(checks_.size());
      blocks_.push_back(block);
      open = blocks_.size() - 1;
    }
    ++blocks_[open].lineCount;
    blocks_[open].mostBytes += most;
    if (ready) {
      addBytes(std::string_view(line.cleaned).substr(0, kMaxLineLength));
      addBytes("\r");
      continue;
    }
    // The longest the line can grow to with values cut to their maximum; @LASTON@ has none.
    size_t longest = line.fixedLength;
    bool bounded = true;
    for (const TextPiece* p = &pieces_[line.firstPiece]; p != &pieces_[line.firstPiece] + line.pieceCount; ++p) {
      if (p->token < 0) {
        addBytes(std::string_view(line.cleaned).substr(p->at, p->length));
        continue;
      }
      steps_.push_back(*p);
      ++blocks_[open].stepCount;
      blocks_[open].tokens |= uint32_t(1) << p->token;
      const size_t max = kMacroTokens[size_t(p->token)].maxLength;
      bounded = bounded && max != 0;
      longest += max;
    }
    if (!bounded || longest > kMaxLineLength) {
      checks_.push_back(k);
      ++blocks_[open].checkCount;
    }
    addBytes("\r");
  }
  for (const TextBlock& block : blocks_) blockTokens_ |= block.tokens;
}

const std::vector<std::string>& TagLines() {
  static const std::vector<std::string> kTag = {
      " ", "---", " Bulletix \xFE This message was posted automatically with Bulletix"};
  return kTag;
}

BoardTextReader::BoardTextReader(system::RunContext& ctx) : ctx_(ctx), reader_(ctx.host) {}

void BoardTextReader::Open(std::string_view path) {
  name_ = std::string(path);
  auto open = [&] {
    if (int e = reader_.Open(name_)) FatalError(ctx_, "Error opening " + name_, e);
  };
  auto readFailed = [&] {
    int e = reader_.Error();
    reader_.Close();
    FatalError(ctx_, "Error reading file " + name_, e);
  };
  open();
  utf8_ = system::FileReadAsUtf8(ctx_, [&] {
    // The first pass: every byte of the text, a line end between lines (so that no character
    // is seen across one), then the file is read again from its start.
    Utf8Scan scan;
    auto add = [&](std::string_view piece) {
      scan.Add(piece);
      return true;
    };
    while (reader_.ReadLine(add)) scan.Add("\n");
    if (reader_.Error() != 0) readFailed();
    reader_.Close();
    open();
    return scan.Utf8WithNonAscii();
  });
  if (utf8_) {
    ctx_.host.Screen().WriteLine(system::kReadAsUtf8Line);
    system::AppendRunLog(ctx_, system::kReadAsUtf8Line);
  }
}

bool BoardTextReader::ReadLine(std::string* line, size_t keep) {
  line->clear();
  std::string carry;  // the start of a character cut by the end of a piece
  auto convert = [&](std::string_view bytes) {
    Cp437Conversion c = Utf8ToCp437(bytes);
    ctx_.unmappedCharacters += c.unmapped;
    line->append(c.text);
  };
  auto take = [&](std::string_view piece) {
    if (!utf8_) {
      line->append(piece.substr(0, keep - line->size()));
      return line->size() < keep;
    }
    std::string data = carry + std::string(piece);
    carry.clear();
    size_t at = 0;
    while (at < data.size() && line->size() < keep) {
      // No more bytes than characters still wanted (a character is at least one byte), up to
      // the end of the last character begun (at most three bytes more).
      size_t n = std::min(data.size() - at, keep - line->size());
      for (int more = 0; more < 3 && at + n < data.size() && (uint8_t(data[at + n]) & 0xC0) == 0x80; ++more) ++n;
      std::string_view slice(data.data() + at, n);
      if (at + n == data.size()) {
        size_t whole = Utf8WholePrefix(slice);
        carry.assign(slice.substr(whole));
        slice = slice.substr(0, whole);
      }
      convert(slice);
      at += n;
    }
    return line->size() < keep;
  };
  if (!reader_.ReadLine(take)) {
    if (int e = reader_.Error()) {
      reader_.Close();
      FatalError(ctx_, "Error reading file " + name_, e);
    }
    return false;
  }
  // A character cut off by the line's end is malformed: it is converted as such.
  if (!carry.empty() && line->size() < keep) convert(carry);
  if (line->size() > keep) line->resize(keep);
  return true;
}

void ImportMessageText(system::RunContext& ctx, MessageText& text, std::string_view fileName, bool addTagLine) {
  Host& host = ctx.host;
  Console& screen = host.Screen();
  const std::string name(fileName);
  if (name.empty()) {
    text.AddLine("\r");
    return;
  }
  screen.WriteLine("Reading " + ctx.caseMap.Upper(name) + "...");
  if (IsImportName(name, ctx.caseMap)) {
    text.AddLine("<<" + name);
  } else {
    if (!execonfig::FileExists(host, name)) {
      if (host.DirectoryExists(name)) FatalError(ctx, "Import file " + name + " is a directory, not a file", 0);
      FatalError(ctx, "Import file does not exist", 0);
    }
    BoardTextReader reader(ctx);
    reader.Open(name);
    uint32_t count = 0;
    bool low = false;
    std::string line;
    // At least one line is always taken: an empty file gives one blank line.
    bool more = reader.ReadLine(&line, kMaxLineLength);
    for (;;) {
      if (line.empty()) line = " ";
      text.AddLine(line);
      count += uint32_t(line.size()) + 1;
      if (count > kMaxTextBytes) break;
      low = MemoryLow(host);
      if (low) break;
      if (!more || !(more = reader.ReadLine(&line, kMaxLineLength))) break;
    }
    if (low || MemoryLow(host)) {
      screen.Write("\r");
      screen.WriteLine("Insufficient memory to post complete file...");
    }
  }
  if (addTagLine) {
    for (const std::string& line : TagLines()) text.AddLine(line);
  }
}

std::string CleanLine(std::string_view line, const MacroValues& values) {
  std::string out = system::WithoutControls(line);
  if (out.find('@') != std::string::npos) ExpandMacros(out, values, kMacroLineBound);
  if (out.size() > kMaxLineLength) out.resize(kMaxLineLength);
  return out;
}

namespace {

// The length of a kSplit line with these values, or false when a value holds an "@" or the
// line could pass the bound while its tokens are replaced one after the other (the line
// is then expanded whole).
bool SplitLength(const PreparedLine& line, const TextPiece* pieces, const MacroValues& values, size_t* length) {
  size_t total = 0, growth = 0;
  for (const TextPiece* p = pieces; p != pieces + line.pieceCount; ++p) {
    if (p->token < 0) {
      total += p->length;
      continue;
    }
    const std::string& value = MacroValue(values, size_t(p->token));
    if (value.find('@') != std::string::npos) return false;
    total += value.size();
    if (value.size() > p->length) growth += value.size() - p->length;
  }
  if (line.cleaned.size() + growth > kMacroLineBound) return false;
  *length = total;
  return true;
}

// The first `length` bytes of a kSplit line with these values, at out.
void WriteSplit(const PreparedLine& line, const TextPiece* pieces, const MacroValues& values, size_t length,
                uint8_t* out) {
  for (const TextPiece* p = pieces; length > 0 && p != pieces + line.pieceCount; ++p) {
    const std::string_view text = p->token < 0 ? std::string_view(line.cleaned).substr(p->at, p->length)
                                               : std::string_view(MacroValue(values, size_t(p->token)));
    const size_t n = std::min(text.size(), length);
    std::memcpy(out, text.data(), n);
    out += n;
    length -= n;
  }
}

}  // namespace

namespace {

// Stores one line as CleanLine makes it, followed by a carriage return, at out[pos]; false
// when the buffer has no room for it (the text ends after the line before).
bool StoreLine(const PreparedLine& line, const TextPiece* pieces, const MacroValues& values, std::string& scratch,
               uint8_t* out, size_t& pos) {
  size_t length = 0;
  std::string_view whole;  // the line, when it is not written piece by piece
  const bool split = line.kind == PreparedLine::kSplit && SplitLength(line, pieces, values, &length);
  if (line.kind == PreparedLine::kReady) {
    whole = line.cleaned;
  } else if (!split) {
    scratch.assign(line.cleaned);
    ExpandMacros(scratch, values, kMacroLineBound);
    whole = scratch;
  }
  if (!split) length = whole.size();
  length = std::min(length, kMaxLineLength);
  if (pos + length + 1 > kTextBufferSize) return false;
  if (split) {
    WriteSplit(line, pieces, values, length, out + pos);
  } else {
    std::memcpy(out + pos, whole.data(), length);
  }
  pos += length;
  out[pos++] = 13;
  return true;
}

// Whether the block's lines that could pass 79 characters stay within them with these values.
bool WithinLines(const MessageText& text, const std::vector<PreparedLine>& lines, const TextBlock& block,
                 const MacroValues& values) {
  const std::vector<uint32_t>& checks = text.Checks();
  for (uint32_t c = block.firstCheck; c != block.firstCheck + block.checkCount; ++c) {
    const PreparedLine& line = lines[checks[c]];
    size_t length = line.fixedLength;
    const TextPiece* pieces = text.Pieces().data() + line.firstPiece;
    for (const TextPiece* p = pieces; p != pieces + line.pieceCount; ++p) {
      if (p->token >= 0) length += values.values[size_t(p->token)].size();
    }
    if (length > kMaxLineLength) return false;
  }
  return true;
}

}  // namespace

uint32_t BuildMessageText(MessageText& text, const MacroValues& values) {
  if (text.buffer.size() < kTextBufferSize) text.buffer.resize(kTextBufferSize);
  const std::vector<PreparedLine>& lines = text.Prepared();
  // Every value the blocks' steps show, worked out once for the message.
  const uint32_t holdingAt = WorkOutMacroValues(values, text.BlockTokens());
  const TextPiece* pieces = text.Pieces().data();
  const TextPiece* steps = text.Steps().data();
  const char* bytes = text.StepBytes().data();
  uint8_t* const out = text.buffer.data();
  size_t pos = 0;
  for (const TextBlock& block : text.Blocks()) {
    if (block.steps && (block.tokens & holdingAt) == 0 && pos + block.mostBytes <= kTextBufferSize &&
        WithinLines(text, lines, block, values)) {
      const TextPiece* const end = steps + block.firstStep + block.stepCount;
      for (const TextPiece* s = steps + block.firstStep; s != end; ++s) {
        if (s->token < 0) {
          std::memcpy(out + pos, bytes + s->at, s->length);
          pos += s->length;
        } else {
          const std::string& value = values.values[size_t(s->token)];
          std::memcpy(out + pos, value.data(), value.size());
          pos += value.size();
        }
      }
      continue;
    }
    for (uint32_t k = block.firstLine; k != block.firstLine + block.lineCount; ++k) {
      if (!StoreLine(lines[k], pieces + lines[k].firstPiece, values, text.scratch, out, pos)) return uint32_t(pos);
    }
  }
  return uint32_t(pos);
}

}  // namespace bx::compose
