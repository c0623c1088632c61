#include "compose/macros.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <charconv>
#include <cstring>

#include "compose/pictures.h"
#include "platform/bytes.h"

namespace bx::compose {

const std::array<MacroToken, kMacroCount> kMacroTokens = {{
    {"@VER@", 5},    {"@BBS@", 30},    {"@SYSOP@", 30}, {"@TMSG@", 10},  {"@TUSER@", 10},
    {"@TFILE@", 10}, {"@TCALLS@", 10}, {"@USER@", 25},  {"@FIRST@", 15}, {"@PHONE@", 15},
    {"@FROM@", 15},  {"@CPU@", 15},    {"@BDATE@", 10}, {"@CALLS@", 5},  {"@MEMO@", 10},
    {"@SEC@", 10},   {"@SINCE@", 10},  {"@LASTON@", 0}, {"@UPK@", 10},   {"@UPS@", 5},
    {"@DOWNK@", 10}, {"@DOWNS@", 5},   {"@MAXDL@", 10}, {"@MAXDK@", 10}, {"@EXDATE@", 10},
}};

std::string_view FirstWord(std::string_view name) {
  // A name is a few characters: a plain loop, not a library search.
  size_t b = 0;
  while (b < name.size() && name[b] == ' ') ++b;
  size_t e = b;
  while (e < name.size() && name[e] != ' ') ++e;
  return name.substr(b, e - b);
}

namespace {

// Sets out to text, with no more work than a copy into the room out already has.
void SetText(std::string& out, std::string_view text) {
  if (text.size() > out.capacity()) {
    out.assign(text);
    return;
  }
  out.resize(text.size());
  std::memcpy(out.data(), text.data(), text.size());
}

// The run's constant values and pictures, made at the first value that needs them after the
// preparation from a configuration record other than the one before.
const RunConstantMacros& Constants(const MacroValues& values) {
  RunConstantMacros& c = values.constants;
  if (c.made) return c;
  const system::MakeWildConfig& mw = *values.makeWild;
  c.values = {mw.Version(), mw.BbsName(), mw.SysopName()};
  for (size_t i = 0; i < c.values.size(); ++i) {
    if (c.values[i].size() > kMacroTokens[i].maxLength) c.values[i].resize(kMacroTokens[i].maxLength);
  }
  c.datePicture.emplace(mw.DateFormat());
  c.timePicture.emplace(mw.TimeFormat());
  c.made = true;
  return c;
}

// @TMSG@, @TUSER@, @TFILE@, @TCALLS@, @MAXDL@ and @MAXDK@ (0-based table order) show one
// number each; KeptSlot: the slot of keptFrom that holds the number a value was made of.
constexpr uint32_t kKeptTokens = 0b1111u << 3 | 0b11u << 22;
constexpr size_t KeptSlot(size_t i) { return i < 22 ? i - 3 : i - 18; }

inline int64_t KeptNumber(size_t i, const MacroSources& src) {
  switch (i) {
    case 3: return src.nodeInfo.TotalMessages();
    case 4: return src.nodeInfo.TotalUsers();
    case 5: return src.nodeInfo.TotalFiles();
    case 6: return src.nodeInfo.TotalCalls();
    case 22: return src.level.MaxDownloads();
    default: return src.level.MaxDownloadKb();
  }
}

// The value of token i from its sources, written over out, before the cut to the token's
// maximum.
void ComputeValue(size_t i, const MacroSources& src, const RunConstantMacros& c, std::string& out) {
  const wildcat::UserRecord& u = src.user;
  auto number = [&](auto n) {
    char digits[24];
    SetText(out, std::string_view(digits, size_t(std::to_chars(digits, digits + sizeof digits, n).ptr - digits)));
  };
  auto date = [&](uint16_t day) {
    out.clear();
    c.datePicture->AppendTo(out, day);
  };
  switch (i) {
    case 0: case 1: case 2: SetText(out, c.values[i]); return;
    // 3 to 6, 22 and 23: the kept numbers (KeptValue).
    // The strings are copied from the record straight into the value.
    case 7: SetText(out, u.NameView()); return;
    case 8: SetText(out, FirstWord(u.NameView())); return;
    case 9: SetText(out, u.PhoneView()); return;
    case 10: SetText(out, u.FromView()); return;
    case 11: SetText(out, u.ComputerView()); return;
    case 12: return date(u.BirthDate());
    case 13: return number(u.Calls());
    case 14: return date(u.MemoDate());
    case 15: SetText(out, u.SecLevelNameView()); return;
    case 16: return date(u.FirstOnDate());
    case 17:
      date(u.LastOnDate());
      out += ' ';
      c.timePicture->AppendTo(out, uint32_t(u.LastOnTime()));
      return;
    case 18: return number(u.UploadKb());
    case 19: return number(u.Uploads());
    case 20: return number(u.DownloadKb());
    case 21: return number(u.Downloads());
    case 24: return date(u.ExpirationDate());
    default: out.clear(); return;
  }
}

}  // namespace

void PrepareMacroValues(MacroValues& values, const MacroSources& src) {
  if (values.makeWild != &src.makeWild) {
    values.makeWild = &src.makeWild;
    values.constants.made = false;
    values.pending |= kRunMacroTokens;
  }
  values.nodeInfo = &src.nodeInfo;
  values.user = &src.user;
  values.level = &src.level;
  // The run's three stay as they were made; every other value is the recipient's, or one of
  // the kept numbers, looked at again when it is needed.
  values.pending |= kAllMacroTokens & ~kRunMacroTokens;
}

namespace {

// Works out the kept number of token i (one of kKeptTokens): made again only when its source
// shows another number than the one it was made of (most are those of the message before).
// A decimal number holds no "@".
inline void KeptValue(const MacroValues& values, size_t i, const MacroSources& src) {
  const uint32_t bit = uint32_t(1) << i;
  values.pending &= ~bit;
  const size_t slot = KeptSlot(i);
  const int64_t n = KeptNumber(i, src);
  if ((values.keptMade >> slot & 1) != 0 && values.keptFrom[slot] == n) return;
  values.keptFrom[slot] = n;
  values.keptMade |= uint8_t(1 << slot);
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  SetText(values.values[i], std::string_view(digits, std::min(size_t(end - digits), kMacroTokens[i].maxLength)));
  values.holdingAt &= ~bit;
}

}  // namespace

void WorkOutMacroValue(const MacroValues& values, size_t i) {
  const MacroSources src{*values.makeWild, *values.nodeInfo, *values.user, *values.level};
  const uint32_t bit = uint32_t(1) << i;
  if ((bit & kKeptTokens) != 0) return KeptValue(values, i, src);
  values.pending &= ~bit;
  std::string& text = values.values[i];
  ComputeValue(i, src, Constants(values), text);
  const size_t max = kMacroTokens[i].maxLength;
  if (max != 0 && text.size() > max) text.resize(max);
  if (text.find('@') != std::string::npos) {
    values.holdingAt |= bit;
  } else {
    values.holdingAt &= ~bit;
  }
}

uint32_t WorkOutMacroValues(const MacroValues& values, uint32_t tokens) {
  if (!values.makeWild) {
    // Values set directly: looked at as they are.
    uint32_t holding = 0;
    for (uint32_t left = tokens; left != 0; left &= left - 1) {
      const int i = std::countr_zero(left);
      if (values.values[size_t(i)].find('@') != std::string::npos) holding |= uint32_t(1) << i;
    }
    return holding;
  }
  const MacroSources src{*values.makeWild, *values.nodeInfo, *values.user, *values.level};
  for (uint32_t left = tokens & values.pending; left != 0; left &= left - 1) {
    const size_t i = size_t(std::countr_zero(left));
    if ((uint32_t(1) << i & kKeptTokens) != 0) {
      KeptValue(values, i, src);  // inline: most are seen at once to be those of the message before
    } else {
      WorkOutMacroValue(values, i);
    }
  }
  return tokens & values.holdingAt;
}

void LoadMacroValues(MacroValues& values, const MacroSources& src) {
  values.constants.made = false;
  values.keptMade = 0;
  values.pending = kAllMacroTokens;
  PrepareMacroValues(values, src);
  for (size_t i = 0; i < kMacroCount; ++i) MacroValue(values, i);
}

void ReplaceAll(std::string& line, std::string_view token, std::string_view value, size_t bound) {
  if (token.empty() || value == token) return;
  // Each replacement lengthens the line towards the bound or shortens it, except for a
  // value as long as its token; the step limit ends a chain of those that could recur.
  size_t steps = 4 * bound + 4;
  size_t at = line.find(token);
  while (at != std::string::npos && steps-- > 0) {
    if (line.size() + value.size() - token.size() > bound) return;
    line.replace(at, token.size(), value);
    at = line.find(token);
  }
}

void ExpandMacros(std::string& line, const MacroValues& values, size_t bound) {
  // Every token starts with '@', so a token can be in the line only where an '@' stands
  // before its second character. The characters that follow an '@' are noted, afresh after
  // each token that may have changed the line; a token whose second character is not among
  // them is passed over without a search. Once the line holds no '@', nothing is left to do.
  std::bitset<256> afterAt;
  auto note = [&] {
    afterAt.reset();
    bool any = false;
    for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + 1)) {
      any = true;
      if (at + 1 < line.size()) afterAt.set(uint8_t(line[at + 1]));
    }
    return any;
  };
  bool any = note();
  for (size_t i = 0; i < kMacroCount && any; ++i) {
    const std::string_view token = kMacroTokens[i].token;
    if (!afterAt.test(uint8_t(token[1])) || line.find(token) == std::string::npos) continue;
    ReplaceAll(line, token, MacroValue(values, i), bound);
    any = note();
  }
}

}  // namespace bx::compose
