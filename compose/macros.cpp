#include "compose/macros.h"

#include <algorithm>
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
  size_t b = name.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = name.find(' ', b);
  return name.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

namespace {

// The run's constant values and date picture, made again when the configuration's bytes
// they come from differ from those they were made of; compared once per preparation.
const RunConstantMacros& Constants(const MacroValues& values) {
  RunConstantMacros& c = values.constants;
  if (c.checked) return c;
  c.checked = true;
  const system::MakeWildConfig& mw = *values.makeWild;
  if (!c.namesMade || std::memcmp(c.names.data(), mw.bytes.data(), c.names.size()) != 0) {
    std::copy_n(mw.bytes.begin(), c.names.size(), c.names.begin());
    c.values = {mw.Version(), mw.BbsName(), mw.SysopName()};
    for (size_t i = 0; i < c.values.size(); ++i) {
      if (c.values[i].size() > kMacroTokens[i].maxLength) c.values[i].resize(kMacroTokens[i].maxLength);
    }
    c.namesMade = true;
  }
  const uint8_t* picture = &mw.bytes[system::MakeWildConfig::kDateFormat];
  if (!c.datePicture || std::memcmp(c.datePictureBytes.data(), picture, c.datePictureBytes.size()) != 0) {
    std::copy_n(picture, c.datePictureBytes.size(), c.datePictureBytes.begin());
    c.datePicture.emplace(mw.DateFormat());
  }
  return c;
}

// The value of token i from its sources, written over out, before the cut to the token's
// maximum.
void ComputeValue(size_t i, const MacroSources& src, const RunConstantMacros& c, std::string& out) {
  const wildcat::UserRecord& u = src.user;
  auto number = [&](auto n) {
    char digits[24];
    out.assign(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  };
  auto date = [&](uint16_t day) { out.assign(c.datePicture->Format(day)); };
  switch (i) {
    case 0: case 1: case 2: out.assign(c.values[i]); return;
    case 3: return number(src.nodeInfo.TotalMessages());
    case 4: return number(src.nodeInfo.TotalUsers());
    case 5: return number(src.nodeInfo.TotalFiles());
    case 6: return number(src.nodeInfo.TotalCalls());
    // The strings are copied from the record straight into the value.
    case 7: out.assign(u.NameView()); return;
    case 8: out.assign(FirstWord(u.NameView())); return;
    case 9: out.assign(u.PhoneView()); return;
    case 10: out.assign(u.FromView()); return;
    case 11: out.assign(u.ComputerView()); return;
    case 12: return date(u.BirthDate());
    case 13: return number(u.Calls());
    case 14: return date(u.MemoDate());
    case 15: out.assign(u.SecLevelNameView()); return;
    case 16: return date(u.FirstOnDate());
    case 17:
      date(u.LastOnDate());
      out += ' ';
      out += TimeToText(src.makeWild.TimeFormat(), uint32_t(u.LastOnTime()));
      return;
    case 18: return number(u.UploadKb());
    case 19: return number(u.Uploads());
    case 20: return number(u.DownloadKb());
    case 21: return number(u.Downloads());
    case 22: return number(src.level.MaxDownloads());
    case 23: return number(src.level.MaxDownloadKb());
    case 24: return date(u.ExpirationDate());
    default: out.clear(); return;
  }
}

}  // namespace

void PrepareMacroValues(MacroValues& values, const MacroSources& src) {
  // @TMSG@, @TUSER@, @TFILE@, @TCALLS@, @MAXDL@ and @MAXDK@ (0-based table order) show one
  // number each: a value already made of the same number is kept.
  static constexpr size_t kKeptTokens[] = {3, 4, 5, 6, 22, 23};
  const std::array<int64_t, 6> from = {src.nodeInfo.TotalMessages(), src.nodeInfo.TotalUsers(),
                                       src.nodeInfo.TotalFiles(),    src.nodeInfo.TotalCalls(),
                                       src.level.MaxDownloads(),     src.level.MaxDownloadKb()};
  const bool made = values.makeWild != nullptr;  // the values were prepared from sources before
  std::array<bool, from.size()> keep{};
  for (size_t j = 0; j < from.size(); ++j) {
    keep[j] = made && !values.pending[kKeptTokens[j]] && values.keptFrom[j] == from[j];
  }
  values.makeWild = &src.makeWild;
  values.nodeInfo = &src.nodeInfo;
  values.user = &src.user;
  values.level = &src.level;
  values.keptFrom = from;
  values.pending.fill(true);
  for (size_t j = 0; j < from.size(); ++j) values.pending[kKeptTokens[j]] = !keep[j];
  values.constants.checked = false;
}

void WorkOutMacroValue(const MacroValues& values, size_t i) {
  std::string& text = values.values[i];
  ComputeValue(i, {*values.makeWild, *values.nodeInfo, *values.user, *values.level}, Constants(values), text);
  const size_t max = kMacroTokens[i].maxLength;
  if (max != 0 && text.size() > max) text.resize(max);
  values.pending[i] = false;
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
