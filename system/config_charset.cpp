/*
 * Turns two environment settings into run state, a case map and a text character set, and applies
 * the latter to texts and files. ReadTextCharset has to come before ToBoardText and
 * FileReadAsUtf8, which both go by ctx.textCharset.
 */
#include "system/config_charset.h"

#include "platform/cp437.h"
#include "system/errorlog.h"

namespace bx::system {

std::optional<TextCharset> TextCharsetFromText(const std::optional<std::string>& value) {
  std::string v;
  for (char c : value.value_or("")) v += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (v.empty() || v == "auto") return kAuto;
  if (v == "cp437" || v == "437") return kCp437;
  if (v == "utf-8" || v == "utf8") return kUtf8;
  return std::nullopt;
}

std::optional<CaseMap> LoadCaseMap(Host& host, std::string* error) {
  const std::string file = host.GetEnv(kCaseMapSetting).value_or("");
  if (file.empty()) return CaseMap{};
  const std::string named = std::string(kCaseMapSetting) + " names " + file;
  FileHandle h = kNoHandle;
  int e = host.Open(file, Access::kReadOnly, &h);
  const bool opened = e == 0;
  // One byte more than a map holds tells a longer file from a map.
  std::string bytes(CaseMap::kUpperHalfSize + 1, '\0');
  size_t got = 0;
  // A read may deliver less than was asked, so this goes on until the buffer is full, nothing more
  // comes or an error occurs.
  while (e == 0 && got < bytes.size()) {
    size_t done = 0;
    e = host.Read(h, bytes.data() + got, bytes.size() - got, &done);
    if (done == 0) break;
    got += done;
  }
  int64_t size = int64_t(got);
  // A full buffer means the file is too long, and got is then not its length: of 300 bytes 129 are
  // read, but the message should say 300.
  if (e == 0 && got == bytes.size()) e = host.Size(h, &size);
  if (opened) host.Close(h);
  if (e != 0) {
    *error = named + ", which cannot be read (DOS error " + std::to_string(e) + ")";
    return std::nullopt;
  }
  // Drops the unread zero padding, so that a short file is judged by its real length.
  bytes.resize(got);
  std::optional<CaseMap> map = CaseMap::FromUpperHalf(bytes);
  if (!map) {
    *error = named + ", which holds " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
             "; a case map holds the 128 capitals of characters 128 to 255";
  }
  return map;
}

void ReadCaseMap(RunContext& ctx) {
  std::string error;
  std::optional<CaseMap> map = LoadCaseMap(ctx.host, &error);
  if (!map) FatalError(ctx, error, 0);
  ctx.caseMap = *map;
}

void ReadTextCharset(RunContext& ctx) {
  std::optional<std::string> value = ctx.host.GetEnv(kCharsetSetting);
  std::optional<TextCharset> charset = TextCharsetFromText(value);
  if (!charset) {
    // An unset variable reads as auto, so a rejected value is always present to be shown.
    FatalError(ctx, std::string(kCharsetSetting) + " must be cp437, utf-8 or auto, not " + *value, 0);
  }
  ctx.textCharset = *charset;
}

std::string ToBoardText(RunContext& ctx, std::string_view raw) {
  // Under auto the bytes alone decide; pure ASCII is returned unchanged.
  bool convert = ctx.textCharset == kUtf8 || (ctx.textCharset == kAuto && IsUtf8WithNonAscii(raw));
  if (!convert) return std::string(raw);
  Cp437Conversion c = Utf8ToCp437(raw);
  ctx.unmappedCharacters += c.unmapped;
  return std::move(c.text);
}

// The callback runs only under auto; a fixed setting answers without examining the file.
bool FileReadAsUtf8(const RunContext& ctx, const std::function<bool()>& utf8WithNonAscii) {
  switch (ctx.textCharset) {
    case kCp437:
      return false;
    case kUtf8:
      return true;
    case kAuto:
      break;
  }
  return utf8WithNonAscii();
}

}  // namespace bx::system
