// Macro tokens: words between two "@" in a message text, replaced in every message by
// values of the BBS, of the node totals and of the message's recipient.
//
// The table below is the replacement order and the order the values are loaded in. A value
// longer than its maximum is cut to it (the value of @LASTON@ has none). Tokens match
// exactly, upper case only. Because the order is fixed, a value put in for an earlier token
// may hold a later token, which is then replaced too.
//
//    1 @VER@ 5      5 @TUSER@ 10   9 @FIRST@ 15  13 @BDATE@ 10  17 @SINCE@ 10   21 @DOWNK@ 10
//    2 @BBS@ 30     6 @TFILE@ 10  10 @PHONE@ 15  14 @CALLS@ 5   18 @LASTON@ -   22 @DOWNS@ 5
//    3 @SYSOP@ 30   7 @TCALLS@ 10 11 @FROM@ 15   15 @MEMO@ 10   19 @UPK@ 10     23 @MAXDL@ 10
//    4 @TMSG@ 10    8 @USER@ 25   12 @CPU@ 15    16 @SEC@ 10    20 @UPS@ 5      24 @MAXDK@ 10
//                                                                               25 @EXDATE@ 10
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "system/records.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/users.h"

namespace bx {

constexpr size_t kMacroCount = 25;
constexpr size_t kMacroLineBound = 255;  // the length a message line may grow to

struct MacroToken {
  std::string_view token;
  size_t maxLength;  // 0: no maximum
};
extern const std::array<MacroToken, kMacroCount> kMacroTokens;

// One value per token, in table order.
struct MacroValues {
  std::array<std::string, kMacroCount> values;
};

// The records the values come from.
struct MacroSources {
  const MakeWildConfig& makeWild;
  const NodeInfoRecord& nodeInfo;
  const wildcat::UserRecord& user;
  const SecurityLevel& level;
};

void LoadMacroValues(MacroValues& values, const MacroSources& sources);

// Replaces the occurrences of token in line with value, each time searching again from the
// start of the line, as long as the line stays within bound; the first occurrence that
// would pass the bound and all after it stay. A value equal to its token leaves the line as
// it is (replacing it would change nothing, for ever).
void ReplaceAll(std::string& line, std::string_view token, std::string_view value, size_t bound);

// Every token in table order; a line without "@" is left alone.
void ExpandMacros(std::string& line, const MacroValues& values, size_t bound);

// The first word of a name (words are separated by blanks).
std::string FirstWord(std::string_view name);

}  // namespace bx
