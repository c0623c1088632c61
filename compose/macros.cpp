#include "compose/macros.h"

#include <bitset>

#include "compose/pictures.h"
#include "platform/bytes.h"

namespace bx {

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

void LoadMacroValues(MacroValues& values, const MacroSources& src) {
  const wildcat::UserRecord& u = src.user;
  const DatePicture date(src.makeWild.DateFormat());
  const std::string time = src.makeWild.TimeFormat();
  std::string texts[kMacroCount] = {
      src.makeWild.Version(),
      src.makeWild.BbsName(),
      src.makeWild.SysopName(),
      std::to_string(src.nodeInfo.TotalMessages()),
      std::to_string(src.nodeInfo.TotalUsers()),
      std::to_string(src.nodeInfo.TotalFiles()),
      std::to_string(src.nodeInfo.TotalCalls()),
      u.Name(),
      FirstWord(u.Name()),
      u.Phone(),
      u.From(),
      u.Computer(),
      date.Format(u.BirthDate()),
      std::to_string(u.Calls()),
      date.Format(u.MemoDate()),
      u.SecLevelName(),
      date.Format(u.FirstOnDate()),
      date.Format(u.LastOnDate()) + " " + TimeToText(time, uint32_t(u.LastOnTime())),
      std::to_string(u.UploadKb()),
      std::to_string(u.Uploads()),
      std::to_string(u.DownloadKb()),
      std::to_string(u.Downloads()),
      std::to_string(src.level.MaxDownloads()),
      std::to_string(src.level.MaxDownloadKb()),
      date.Format(u.ExpirationDate()),
  };
  for (size_t i = 0; i < kMacroCount; ++i) {
    const size_t max = kMacroTokens[i].maxLength;
    if (max != 0 && texts[i].size() > max) texts[i].resize(max);
    values.values[i] = std::move(texts[i]);
  }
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
    if (!afterAt.test(uint8_t(token[1]))) continue;
    ReplaceAll(line, token, values.values[i], bound);
    any = note();
  }
}

}  // namespace bx
