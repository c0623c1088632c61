#include "compose/message_text.h"

#include <algorithm>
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
  if (lines.size() >= kMaxLines) return;
  if (lines.capacity() < kMaxLines) lines.reserve(kMaxLines);
  lines.emplace_back(text);
}

const std::string& MessageText::LineAt(size_t index) const {
  return index < lines.size() ? lines[index] : kEmptyLine;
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
  if (out.size() >= 80) out.resize(kMaxLineLength);
  return out;
}

uint32_t BuildMessageText(MessageText& text, const MacroValues& values) {
  if (text.buffer.size() < kTextBufferSize) text.buffer.resize(kTextBufferSize);
  size_t pos = 0;
  for (int i = 0; i <= text.LastIndex(); ++i) {
    std::string line = CleanLine(text.LineAt(size_t(i)), values);
    // The buffer ends here: the text is cut after the last whole line that fits.
    if (pos + line.size() + 1 > kTextBufferSize) break;
    std::copy(line.begin(), line.end(), text.buffer.begin() + std::ptrdiff_t(pos));
    pos += line.size();
    text.buffer[pos++] = 13;
  }
  return uint32_t(pos);
}

}  // namespace bx::compose
