// The character set of the texts that come from outside, and their conversion to the code
// page 437 that the board stores.
//
// BULLETIX_CHARSET, read once at the start of the run:
//   cp437 (or 437)    the bytes are code page 437 already and are taken as they are
//   utf-8 (or utf8)   UTF-8, converted; a character without a code page 437 form becomes "?"
//   auto (or unset)   a file is converted when it is valid UTF-8 holding a character beyond
//                     ASCII; a command-line text when the locale's character set is UTF-8 and
//                     the text is valid UTF-8 (bytes that are not cannot be meant as UTF-8)
// Letter case does not matter. Any other value stops the run.
//
// BULLETIX_CASE_MAP, read once at the start of the run: the case map (see LoadCaseMap).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "system/runcontext.h"

namespace bx {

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

// The text as the board stores it, by ctx.textCharset; adds the characters that became "?" to
// ctx.unmappedCharacters. fromFile: raw is a whole file (the text file, the merge file), whose
// character set is decided once for all its bytes; else a command-line text.
std::string ToBoardText(RunContext& ctx, std::string_view raw, bool fromFile);

}  // namespace bx
