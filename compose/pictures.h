// Date and time pictures: the configured DateFormat and TimeFormat of the BBS, and the fixed
// "hh:mm:ss" and "hh:mmte" of the screen and the run log.
//
// A picture is copied and its field letters are filled in. For each field letter the field
// is the first run of that letter in the picture, a lower-case run being looked for before
// an upper-case one; further runs of the letter are copied as they stand. Fields are found
// in the picture as given, so a name filled in (WEDNESDAY) is never taken for a field.
//
//   date   m d y   month, day, year in decimal, right-aligned in the run; a number longer
//                  than the run keeps its last digits (yy gives 94). Lower case fills the
//                  empty places with "0", upper case with blanks.
//          n w     month name, weekday name (January.., Sunday..), cut or padded with blanks
//                  to the run; upper case writes the name in capitals.
//   time   h m s   hours, minutes, seconds, filled as the date numbers.
//          t       (lower case) 12-hour clock: 0 shows as 12, 13-23 as 1-11; t becomes "a"
//                  before noon and "p" from noon on, and every lower-case e becomes "m".
//
// Day numbers count from 1 January 1900 (day 0) on the Gregorian calendar; 65535 is a
// missing date, for which every date letter becomes a blank. Times are seconds since
// midnight; 4294967295 (all bits set) is a missing time, for which the field letters become
// blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx::compose {

constexpr uint16_t kMissingDate = 65535;
constexpr uint32_t kMissingTime = 4294967295u;

std::string DateToText(std::string_view picture, uint16_t day);
std::string TimeToText(std::string_view picture, uint32_t seconds);

// Where one field letter stands in a picture.
struct PictureField {
  size_t pos = std::string_view::npos;
  size_t len = 0;
  bool upper = false;
  bool Found() const { return pos != std::string_view::npos; }
};

// A date picture with its fields found once, for many dates in the same picture (the macro
// values of every recipient): Format(day) == DateToText(picture, day). AppendTo adds the
// same text to out, so that a value kept from one message to the next is made in place.
class DatePicture {
 public:
  explicit DatePicture(std::string_view picture);
  std::string Format(uint16_t day) const;
  void AppendTo(std::string& out, uint16_t day) const;

 private:
  std::string picture_;
  PictureField month_, day_, year_, monthName_, weekday_;
};

// The same for a time picture: Format(seconds) == TimeToText(picture, seconds).
class TimePicture {
 public:
  explicit TimePicture(std::string_view picture);
  std::string Format(uint32_t seconds) const;
  void AppendTo(std::string& out, uint32_t seconds) const;

 private:
  std::string picture_;
  PictureField hours_, minutes_, seconds_;
  bool twelveHour_ = false;
};

// The day number of a calendar date (1900-01-01 is 0); dates before 1900 give 0 and dates
// after 2079-06-05 give 65534.
uint16_t DayNumber(int year, int month, int day);

}  // namespace bx::compose
