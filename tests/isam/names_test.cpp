// Table names -> data, index and dialog file names.
#include <gtest/gtest.h>

#include "isam/internal/btree.h"
#include "isam/internal/state.h"
#include "isam/internal/table.h"

namespace bx::isam {
namespace {

struct NameCase {
  const char* name;
  const char* data;
  const char* index;
  const char* dialog;
};

const NameCase kNameCases[] = {
    {"C:\\WC\\USERS", "C:\\WC\\USERS.DAT", "C:\\WC\\USERS.IX", "C:\\WC\\USERS.DIA"},
    {"MSG1.X;IDX\\MSG1", "MSG1.DAT", "IDX\\MSG1.IX", "MSG1.DIA"},
    {"C:\\A.B\\USERS", "C:\\A.B\\USERS.DAT", "C:\\A.B\\USERS.IX", "C:\\A.B\\USERS.DIA"},
    {" C:\\WC \\ALL USERS ", "C:\\WC\\ALLUSERS.DAT", "C:\\WC\\ALLUSERS.IX", "C:\\WC\\ALLUSERS.DIA"},
    {"A;B;C", "A.DAT", "B.IX", "A.DIA"},           // after a second ";" nothing counts
    {"USERS.", "USERS.DAT", "USERS.IX", "USERS.DIA"},
    {"/srv/wc.4/USERS", "/srv/wc.4/USERS.DAT", "/srv/wc.4/USERS.IX", "/srv/wc.4/USERS.DIA"},
    {"/srv/wc/USERS.OLD", "/srv/wc/USERS.DAT", "/srv/wc/USERS.IX", "/srv/wc/USERS.DIA"},
    // A host path keeps the spaces within its directory names; those at the ends go.
    {" /srv/My BBS/users/ALLUSERS ", "/srv/My BBS/users/ALLUSERS.DAT", "/srv/My BBS/users/ALLUSERS.IX",
     "/srv/My BBS/users/ALLUSERS.DIA"},
    {"/srv/My BBS/U ; /srv/My BBS/idx/U ;x", "/srv/My BBS/U.DAT", "/srv/My BBS/idx/U.IX", "/srv/My BBS/U.DIA"},
};

TEST(MakeTableFileNames, Cases) {
  for (const NameCase& c : kNameCases) {
    TableFileNames names = MakeTableFileNames(c.name);
    EXPECT_EQ(names.data, c.data) << c.name;
    EXPECT_EQ(names.index, c.index) << c.name;
    EXPECT_EQ(names.dialog, c.dialog) << c.name;
  }
}

// A host path may be longer than DOS's 64 characters: it is kept whole, so that the three
// files keep their own names (cut to 64, all three would be the same file).
TEST(MakeTableFileNames, LongHostPathsAreKeptWhole) {
  const std::string part = "/home/sysop/wildcat/node-one/users-and-conferences/data/" + std::string(20, 'A');
  ASSERT_GT(part.size(), 64u);
  TableFileNames names = MakeTableFileNames(part);
  EXPECT_EQ(names.data, part + ".DAT");
  EXPECT_EQ(names.index, part + ".IX");
  EXPECT_EQ(names.dialog, part + ".DIA");
  std::string dotted = std::string(60, 'B') + ".XYZW" + std::string(10, 'C');
  EXPECT_EQ(MakeTableFileNames(dotted).index, std::string(60, 'B') + ".IX");
}

}  // namespace
}  // namespace bx::isam
