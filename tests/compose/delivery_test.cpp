// The recipient modes in process, on a sample home with users, where the host can fail on
// request and the console says whether it is a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compose/delivery_fixture.h"
#include "support/sample.h"
#include "system/config.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using namespace bx::testing;

constexpr char kThreeUsers[] = "Ann Able\t1\tNEW\nBen Best\t2\tVIP\nCy Cole\t3\tVIP\n";

struct Home : DeliveryFixture {
  explicit Home(const std::string& usersFile = kThreeUsers, const tools::SampleOptions& options = {})
      : DeliveryFixture("bbs") {
    tools::SampleHome made;
    std::string error;
    EXPECT_TRUE(MakeUsersHome(home, options, &made, &error, usersFile)) << error;
    UseAsRunHome();
    system::LoadMakeWild(ctx);
    wildcat::ReadNodeInfo(ctx, nodeInfo);
    system::ReadConferenceDesc(ctx, ctx.conference, 0);
    engine.IsamStartup(isam::NetKind(options.networkKind), 0x40000000);
    wildcat::OpenUsersDatabase(users);
    wildcat::OpenMessageBase(ctx, engine, &users, 0, base);
    request.fromName = "PAT SYSOP";
    request.toName = "ALL";
    request.subject = "News";
    sender = compose::LookUpSender(users, request);
    addressee = compose::LookUpAddressee(ctx, users, request, level);
    text.buffer.assign(compose::kTextBufferSize, 0);
    text.AddLine("Hello @FIRST@");
  }
  ~Home() {
    wildcat::CloseMessageBase(base);
    wildcat::CloseUsersDatabase(users);
    engine.IsamShutdown();
  }
  size_t Files(const std::string& sub) { return size_t(std::distance(fs::directory_iterator(home + "/" + sub), {})); }
};

TEST(Delivery, TheCounterOverwritesItselfOnATerminal) {
  Home h;
  h.host.console.terminal = true;
  ASSERT_EQ(h.Step([&] { compose::SendToAllUsers(h.d); }), -1);
  EXPECT_EQ(h.host.console.text,
            "Sending to All users\nAdding message:   1\b\b\b  2\b\b\b  3\b\b\b\rTotal messages added: 3\n");
  EXPECT_EQ(h.added, 3);

  Home g;  // a file or a pipe: whole lines only
  ASSERT_EQ(g.Step([&] { compose::SendToSecurityLevel(g.d, "vip"); }), -1);
  EXPECT_EQ(g.host.console.text, "Sending to \"VIP\"\nAdding message: \nTotal messages added: 2\n");
}

// On a network the walk of all users reads each next recipient under the users lock that
// the add of the message before holds for its ring: after the first recipient a message
// costs the base's lock and one lock of the users table, no read lock of the walk's own.
// Every recipient still gets its message, in name order, linked into its own ring.
TEST(Delivery, AWalkOnANetworkReadsItsNextRecipientUnderTheAddsUsersLock) {
  tools::SampleOptions networked;
  networked.networkKind = 2;
  networked.journal = true;
  Home h(kThreeUsers, networked);
  const int before = h.host.LockCount();
  ASSERT_EQ(h.Step([&] { compose::SendToAllUsers(h.d); }), -1);
  EXPECT_EQ(h.added, 3);
  // The key's reset and the first recipient's read hold, then two a message (three without
  // the reading ahead).
  EXPECT_EQ(h.host.LockCount() - before, 2 + 2 * 3);
  wildcat::CloseMessageBase(h.base);
  const std::vector<StoredMessage> stored = ReadMessages(h.home, 0);
  ASSERT_EQ(stored.size(), 3u);
  const char* const names[] = {"Ann Able", "Ben Best", "Cy Cole"};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(stored[k].header.ToName(), names[k]);
    EXPECT_EQ(stored[k].header.ToUserId(), int32_t(k + 1));
    EXPECT_EQ(stored[k].header.PrevToUser(), k + 1);  // each alone in its addressee's ring
    EXPECT_EQ(stored[k].header.NextToUser(), k + 1);
  }
  h.base = wildcat::MessageBase{};
  wildcat::OpenMessageBase(h.ctx, h.engine, &h.users, 0, h.base);  // for the fixture's close
}

// A read of the users table that fails once anywhere in such a walk (the walk's own, the
// add's, or the reading ahead inside an add) is tried again and the walk goes on: every
// recipient gets one whole message, counted and reported in the run log.
TEST(Delivery, AUsersReadThatFailsOnceInANetworkWalkIsTriedAgain) {
  tools::SampleOptions networked;
  networked.networkKind = 2;
  networked.journal = true;
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    Home h(kThreeUsers, networked);
    h.host.FailReadAfter(n, kDosReadFault, "ALLUSERS");
    EXPECT_EQ(h.Step([&] { compose::SendToAllUsers(h.d); }), -1);
    h.host.ClearFaults();
    EXPECT_EQ(h.added, 3);
    wildcat::CloseMessageBase(h.base);
    EXPECT_EQ(ReadMessages(h.home, 0, true).size(), 3u);  // no entry past the count either
    EXPECT_EQ(testing::Lines(ReadFile(h.home + "/BULLETIX.log")).size(), 6u * 3);
    h.base = wildcat::MessageBase{};
    wildcat::OpenMessageBase(h.ctx, h.engine, &h.users, 0, h.base);  // for the fixture's close
  }
}

