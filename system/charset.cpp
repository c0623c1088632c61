/*
 * Brings text from outside into code page 437. ReadTextCharset must run first: it stores the
 * choice in the run context, where ToBoardText looks it up for each text and adds up the
 * characters that had no counterpart.
 */
#include "system/charset.h"

#include "platform/cp437.h"
#include "system/errorlog.h"

namespace bx {

std::optional<TextCharset> TextCharsetFromText(const std::optional<std::string>& value) {
  std::string v;
  for (char c : value.value_or("")) v += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (v.empty() || v == "auto") return kAuto;
  if (v == "cp437" || v == "437") return kCp437;
  if (v == "utf-8" || v == "utf8") return kUtf8;
  return std::nullopt;
}

void ReadTextCharset(RunContext& ctx) {
  std::optional<std::string> value = ctx.host.GetEnv(kCharsetSetting);
  std::optional<TextCharset> charset = TextCharsetFromText(value);
  if (!charset) {
    // *value holds a string here, since an unset variable reads as auto and never gets this far.
    FatalError(ctx, std::string(kCharsetSetting) + " must be cp437, utf-8 or auto, not " + *value, 0);
  }
  ctx.textCharset = *charset;
}

std::string ToBoardText(RunContext& ctx, std::string_view raw, bool fromFile) {
  bool convert = false;
  switch (ctx.textCharset) {
    case kCp437:
      break;
    case kUtf8:
      convert = true;
      break;
    case kAuto:
      // The locale is asked only for command-line text already found to hold non-ASCII UTF-8.
      convert = IsUtf8WithNonAscii(raw) && (fromFile || ctx.host.LocaleIsUtf8());
      break;
  }
  if (!convert) return std::string(raw);
  Cp437Conversion c = Utf8ToCp437(raw);
  ctx.unmappedCharacters += c.unmapped;
  return std::move(c.text);
}

}  // namespace bx
