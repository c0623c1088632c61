// Date and time pictures as the BBS's configuration and the run log use them.
#include <gtest/gtest.h>

#include "compose/pictures.h"

namespace bx {
namespace {

// A picture, the day number or seconds it shows, and the text it must give.
struct PictureCase {
  const char* picture;
  uint32_t value;
  const char* want;
};

TEST(DateToText, Pictures) {
  const PictureCase cases[] = {
      {"mm/dd/yy", 34398, "03/07/94"},
      {"mm-dd-yy", 34398, "03-07-94"},
      {"MM/DD/YY", 34398, " 3/ 7/94"},
      {"dd.mm.yyyy", 36583, "29.02.2000"},
      {"yyy", 36583, "000"},            // the last three digits of 2000
      {"y", 34398, "4"},
      {"mmmm", 34398, "0003"},
      {"nnn dd, yyyy", 34398, "Mar 07, 1994"},
      {"NNNNNNNNNN", 34398, "MARCH     "},  // padded to the run
      {"www", 45649, "Wed"},
      {"WWWWWWWWW dd", 45649, "WEDNESDAY 25"},  // D, E, N, S, Y of the name are not fields
      {"w, n d", 34398, "M, M 7"},
      {"mm/dd/yy mm", 34398, "03/07/94 mm"},   // only the first run is a field
      {"Mm", 34398, "M3"},                      // lower case is looked for first
      {"mm/dd/yy", 0, "01/01/00"},              // day 0: 1 January 1900, a Monday
      {"wwwwww", 0, "Monday"},
      {"mm/dd/yyyy", 65534, "06/05/2079"},
      {"mm/dd/yy", 65535, "  /  /  "},          // a missing date blanks every date letter
      {"nnn W, yyyy (mm)", 65535, "     ,      (  )"},
      {"", 34398, ""},
  };
  for (const PictureCase& c : cases) {
    EXPECT_EQ(compose::DateToText(c.picture, uint16_t(c.value)), c.want) << c.picture << " " << c.value;
  }
}

TEST(DateToText, DayNumbersRoundTrip) {
  EXPECT_EQ(compose::DayNumber(1900, 1, 1), 0);
  EXPECT_EQ(compose::DayNumber(1994, 3, 7), 34398);
  EXPECT_EQ(compose::DayNumber(2000, 2, 29), 36583);
  EXPECT_EQ(compose::DayNumber(1899, 12, 31), 0);
  EXPECT_EQ(compose::DayNumber(2100, 1, 1), 65534);
  for (uint16_t d : {uint16_t(59), uint16_t(60), uint16_t(36523), uint16_t(50000)}) {
    std::string t = compose::DateToText("yyyy mm dd", d);
    EXPECT_EQ(compose::DayNumber(std::stoi(t.substr(0, 4)), std::stoi(t.substr(5, 2)), std::stoi(t.substr(8, 2))), d) << t;
  }
  EXPECT_EQ(compose::DateToText("mm/dd/yyyy", 59), "03/01/1900");  // 1900 was not a leap year
}

TEST(TimeToText, Pictures) {
  const PictureCase cases[] = {
      {"hh:mm:ss", 21 * 3600 + 5 * 60 + 9, "21:05:09"},
      {"hh:mm:ss", 0, "00:00:00"},
      {"HH:MM:SS", 9 * 3600 + 5 * 60 + 7, " 9: 5: 7"},
      {"hh:mmte", 21 * 3600 + 5 * 60, "09:05pm"},
      {"hh:mmte", 5 * 60, "12:05am"},              // midnight hour is 12 am
      {"hh:mmte", 12 * 3600, "12:00pm"},           // noon is 12 pm
      {"hh:mmte", 11 * 3600 + 59 * 60, "11:59am"},
      {"HH:mm te", 13 * 3600, " 1:00 pm"},
      {"hh:mmTe", 13 * 3600, "13:00Te"},           // only a lower-case t means 12 hours
      {"hh:mm", 86399, "23:59"},
      {"hh", 100 * 3600, "00"},                    // last digits of a long count
      {"hh:mm:ss", compose::kMissingTime, "  :  :  "},
      {"hh:mmte", compose::kMissingTime, "  :    "},
  };
  for (const PictureCase& c : cases) EXPECT_EQ(compose::TimeToText(c.picture, c.value), c.want) << c.picture << " " << c.value;
}

}  // namespace
}  // namespace bx
