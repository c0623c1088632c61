// The home checker: homes filled by real adds pass, damaged copies are rejected with the line
// that names the damage, and what a failed or interrupted add leaves is judged correctly.
#include "tools/home_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/bytes.h"
#include "support/home.h"
#include "support/run_end.h"
#include "tools/home_session.h"
#include "tools/sample_home.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"
#include "wildcat/userconf.h"
#include "wildcat/users.h"

namespace bx::tools {
namespace {

using namespace bx::testing;
using wildcat::MessageIndexEntry;

std::string Lines(const HomeCheck& r) {
  std::string s;
  for (const std::string& v : r.violations) s += "  " + v + "\n";
  for (const std::string& n : r.notes) s += "  note: " + n + "\n";
  return s + "  " + r.Summary() + "\n";
}

bool HasLine(const HomeCheck& r, const std::string& part) {
  for (const std::string& v : r.violations)
    if (v.find(part) != std::string::npos) return true;
  return false;
}

// Byte access to a home's files, for damaging copies and for finding what to damage.
struct HomeFiles {
  std::string dir;
  std::string Index(int c) const { return dir + "/msgs/MSG" + std::to_string(c) + ".IX"; }
  std::string Data(int c) const { return dir + "/msgs/MSG" + std::to_string(c) + ".DAT"; }
  std::string UserConf() const { return dir + "/users/USERCONF.DAT"; }

  static void Patch(const std::string& path, int64_t offset, const std::string& bytes) {
    std::string s = ReadFile(path);
    ASSERT_LE(size_t(offset) + bytes.size(), s.size()) << path;
    s.replace(size_t(offset), bytes.size(), bytes);
    WriteFile(path, s);
  }
  static void PatchU16(const std::string& path, int64_t offset, uint16_t v) {
    uint8_t b[2];
    PutU16(b, v);
    Patch(path, offset, std::string(reinterpret_cast<char*>(b), 2));
  }
  static void PatchI32(const std::string& path, int64_t offset, int32_t v) {
    uint8_t b[4];
    PutI32(b, v);
    Patch(path, offset, std::string(reinterpret_cast<char*>(b), 4));
  }
  MessageIndexEntry Entry(int c, int k) const {
    std::string ix = ReadFile(Index(c));
    return wildcat::GetIndexEntry(reinterpret_cast<const uint8_t*>(ix.data()) + 6 * k);
  }
  // Offset of message `number`'s header in MSGc.DAT.
  int32_t HeaderAt(int c, uint16_t number) const {
    std::string ix = ReadFile(Index(c));
    for (size_t at = 6; at + 6 <= ix.size(); at += 6) {
      MessageIndexEntry e = wildcat::GetIndexEntry(reinterpret_cast<const uint8_t*>(ix.data() + at));
      if (e.messageNumber == number) return e.headerOffset;
    }
    ADD_FAILURE() << "no message " << number;
    return 0;
  }
};

// A sample home of 4 conferences with three users. In conference 1: messages 1 (ALL),
// 2, 4, 6 to Ann (ring of three), 3 to Bob (ring of one), 5 to Cy who is not in ALLUSERS
// (not linked). In conference 2: message 1 to Bob.
constexpr int32_t kAnn = 10, kBob = 20, kCy = 30;

struct PostedHome {
  TempDir dir;
  TestHost host{dir.path()};
  std::string home = dir / "bbs";
  HomeFiles files{home};
  int32_t annConfPosition = 0;  // where Ann's directory lies in USERCONF.DAT

  explicit PostedHome(SampleOptions options = {}) {
    SampleHome made;
    std::string error;
    EXPECT_TRUE(BuildSampleHome(host, home, options, &made, &error)) << error;
    HomeSession s(host, home);
    s.Open(1);
    s.AddUser("ANN ARBOR", kAnn);
    s.AddUser("BOB BAKER", kBob);
    s.AddUser("DEE DIAL", 40);
    EXPECT_EQ(s.Post(0, "ALL", "Hello all", "Welcome\r"), 1);
    EXPECT_EQ(s.Post(kAnn, "ANN ARBOR", "One", "First\r"), 2);
    EXPECT_EQ(s.Post(kBob, "BOB BAKER", "Two", "Second\rline\r"), 3);
    EXPECT_EQ(s.Post(kAnn, "ANN ARBOR", "Three", ""), 4);
    EXPECT_EQ(s.Post(kCy, "CY CLOPS", "Four", "Nobody\r"), 5);
    EXPECT_EQ(s.Post(kAnn, "ANN ARBOR", "Five", "Last\r"), 6);
    s.Open(2);
    EXPECT_EQ(s.Post(kBob, "BOB BAKER", "Other", "Elsewhere\r"), 1);
    wildcat::UserRecord ann;
    int32_t r = 0;
    EXPECT_TRUE(wildcat::FindUserById(s.users, kAnn, r));
    wildcat::ReadTableRecord(s.users.table, r, ann.data());
    annConfPosition = ann.UserConfPosition();
  }

