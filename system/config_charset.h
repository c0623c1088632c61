// The character set of the texts that come from outside, and their conversion to the code
// page 437 that the board stores.
//
// BULLETIX_CHARSET, read once at the start of the run:
//   cp437 (or 437)    the bytes are code page 437 already and are taken as they are
//   utf-8 (or utf8)   UTF-8, converted; a character without a code page 437 form becomes "?"
//   auto (or unset)   a file, or a command-line text, is converted when it is valid UTF-8
//                     holding a character beyond ASCII, whatever the locale (a run from cron
//                     has none); bytes that are not valid UTF-8 cannot be meant as UTF-8.
//                     A short code page 437 text can happen to be valid UTF-8 ("├⌐" is the
//                     bytes of "é"): files from DOS want cp437.
// Letter case does not matter. Any other value stops the run.
//
// BULLETIX_CASE_MAP, read once at the start of the run: the case map (see LoadCaseMap).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/runcontext.h"

namespace bx::system {

constexpr const char* kCharsetSetting = "BULLETIX_CHARSET";

// The setting's value (nullopt = unset) as a TextCharset; nullopt for an unknown value.
std::optional<TextCharset> TextCharsetFromText(const std::optional<std::string>& value);

constexpr const char* kCaseMapSetting = "BULLETIX_CASE_MAP";

// The case map named by BULLETIX_CASE_MAP: a file of the 128 capitals of characters 128 to
// 255 (a country table's upper-case table); unset or empty, the built-in code page 437 map.
// nullopt with *error naming the file when it cannot be read or holds another number of
// bytes. All the programs read the setting so, and use the map for every upper-casing.
std::optional<CaseMap> LoadCaseMap(Host& host, std::string* error);

// Sets ctx.caseMap by LoadCaseMap. Fatal, with its message, when the file is unusable.
void ReadCaseMap(RunContext& ctx);

// Sets ctx.textCharset from BULLETIX_CHARSET. Fatal for an unknown value:
// "BULLETIX_CHARSET must be cp437, utf-8 or auto, not <value>".
void ReadTextCharset(RunContext& ctx);

// A command-line text as the board stores it, by ctx.textCharset; adds the characters that
// became "?" to ctx.unmappedCharacters.
std::string ToBoardText(RunContext& ctx, std::string_view raw);

// Whether a file (the text file, the merge file) is read as UTF-8, its character set decided
// once for all its bytes: `utf8WithNonAscii` is IsUtf8WithNonAscii of them (only asked in
// auto). The screen and the run log then say "Text read as UTF-8".
bool FileReadAsUtf8(const RunContext& ctx, const std::function<bool()>& utf8WithNonAscii);
constexpr const char* kReadAsUtf8Line = "Text read as UTF-8";

}  // namespace bx::system
