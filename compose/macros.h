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
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compose/pictures.h"
#include "system/config_records.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/users.h"

namespace bx::compose {

constexpr size_t kMacroCount = 25;
constexpr size_t kMacroLineBound = 255;  // the length a message line may grow to

struct MacroToken {
  std::string_view token;
  size_t maxLength;  // 0: no maximum
};
extern const std::array<MacroToken, kMacroCount> kMacroTokens;

// The records the values come from.
struct MacroSources {
  const system::MakeWildConfig& makeWild;
  const wildcat::NodeInfoRecord& nodeInfo;
  const wildcat::UserRecord& user;
  const system::SecurityLevel& level;
};

// Token bits: bit i stands for token i (0-based, table order).
constexpr uint32_t kAllMacroTokens = (uint32_t(1) << kMacroCount) - 1;
// @VER@, @BBS@ and @SYSOP@: the same for every message of a run.
constexpr uint32_t kRunMacroTokens = 0b111;

// What every message of a run shows alike, made once from the configuration record (read
// once at start-up, it does not change while a run goes): the values of @VER@, @BBS@ and
// @SYSOP@ and the parsed date and time pictures.
struct RunConstantMacros {
  bool made = false;
  std::array<std::string, 3> values;  // @VER@, @BBS@, @SYSOP@, cut to their maximum
  std::optional<DatePicture> datePicture;
  std::optional<TimePicture> timePicture;
};

// One value per token, in table order. Values set directly are used as they are; values
// prepared from their sources (PrepareMacroValues) are worked out when a message first needs
// them, so a message pays only for the tokens its text uses. A value is worked out into the
// string it replaces, so that a run of messages allocates nothing for values that fit the
// strings of the messages before.
struct MacroValues {
  mutable std::array<std::string, kMacroCount> values;
  mutable uint32_t pending = kAllMacroTokens;  // token bits not worked out from the sources yet
  mutable uint32_t holdingAt = 0;              // token bits of worked-out values holding an "@"
  // The sources of the pending values (PrepareMacroValues); they outlive the message.
  const system::MakeWildConfig* makeWild = nullptr;
  const wildcat::NodeInfoRecord* nodeInfo = nullptr;
  const wildcat::UserRecord* user = nullptr;
  const system::SecurityLevel* level = nullptr;
  mutable RunConstantMacros constants;
  // The values of the node totals and of the level's limits (tokens 4 to 7, 23 and 24) are
  // kept from one recipient to the next while they show the same numbers: these are the
  // numbers they were made of (keptMade: bit j, keptFrom[j] holds one).
  mutable std::array<int64_t, 6> keptFrom{};
  mutable uint8_t keptMade = 0;
};

// Every value worked out at once (cut to its maximum) from the sources as they are now, the
// run's constants too.
void LoadMacroValues(MacroValues& values, const MacroSources& sources);
// The values of a new recipient, each worked out when first needed (MacroValue). The run's
// constants are kept from the message before while the configuration record is the same one.
void PrepareMacroValues(MacroValues& values, const MacroSources& sources);
// Works the pending value of token i out from its sources (cut to its maximum).
void WorkOutMacroValue(const MacroValues& values, size_t i);
// The value of token i (0-based, table order), worked out now if it is pending. Inline, as
// a message's text asks for the value of each token it holds.
inline const std::string& MacroValue(const MacroValues& values, size_t i) {
  if ((values.pending >> i & 1) != 0 && values.makeWild) WorkOutMacroValue(values, i);
  return values.values[i];
}
// Works out the pending values of the tokens given (token bits); returns the bits of those
// whose value holds an "@".
uint32_t WorkOutMacroValues(const MacroValues& values, uint32_t tokens);

// Replaces the occurrences of token in line with value, each time searching again from the
// start of the line, as long as the line stays within bound; the first occurrence that
// would pass the bound and all after it stay. A value equal to its token leaves the line as
// it is (replacing it would change nothing, for ever).
void ReplaceAll(std::string& line, std::string_view token, std::string_view value, size_t bound);

// Every token in table order; a line without "@" is left alone.
void ExpandMacros(std::string& line, const MacroValues& values, size_t bound);

// The first word of a name (words are separated by blanks), within the name.
std::string_view FirstWord(std::string_view name);

}  // namespace bx::compose
