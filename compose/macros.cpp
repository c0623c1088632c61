#include "compose/macros.h"

#include <bitset>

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

std::string FirstWord(std::string_view name) {
  size_t b = name.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = name.find(' ', b);
  return std::string(name.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
}

namespace {

// The value of token i from its sources, before the cut to the token's maximum.
std::string ComputeValue(size_t i, const MacroSources& src) {
  const wildcat::UserRecord& u = src.user;
  auto date = [&](uint16_t day) { return DatePicture(src.makeWild.DateFormat()).Format(day); };
  switch (i) {
    case 0: return src.makeWild.Version();
    case 1: return src.makeWild.BbsName();
    case 2: return src.makeWild.SysopName();
    case 3: return std::to_string(src.nodeInfo.TotalMessages());
    case 4: return std::to_string(src.nodeInfo.TotalUsers());
    case 5: return std::to_string(src.nodeInfo.TotalFiles());
    case 6: return std::to_string(src.nodeInfo.TotalCalls());
    case 7: return u.Name();
    case 8: return FirstWord(u.Name());
    case 9: return u.Phone();
    case 10: return u.From();
    case 11: return u.Computer();
    case 12: return date(u.BirthDate());
    case 13: return std::to_string(u.Calls());
    case 14: return date(u.MemoDate());
    case 15: return u.SecLevelName();
    case 16: return date(u.FirstOnDate());
    case 17: return date(u.LastOnDate()) + " " + TimeToText(src.makeWild.TimeFormat(), uint32_t(u.LastOnTime()));
    case 18: return std::to_string(u.UploadKb());
    case 19: return std::to_string(u.Uploads());
    case 20: return std::to_string(u.DownloadKb());
    case 21: return std::to_string(u.Downloads());
    case 22: return std::to_string(src.level.MaxDownloads());
    case 23: return std::to_string(src.level.MaxDownloadKb());
    case 24: return date(u.ExpirationDate());
    default: return {};
  }
}

}  // namespace

void PrepareMacroValues(MacroValues& values, const MacroSources& src) {
  values.makeWild = &src.makeWild;
  values.nodeInfo = &src.nodeInfo;
  values.user = &src.user;
  values.level = &src.level;
  values.pending.fill(true);
}

const std::string& MacroValue(const MacroValues& values, size_t i) {
  if (values.pending[i] && values.makeWild) {
    std::string text = ComputeValue(i, {*values.makeWild, *values.nodeInfo, *values.user, *values.level});
    const size_t max = kMacroTokens[i].maxLength;
    if (max != 0 && text.size() > max) text.resize(max);
    values.values[i] = std::move(text);
    values.pending[i] = false;
  }
  return values.values[i];
}

void LoadMacroValues(MacroValues& values, const MacroSources& src) {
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