  // The offset of Ann's group 0 record in USERCONF.DAT.
  int32_t AnnGroupAt() const {
    std::string uc = ReadFile(files.UserConf());
    return GetI32(reinterpret_cast<const uint8_t*>(uc.data()) + annConfPosition + 3);
  }
  // The offset of Ann's ListHead for conference c (perGroup is 4 here: one group).
  int32_t AnnListHeadAt(int c) const { return AnnGroupAt() + 13 + 5 * c + 3; }
};

TEST(CheckHome, AHomeFilledByAddsIsSound) {
  PostedHome h;
  HomeCheck r = CheckHome(h.host, h.home);
  EXPECT_TRUE(r.Sound()) << Lines(r);
  EXPECT_EQ(r.Summary(), h.home + ": sound: 4 conferences, 4 message bases, 7 messages, 3 users, 3 rings");
  // Cy is not a user: his message is not linked, so nothing is noted about him.
  EXPECT_TRUE(r.notes.empty()) << Lines(r);
}

TEST(CheckHome, AFullBaseIsSound) {
  PostedHome h;
  {
    HomeSession s(h.host, h.home);
    s.Open(3);
    {
      const wildcat::MessageBaseLock lock(s.base);
      wildcat::WriteIndexHeader(s.base, {6, 0, 65533});
    }
    ASSERT_EQ(s.Post(kAnn, "ANN ARBOR", "Late", "x\r"), 65533);
    ASSERT_EQ(s.Post(kAnn, "ANN ARBOR", "Last", "y\r"), 65534);
    ASSERT_EQ(s.Post(kAnn, "ANN ARBOR", "Full", "z\r"), 0);
  }
  HomeCheck r = CheckHome(h.host, h.home);
  EXPECT_TRUE(r.Sound()) << Lines(r);
}

TEST(CheckHome, AnEmptySampleHomeIsSound) {
  TempDir dir;
  TestHost host(dir.path());
  SampleHome made;
  std::string error;
  ASSERT_TRUE(BuildSampleHome(host, dir / "bbs", {}, &made, &error)) << error;
  HomeCheck r = CheckHome(host, dir / "bbs");
  EXPECT_TRUE(r.Sound()) << Lines(r);
  EXPECT_EQ(r.bases, 4);
  EXPECT_EQ(r.messages, 0);
}

TEST(CheckHome, ConferenceFifteenHundredOfTwoThousandIsChecked) {
  SampleOptions options;
  options.conferences = 2000;
  TempDir dir;
  TestHost host(dir.path());
  SampleHome made;
  std::string error;
  ASSERT_TRUE(BuildSampleHome(host, dir / "bbs", options, &made, &error)) << error;
  {
    HomeSession s(host, dir / "bbs");
    s.Open(1500);
    s.AddUser("ANN ARBOR", kAnn);
    ASSERT_EQ(s.Post(kAnn, "ANN ARBOR", "One", "x\r"), 1);
    ASSERT_EQ(s.Post(kAnn, "ANN ARBOR", "Two", "y\r"), 2);
  }
  HomeCheck r = CheckHome(host, dir / "bbs");
  EXPECT_TRUE(r.Sound()) << Lines(r);
  EXPECT_EQ(r.rings, 1);
  // Ann's ListHead lives in her group 1 record (conferences 1000 to 1999), entry 500: pointing
  // it at a message that is not there is found.
  std::string users = dir / "bbs/users/USERCONF.DAT";
  std::string uc = ReadFile(users);
  const auto* p = reinterpret_cast<const uint8_t*>(uc.data());
  const int32_t group1 = GetI32(p + 2 + 3 + 4);  // Ann's directory is the first record
  ASSERT_EQ(GetU16(p + group1 + 7), 1);
  ASSERT_EQ(GetU16(p + group1 + 13 + 5 * 500 + 3), 1);
  HomeFiles::PatchU16(users, group1 + 13 + 5 * 500 + 3, 7);
  r = CheckHome(host, dir / "bbs");
  EXPECT_TRUE(HasLine(r, "conference 1500: ListHead 7 of user 10 (ANN ARBOR): names no message")) << Lines(r);
}

struct Damage {
  const char* what;
  // Damages the home (whose files `f` names) in place.
  std::function<void(const PostedHome&, const HomeFiles& f)> apply;
  std::string line;  // a part of the line that must name it
};

TEST(CheckHome, DamagedHomesAreRejectedWithTheirLine) {
  // The sample home names its directories by absolute paths, so each case damages a home of
  // its own rather than a copy. Offsets are found in a first home; every home is built alike.
  PostedHome first;
  const HomeFiles& f = first.files;
  // Writes v over a 16-bit field of the header of message n in conference 1.
  auto headerField = [&f](uint16_t n, size_t field, uint16_t v) {
    return [&f, n, field, v](const PostedHome&, const HomeFiles& d) {
      HomeFiles::PatchU16(d.Data(1), int64_t(f.HeaderAt(1, n)) + int64_t(field), v);
    };
  };
  const Damage cases[] = {
      {"RecordSize 4",
       [](const PostedHome&, const HomeFiles& d) { HomeFiles::PatchU16(d.Index(1), 0, 4); },
       "conference 1: MSG1.IX: RecordSize 4, not 6"},
      {"entries out of order",
       [&](const PostedHome&, const HomeFiles& d) {
         MessageIndexEntry e2 = f.Entry(1, 2), e3 = f.Entry(1, 3);
         HomeFiles::PatchU16(d.Index(1), 12, e3.messageNumber);
         HomeFiles::PatchI32(d.Index(1), 14, e3.headerOffset);
         HomeFiles::PatchU16(d.Index(1), 18, e2.messageNumber);
         HomeFiles::PatchI32(d.Index(1), 20, e2.headerOffset);
       },
       "MSG1.IX: entry 3 (message 2): does not follow message 3"},
      {"entry past the end of the data file",
       [&](const PostedHome&, const HomeFiles& d) {
         HomeFiles::PatchI32(d.Index(1), 6 * 6 + 2, int32_t(ReadFile(f.Data(1)).size()) - 100);
       },
       "MSG1.IX: entry 6 (message 6): HeaderOffset"},
      {"header number differs from its entry",
       [&](const PostedHome&, const HomeFiles& d) { HomeFiles::PatchU16(d.Data(1), f.HeaderAt(1, 3) + 4, 9); },
       "message 3 at " + std::to_string(f.HeaderAt(1, 3)) + ": the header holds number 9, its index entry 3"},
      {"header magic",
       [&](const PostedHome&, const HomeFiles& d) { HomeFiles::PatchI32(d.Data(1), f.HeaderAt(1, 1), 0); },
       "HeaderMagic 0x00000000, not 0x001A1A1B"},
      {"text past the end",
       headerField(6, wildcat::header_field::kTextLength, 500),
       "message 6 at " + std::to_string(f.HeaderAt(1, 6)) + ": its text of 500 bytes runs past the end of MSG1.DAT"},
      {"texts overlap",
       headerField(2, wildcat::header_field::kTextLength, 400),
       "MSG1.DAT: message 2 (bytes"},
      {"MessageCount off",
       [](const PostedHome&, const HomeFiles& d) { HomeFiles::PatchU16(d.Index(1), 2, 5); },
       "MSG1.IX: MessageCount 5, the index holds 6 entries"},
      {"NextMessageNumber lags",
       [](const PostedHome&, const HomeFiles& d) { HomeFiles::PatchU16(d.Index(1), 4, 6); },
       "MSG1.IX: NextMessageNumber 6 is not above message 6"},
      {"ring broken: the last message forgets the head",
       headerField(6, wildcat::header_field::kNextToUser, 0),
       "conference 1: message 6: linked one way only (PrevToUser 4, NextToUser 0)"},
      {"ring broken: a link back that does not match",
       headerField(4, wildcat::header_field::kPrevToUser, 6),
       "conference 1: message 2: NextToUser 4, but message 4 has PrevToUser 6"},
      {"ring link to another user's message",
       headerField(3, wildcat::header_field::kNextToUser, 2),
       "conference 1: message 3: NextToUser 2 is a message to user 10 (ANN ARBOR), not to user 20 (BOB BAKER)"},
      {"ring link back to another user's message",
       headerField(4, wildcat::header_field::kPrevToUser, 3),
       "conference 1: message 4: PrevToUser 3 is a message to user 20 (BOB BAKER), not to user 10 (ANN ARBOR)"},
      {"a second ring of one user",
       [&](const PostedHome&, const HomeFiles& d) {
         // 2 <-> 6 stays a ring from the head; 4 links to itself apart from it.
         const HomeFiles& c = d;
         HomeFiles::PatchU16(c.Data(1), f.HeaderAt(1, 2) + wildcat::header_field::kNextToUser, 6);
         HomeFiles::PatchU16(c.Data(1), f.HeaderAt(1, 6) + wildcat::header_field::kPrevToUser, 2);
         HomeFiles::PatchU16(c.Data(1), f.HeaderAt(1, 4) + wildcat::header_field::kNextToUser, 4);
         HomeFiles::PatchU16(c.Data(1), f.HeaderAt(1, 4) + wildcat::header_field::kPrevToUser, 4);
       },
       "conference 1: message 4 to user 10 (ANN ARBOR) is linked but not in the ring of ListHead 2"},
      {"ListHead names another user's message",
       [](const PostedHome& p, const HomeFiles& d) { HomeFiles::PatchU16(d.UserConf(), p.AnnListHeadAt(1), 3); },
       "conference 1: ListHead 3 of user 10 (ANN ARBOR): names a message to user 20 (BOB BAKER)"},
      {"ListHead names a message without links",
       [&](const PostedHome&, const HomeFiles& d) {
         HomeFiles::PatchU16(d.Data(1), f.HeaderAt(1, 3) + wildcat::header_field::kNextToUser, 0);
         HomeFiles::PatchU16(d.Data(1), f.HeaderAt(1, 3) + wildcat::header_field::kPrevToUser, 0);
       },
       "conference 1: ListHead 3 of user 20 (BOB BAKER): message 3 is not in a closed ring (NextToUser 0, PrevToUser 0"},
      {"ListHead gone",
       [](const PostedHome& p, const HomeFiles& d) { HomeFiles::PatchU16(d.UserConf(), p.AnnListHeadAt(1), 0); },
       "conference 1: message 2 is linked, but user 10 (ANN ARBOR) has no ListHead in the conference"},
      {"USERCONF header count off",
       [](const PostedHome&, const HomeFiles& d) { HomeFiles::PatchU16(d.UserConf(), 0, 5); },
       "USERCONF.DAT: laid out for 5 conferences, the configuration has 4"},
      {"group record of another group",
       [](const PostedHome& p, const HomeFiles& d) { HomeFiles::PatchU16(d.UserConf(), p.AnnGroupAt() + 7, 1); },
       "USERCONF.DAT: user 10 (ANN ARBOR): group 0 at"},
      {"group record of another user",
       [](const PostedHome& p, const HomeFiles& d) { HomeFiles::PatchI32(d.UserConf(), p.AnnGroupAt() + 3, kBob); },
       "the record belongs to UserId 20"},
      {"group record cut off by the end of the file",
       [](const PostedHome&, const HomeFiles& d) {
         std::string uc = ReadFile(d.UserConf());
         WriteFile(d.UserConf(), uc.substr(0, uc.size() - 1));
       },
       "does not fit there in the file of"},
      {"USERCONF.DAT missing",
       [](const PostedHome&, const HomeFiles& d) { std::filesystem::remove(d.UserConf()); },
       "USERCONF.DAT: missing, but 2 users have a UserConfPosition"},
  };
  for (const Damage& c : cases) {
    PostedHome h;
    c.apply(h, h.files);
    HomeCheck r = CheckHome(h.host, h.home);
    EXPECT_FALSE(r.Sound()) << c.what;
    EXPECT_TRUE(HasLine(r, c.line)) << c.what << ": no line with \"" << c.line << "\" in\n" << Lines(r);
    EXPECT_TRUE(r.ioError.empty()) << c.what << ": " << r.ioError;
  }
}

// Records that no user record names (a run stopped after appending them) are harmless: the
// home is sound, with a note.
TEST(CheckHome, RecordsNobodyNamesAreANote) {
  PostedHome h;
  std::string uc = ReadFile(h.files.UserConf());
  WriteFile(h.files.UserConf(), uc + uc.substr(size_t(h.annConfPosition), 7 + 33));
  HomeCheck r = CheckHome(h.host, h.home);
  EXPECT_TRUE(r.Sound()) << Lines(r);
  ASSERT_EQ(r.notes.size(), 1u) << Lines(r);
  EXPECT_EQ(r.notes[0], "USERCONF.DAT: 40 bytes hold no record of a user (records left by a run that stopped before "
                        "naming them; harmless)");
}

TEST(CheckHome, AHomeOnAnUnmappedDosDriveIsNoVerdict) {
  SampleOptions options;
  options.dosDrive = 'C';
  TempDir dir;
  TestHost host(dir.path());
  const std::string home = dir / "bbs";
  SampleHome made;
  std::string error;
  ASSERT_TRUE(BuildSampleHome(host, home, options, &made, &error)) << error;
  HomeCheck r = CheckHome(host, home);
  EXPECT_EQ(r.ioError, "the users directory C:\\USERS\\ does not exist (set BULLETIX_DRIVE_C to the host directory of drive C:)");
  host.SetEnv("BULLETIX_DRIVE_C", home);
  {
    HomeSession s(host, home);
    s.Open(0);
    s.AddUser("ANN ARBOR", kAnn);
    ASSERT_EQ(s.Post(kAnn, "ANN ARBOR", "One", "x\r"), 1);
  }
  r = CheckHome(host, home);
  EXPECT_TRUE(r.Sound()) << Lines(r);
  EXPECT_EQ(r.rings, 1);
}

TEST(CheckHome, AHomeThatCannotBeReadIsNoVerdict) {
  TempDir dir;
  TestHost host(dir.path());
  HomeCheck r = CheckHome(host, dir / "nothing");
  EXPECT_FALSE(r.Sound());
  EXPECT_NE(r.ioError.find("MAKEWILD.DAT: no such file"), std::string::npos) << r.ioError;
  EXPECT_EQ(r.Summary(), dir / "nothing" + ": cannot be checked: " + r.ioError);
}

TEST(CheckHome, TwoStationsAddingToOneConferenceLeaveASoundHome) {
  SampleOptions options;
  options.networkKind = 2;
  TempDir dir;
  TestHost host(dir.path());
  const std::string home = dir / "bbs";
  SampleHome made;
  std::string error;
  ASSERT_TRUE(BuildSampleHome(host, home, options, &made, &error)) << error;
  HomeSession a(host, home), b(host, home);
  a.Open(1);
  b.Open(1);
  a.AddUser("ANN ARBOR", kAnn);
  b.AddUser("BOB BAKER", kBob);
  for (int i = 0; i < 30; ++i) {
    HomeSession& s = i % 2 ? a : b;
    const int32_t to = i % 3 == 0 ? 0 : i % 3 == 1 ? kAnn : kBob;
    ASSERT_EQ(s.Post(to, to ? "SOMEONE" : "ALL", "Turn " + std::to_string(i), "Hi\r"), i + 1);
  }
  a.Close();
  b.Close();
  HomeCheck r = CheckHome(host, home);
  EXPECT_TRUE(r.Sound()) << Lines(r);
  EXPECT_EQ(r.messages, 30);
  EXPECT_EQ(r.rings, 2);
}

// ---- What adds that fail or stop half way leave behind.

// The third message to Ann in conference 1 writes: the index entry, the header with the
// text, the head's header, the last message's header, the index header.
constexpr int kWritesOfALinkedAdd = 5;

TEST(CheckHome, AFailedWriteAtAnyStepOfAnAddLeavesASoundHome) {
  for (int n = 1; n <= kWritesOfALinkedAdd; ++n) {
    PostedHome h;
    {
      HomeSession s(h.host, h.home);
      s.Open(1);
      h.host.FailWriteAfter(n, kDosWriteFault, "MSG1.");
      EXPECT_NE(EndOf([&] { s.Post(kAnn, "ANN ARBOR", "Doomed", "Never stored\r"); }), kNoEnd)
          << "write " << n << ": the add did not end the run";
      h.host.ClearFaults();
    }
    HomeCheck r = CheckHome(h.host, h.home);
    EXPECT_TRUE(r.Sound()) << "write " << n << " failed:\n" << Lines(r);
    EXPECT_EQ(r.messages, 7) << n;
  }
}

TEST(CheckHome, AFullDiskDuringAnAddLeavesASoundHome) {
  for (int64_t room : {0, 4, 6 + 200, 6 + 348 + 3}) {
    PostedHome h;
    {
      HomeSession s(h.host, h.home);
      s.Open(1);
      h.host.DiskFullAfterBytes(room, "MSG1.");
      EXPECT_NE(EndOf([&] { s.Post(kAnn, "ANN ARBOR", "Doomed", "Never stored\r"); }), kNoEnd)
          << room << " bytes of room: the add did not end the run";
      h.host.ClearFaults();
    }
    HomeCheck r = CheckHome(h.host, h.home);
    EXPECT_TRUE(r.Sound()) << room << " bytes of room:\n" << Lines(r);
  }
}

// A machine that stops after any write of an add leaves a home that is found unsound (the
// message past MessageCount) and that the next run puts right before it adds anything: after
// a message to ALL and a private one to another user, the home is sound (every ListHead names
// a message of its own user, every ring closed), and the stopped message is there, whole, or
// not at all.
TEST(CheckHome, AnAddStoppedAtAnyWriteIsPutRightByTheNextRun) {
  struct Scenario {
    const char* what;
    int32_t to;
    const char* name;
    int32_t other;  // the addressee of the private message that follows
    const char* otherName;
  };
  const Scenario scenarios[] = {
      {"third message to Ann", kAnn, "ANN ARBOR", kBob, "BOB BAKER"},
      {"second message to Bob", kBob, "BOB BAKER", kAnn, "ANN ARBOR"},
      {"first message to Dee", 40, "DEE DIAL", kBob, "BOB BAKER"},
      {"message to ALL", 0, "ALL", kAnn, "ANN ARBOR"},
  };
  for (const Scenario& sc : scenarios) {
    int total = 0;
    {
      PostedHome h;
      HomeSession s(h.host, h.home);
      s.Open(1);
      const int before = h.host.WriteCount();
      ASSERT_EQ(s.Post(sc.to, sc.name, "Cut", "Cut short\r"), 7) << sc.what;
      total = h.host.WriteCount() - before;
      ASSERT_GE(total, sc.to ? 4 : 3) << sc.what;  // entry, message, ring, index header
    }
    for (int n = 1; n < total; ++n) {
      const std::string at = std::string(sc.what) + ", stopped after write " + std::to_string(n);
      PostedHome h;
      {
        HomeSession s(h.host, h.home);
        s.Open(1);
        h.host.CrashAfterWrites(n);
        s.Post(sc.to, sc.name, "Cut", "Cut short\r");
      }
      h.host.ClearFaults();
      HomeCheck cut = CheckHome(h.host, h.home);
      EXPECT_TRUE(HasLine(cut, "MSG1.IX: MessageCount 6, the index holds 7 entries")) << at << "\n" << Lines(cut);
      uint16_t all = 0, privately = 0;
      {
        HomeSession s(h.host, h.home);
        s.Open(1);
        all = s.Post(0, "ALL", "After", "Everyone\r");
        privately = s.Post(sc.other, sc.otherName, "Private", "Just you\r");
      }
      EXPECT_TRUE(all == 7 || all == 8) << at << ": " << all;
      EXPECT_EQ(privately, all + 1) << at;
      HomeCheck r = CheckHome(h.host, h.home);
      EXPECT_TRUE(r.Sound()) << at << ":\n" << Lines(r);
      EXPECT_EQ(r.messages, 7 + 2 + (all == 8 ? 1 : 0)) << at;
    }
  }
}

}  // namespace
}  // namespace bx::tools