// The users table unreadable from some read of such a walk on (the walk's own, the add's, or
// the reading ahead inside an add): the run ends, and only between messages: every message
// stored is whole, counted and reported in the run log, and none is past the count.
TEST(Delivery, AUsersTableThatCannotBeReadAnyLongerEndsANetworkWalkBetweenMessages) {
  tools::SampleOptions networked;
  networked.networkKind = 2;
  networked.journal = true;
  bool endedInside = false;  // some n ended the run after a message was whole
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE("from read " + std::to_string(n));
    Home h(kThreeUsers, networked);
    h.host.FailReadsFrom(n, kDosReadFault, "ALLUSERS");
    const int code = h.Step([&] { compose::SendToAllUsers(h.d); });
    h.host.ClearFaults();
    EXPECT_TRUE(code == -1 || code == 1) << code;
    if (code == 1 && h.added > 0) endedInside = true;
    wildcat::CloseMessageBase(h.base);
    EXPECT_EQ(ReadMessages(h.home, 0, true).size(), size_t(h.added));
    const std::string log = fs::exists(h.home + "/BULLETIX.log") ? ReadFile(h.home + "/BULLETIX.log") : "";
    EXPECT_EQ(testing::Lines(log).size(), 6u * h.added);
    h.base = wildcat::MessageBase{};
    wildcat::OpenMessageBase(h.ctx, h.engine, &h.users, 0, h.base);  // for the fixture's close
  }
  EXPECT_TRUE(endedInside);
}

TEST(Delivery, CountsOfMoreThanThreeDigitsAreOverwrittenWhole) {
  TestHost host(".");
  host.console.terminal = true;
  compose::ProgressLine p(host.console);
  p.Start("Adding message: ");
  p.Count(999);
  p.Count(1000);
  p.Line("Attaching X to message...");
  p.Count(1001);
  p.Finish(1001);
  EXPECT_EQ(host.console.text,
            "Adding message: 999\b\b\b1000\b\b\b\b\nAttaching X to message...\n"
            "Adding message: 1001\b\b\b\b\rTotal messages added: 1001\n");
}

TEST(Delivery, AFullBaseRefusesEachMessageAndTheRunGoesOn) {
  Home h;
  // Close the base, mark it full, and open it again.
  wildcat::CloseMessageBase(h.base);
  std::string ix = ReadFile(h.home + "/msgs/MSG0.IX");
  ASSERT_EQ(ix.size(), 6u);
  ix[4] = ix[5] = '\xFF';
  WriteFile(h.home + "/msgs/MSG0.IX", ix);
  h.base = wildcat::MessageBase{};
  wildcat::OpenMessageBase(h.ctx, h.engine, &h.users, 0, h.base);
  WriteFile(h.home + "/file.zip", "zip");
  h.request.attachFile = h.home + "/file.zip";
  ASSERT_EQ(h.Step([&] { compose::SendToAllUsers(h.d); }), -1);
  EXPECT_EQ(h.added, 0);
  EXPECT_EQ(h.Files("attach"), 0u);  // no copy is left for a message that was not stored
  EXPECT_FALSE(fs::exists(h.home + "/BULLETIX.log"));
  EXPECT_NE(h.host.console.text.find("Total messages added: 0\n"), std::string::npos);
}

TEST(Delivery, AFailedCopyEndsTheRunAndKeepsTheMessagesBeforeIt) {
  Home h;
  WriteFile(h.home + "/file.zip", std::string(10000, 'z'));
  h.request.attachFile = h.home + "/file.zip";
  h.host.DiskFullAfterBytes(15000, "attach");  // the first copy fits, the second does not
  EXPECT_EQ(h.Step([&] { compose::SendToAllUsers(h.d); }), 1);
  EXPECT_EQ(h.added, 1);
  EXPECT_EQ(h.Files("attach"), 1u);  // the partial second copy is gone
  std::vector<std::string> lines = testing::Lines(h.host.console.text);
  EXPECT_EQ(lines.back(), "ERROR! Error writing to destination file");
  EXPECT_EQ(testing::Lines(ReadFile(h.home + "/BULLETIX.log")).size(), 6u);
}

TEST(Delivery, LookupsByName) {
  Home h;
  wildcat::UserRecord r;
  compose::LoadUserByName(h.users, "ben best", r);
  EXPECT_EQ(r.UserId(), 2);
  EXPECT_EQ(r.Name(), "Ben Best");
  EXPECT_EQ(r.SecLevelName(), "VIP");
  compose::LoadUserByName(h.users, "nobody here", r);
  EXPECT_EQ(r, [] {
    wildcat::UserRecord e;
    e.SetName("NOBODY HERE");
    return e;
  }());
  compose::LoadUserByName(h.users, "ALL", r);
  EXPECT_EQ(r.Name(), "ALL");
  EXPECT_EQ(r.UserId(), 0);
  compose::LoadUserByName(h.users, std::string(40, 'q'), r);
  EXPECT_EQ(r.Name(), std::string(25, 'Q'));
}

TEST(Delivery, MergeFileLinesAndTheirEnd) {
  Home h;
  WriteFile(h.home + "/names.txt", "\r\n  \r\nann able\r\nzed [2:3/4.5]\x1a" "after\r\n");
  ASSERT_EQ(h.Step([&] { compose::SendToMergeFile(h.d, h.home + "/names.txt"); }), -1);
  EXPECT_EQ(h.added, 2);
  EXPECT_EQ(h.d.header.ToName(), "ZED");
  EXPECT_EQ(h.request.toName, "ALL");  // the request stays as the command line made it

  Home g;
  WriteFile(g.home + "/names.txt", "ann\r\n");
  g.host.FailOpen("names.txt", kDosAccessDenied);
  EXPECT_EQ(g.Step([&] { compose::SendToMergeFile(g.d, g.home + "/names.txt"); }), 1);
  EXPECT_NE(g.host.console.text.find("ERROR! Error opening " + g.home + "/names.txt: 5\n"), std::string::npos)
      << g.host.console.text;
}

}  // namespace
}  // namespace bx
