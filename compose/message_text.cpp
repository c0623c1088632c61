#include "compose/message_text.h"

#include <algorithm>
#include <iterator>

#include "execonfig/execonfig.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/textfile.h"
#include "system/charset.h"
#include "system/errorlog.h"

namespace bx {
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

std::string BoardFileText(RunContext& ctx, std::string_view raw) { return ToBoardText(ctx, raw, true); }

std::string ReadTextFile(RunContext& ctx, std::string_view path, size_t limit) {
  Host& host = ctx.host;
  const std::string name(path);
  FileHandle h = kNoHandle;
  if (int e = host.Open(name, Access::kReadOnly, &h)) FatalError(ctx, "Error opening " + name, e);
  std::string bytes;
  char chunk[16384];
  for (;;) {
    size_t done = 0;
    int e = host.Read(h, chunk, sizeof chunk, &done);
    if (e != 0) {
      host.Close(h);
      FatalError(ctx, "Error reading file " + name, e);
    }
    if (done == 0) break;
    bytes.append(chunk, done);
    if (bytes.size() >= limit) {
      // Enough for every line that can count; the cut falls at a line end, so that no
      // character is split.
      size_t lf = bytes.rfind('\n', limit - 1);
      bytes.resize(lf == std::string::npos ? limit : lf + 1);
      break;
    }
  }
  host.Close(h);
  return bytes;
}

void ImportMessageText(RunContext& ctx, MessageText& text, std::string_view fileName, bool addTagLine) {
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
    if (!FileExists(host, name)) FatalError(ctx, "Import file does not exist", 0);
    std::vector<std::string> raw = SplitDosText(BoardFileText(ctx, ReadTextFile(ctx, name, kMaxTextFileBytes)));
    // At least one line is always taken: an empty file gives one blank line.
    if (raw.empty()) raw.emplace_back();
    uint32_t count = 0;
    bool low = false;
    for (const std::string& r : raw) {
      std::string line = Cut(r, kMaxLineLength);
      if (line.empty()) line = " ";
      text.AddLine(line);
      count += uint32_t(line.size()) + 1;
      if (count > kMaxTextBytes) break;
      low = MemoryLow(host);
      if (low) break;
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
  auto control = [](char c) { return uint8_t(c) < 32; };
  std::string out;
  if (std::none_of(line.begin(), line.end(), control)) {
    out.assign(line);  // the usual line: nothing to take out
  } else {
    out.reserve(line.size());
    std::copy_if(line.begin(), line.end(), std::back_inserter(out), [&](char c) { return !control(c); });
  }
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

}  // namespace bx
