/*
 * Turns day numbers and seconds since midnight into text by copying a picture and overwriting its
 * field letters, and turns calendar dates into day numbers. Constructing a picture object finds
 * its fields once; AppendTo then adds the picture to the caller's string and fills the fields
 * inside that copy, whose length stays the same. Fields are kept as offsets into the picture, so
 * the helpers need a pointer to where the copy starts. Format and the two free functions all end
 * in AppendTo.
 */
#include "compose/pictures.h"

#include <array>

#include "platform/cp437.h"

namespace bx::compose {
namespace {

// Added to a day number to get days since 1970, subtracted to go the other way: day 0 becomes
// -25567.
constexpr int32_t kDaysFrom1970To1900 = -25567;

using Field = PictureField;

// Pictures are a few characters long: a plain loop, not a library search per letter.
Field FirstRun(std::string_view picture, char letter) {
  Field f;
  for (size_t at = 0; at < picture.size(); ++at) {
    if (picture[at] != letter) continue;
    size_t end = at;
    while (end < picture.size() && picture[end] == letter) ++end;
    f.pos = at;
    f.len = end - at;
    break;
  }
  return f;
}

// The field of a letter: its first lower-case run, else its first upper-case run.
Field FindField(std::string_view picture, char lower) {
  // A lower-case run wins even when an upper-case one stands before it: in "MM/mm" only "mm" is
  // filled and "MM" stays as text.
  Field f = FirstRun(picture, lower);
  if (f.Found()) return f;
  f = FirstRun(picture, char(lower - 'a' + 'A'));
  f.upper = f.Found();
  return f;
}

// The field's last digits of the value, right-aligned: padded with '0' (lower-case letter) or
// blanks (upper-case letter); a value longer than the field keeps its last digits. `out` is
// where the picture's copy starts.
void PutNumber(char* out, const Field& f, uint32_t value) {
  if (!f.Found()) return;
  size_t i = f.len;
  // One digit is written even for zero: 0 gives "00" in "mm" and " 0" in "MM". 1994 in "yy" writes
  // 4, then 9, and stops because the field is full.
  do {
    out[f.pos + --i] = char('0' + value % 10);
    value /= 10;
  } while (i > 0 && value != 0);
  while (i > 0) out[f.pos + --i] = f.upper ? ' ' : '0';
}

// The name cut to the field, blank-padded; in capitals for an upper-case letter.
void PutName(char* out, const Field& f, std::string_view name) {
  if (!f.Found()) return;
  for (size_t i = 0; i < f.len; ++i) {
    char c = i < name.size() ? name[i] : ' ';
    out[f.pos + i] = f.upper ? AsciiUpper(c) : c;  // the names are English, plain ASCII
  }
}

// Blanks every occurrence of the letters, while filling touches only one run per letter.
void BlankLetters(char* out, size_t length, std::string_view letters) {
  for (char* c = out; c != out + length; ++c) {
    if (letters.find(*c) != std::string_view::npos) *c = ' ';
  }
}

struct Civil {
  int year, month, day;
};

// Days since 1970-01-01 to a Gregorian date (the well-known era-based conversion).
Civil CivilFromDays(int32_t z) {
  // Counts from 1 March of year 0, so a leap day comes last in its year. For 1 January 1900,
  // -25567 becomes 693901: era 4, doe 109513, yoe 299, doy 306, mp 10, hence day 1, month 1, and
  // year 1899 raised to 1900.
  z += 719468;
  // Integer division truncates towards zero; the offset makes negative days round down, which
  // keeps doe within 0 to 146096.
  const int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  const uint32_t doe = uint32_t(z - era * 146097);
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int32_t y = int32_t(yoe) + era * 400;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint32_t mp = (5 * doy + 2) / 153;
  const uint32_t d = doy - (153 * mp + 2) / 5 + 1;
  const uint32_t m = mp < 10 ? mp + 3 : mp - 9;
  return {int(y + (m <= 2)), int(m), int(d)};
}

// The inverse of CivilFromDays. The day is simply added, so 31 April counts as 1 May.
int32_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int32_t era = (y >= 0 ? y : y - 399) / 400;
  const uint32_t yoe = uint32_t(y - era * 400);
  const uint32_t doy = uint32_t((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
  const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int32_t(doe) - 719468;
}

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",
                                                      "May",     "June",     "July",      "August",
                                                      "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

}  // namespace

uint16_t DayNumber(int year, int month, int day) {
  int32_t n = DaysFromCivil(year, month, day) - kDaysFrom1970To1900;
  if (n < 0) return 0;
  // Stops one short of kMissingDate, so a real date is never taken for a missing one.
  if (n > 65534) return 65534;
  return uint16_t(n);
}

DatePicture::DatePicture(std::string_view picture)
    : picture_(picture),
      month_(FindField(picture, 'm')),
      day_(FindField(picture, 'd')),
      year_(FindField(picture, 'y')),
      monthName_(FindField(picture, 'n')),
      weekday_(FindField(picture, 'w')) {}

std::string DatePicture::Format(uint16_t day) const {
  std::string out;
  AppendTo(out, day);
  return out;
}

void DatePicture::AppendTo(std::string& text, uint16_t day) const {
  const size_t at = text.size();
  text.append(picture_);
  // Taken after the append, which may move the string's storage.
  char* out = text.data() + at;
  if (day == kMissingDate) {
    BlankLetters(out, picture_.size(), "mMdDyYnNwW");
    return;
  }
  Civil c = CivilFromDays(int32_t(day) + kDaysFrom1970To1900);
  PutNumber(out, month_, uint32_t(c.month));
  PutNumber(out, day_, uint32_t(c.day));
  PutNumber(out, year_, uint32_t(c.year));
  PutName(out, monthName_, kMonths[size_t(c.month - 1)]);
  // Day 0, 1 January 1900, was a Monday.
  PutName(out, weekday_, kWeekdays[(size_t(day) + 1) % 7]);
}

std::string DateToText(std::string_view picture, uint16_t day) { return DatePicture(picture).Format(day); }

TimePicture::TimePicture(std::string_view picture)
    : picture_(picture),
      hours_(FindField(picture, 'h')),
      minutes_(FindField(picture, 'm')),
      seconds_(FindField(picture, 's')),
      twelveHour_(picture.find('t') != std::string_view::npos) {}

std::string TimePicture::Format(uint32_t seconds) const {
  std::string out;
  AppendTo(out, seconds);
  return out;
}

void TimePicture::AppendTo(std::string& text, uint32_t seconds) const {
  const size_t at = text.size();
  text.append(picture_);
  char* out = text.data() + at;
  if (seconds == kMissingTime) {
    BlankLetters(out, picture_.size(), twelveHour_ ? "hHmMsSte" : "hHmMsS");
    return;
  }
  uint32_t hours = seconds / 3600;
  const uint32_t minutes = seconds / 60 % 60;
  if (twelveHour_) {
    // Decided before the hour is changed, since midnight becomes 12 below and would pass for noon.
    // With "hh:mmte", 47100 seconds is hour 13, minute 5, and gives "01:05pm".
    const bool pm = hours >= 12;
    for (size_t i = 0; i < picture_.size(); ++i) {
      if (picture_[i] == 't') out[i] = pm ? 'p' : 'a';
      if (picture_[i] == 'e') out[i] = 'm';
    }
    if (hours == 0) hours = 12;
    if (hours > 12 && hours < 24) hours -= 12;
  }
  PutNumber(out, hours_, hours);
  PutNumber(out, minutes_, minutes);
  PutNumber(out, seconds_, seconds % 60);
}

std::string TimeToText(std::string_view picture, uint32_t seconds) { return TimePicture(picture).Format(seconds); }

}  // namespace bx::compose
