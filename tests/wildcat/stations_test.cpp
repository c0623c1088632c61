// Two stations (separate processes) adding to one conference of a networked board at the
// same time: every message gets its own number, the index stays in order, and every ring
// holds exactly its addressee's messages.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "board_fixture.h"
#include "support/process.h"

namespace bx::wildcat::testing {
namespace {

// Pauses shortened a hundredfold, so that the 50 retries of the base's lock still outlast
// the other station's add by far while the test stays quick.
class QuickPauseHost : public TestHost {
 public:
  using TestHost::TestHost;
  void SleepMs(uint32_t ms) override { SystemHost().SleepMs(ms / 100 + 1); }
};

constexpr int kAddsPerStation = 40;
const int32_t kUsers[] = {1, 2, 3};

// One station's run: adds its messages to users 1 to 3 and ALL in turn; the exit code
// tells how it went (0: all added).
int Station(const std::string& dir, int seed) {
  int code = 0;
  try {
    QuickPauseHost host(dir);
    system::RunContext ctx(host);
    ctx.logBaseName = "BULLETIX";
    host.SetEnv("WCHOME", dir);
    system::LoadMakeWild(ctx);
    isam::Engine engine(host);
    engine.IsamStartup(isam::NetDosShare, 0x40000000);
    UsersDatabase users(ctx, engine);
    MessageBase base;
    if (!OpenUsersDatabase(users) || OpenMessageBase(ctx, engine, &users, 0, base) != BaseStatus::kOk) return 20;
    for (int i = 0; i < kAddsPerStation; ++i) {
      MessageHeader h;
      int32_t to = (i + seed) % 4 == 3 ? 0 : kUsers[(i + seed) % 4];
      h.SetToUserId(to);
      h.SetToName(to ? "USER" : "ALL");
      std::string text = "station " + std::to_string(seed) + " message " + std::to_string(i) + "\r";
      h.SetTextLength(uint16_t(text.size()));
      if (!AddMessage(base, users, h, reinterpret_cast<const uint8_t*>(text.data())).added) code = 21;
    }
    CloseMessageBase(base);
    CloseUsersDatabase(users);
    engine.IsamShutdown();
  } catch (const system::RunEnd& end) {
    code = 10 + end.exitCode;
  } catch (...) {
    code = 30;
  }
  return code;
}

TEST(Stations, TwoStationsAddingToOneConferenceLoseAndDuplicateNothing) {
  Board b(NetworkedHome());
  b.OpenUsers();
  for (int32_t id : kUsers) b.AddUser("USER " + std::to_string(id), id);
  b.OpenBase();
  ASSERT_EQ(b.Post(1), 1);  // user 1 already has a ring
  CloseMessageBase(b.base);
  CloseUsersDatabase(b.users);

  std::vector<int> children;
  for (int seed = 0; seed < 2; ++seed) {
    int pid = bx::testing::Fork([&] { return Station(b.dir.path(), seed); });
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (int pid : children) EXPECT_EQ(bx::testing::WaitForChild(pid), 0) << b.ErrorLog();

  const int total = 1 + 2 * kAddsPerStation;
  std::vector<MessageIndexEntry> entries = b.Entries();
  ASSERT_EQ(int(entries.size()), total);
  EXPECT_EQ(b.IndexHeader(), (MessageIndexHeader{6, uint16_t(total), uint16_t(total + 1)}));
  std::map<int32_t, std::set<uint16_t>> byUser;
  std::set<std::string> texts;
  const std::string dat = b.DataBytes();
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].messageNumber, i + 1);  // unique and ascending, none skipped
    MessageHeader h = b.Stored(entries[i].messageNumber);
    EXPECT_EQ(h.MessageNumber(), entries[i].messageNumber);
    texts.insert(dat.substr(size_t(entries[i].headerOffset) + kMessageHeaderSize, h.TextLength()));
    if (h.ToUserId() > 0) byUser[h.ToUserId()].insert(h.MessageNumber());
  }
  EXPECT_EQ(int(texts.size()), total);  // no message overwrote another

  b.OpenUsers();
  for (int32_t id : kUsers) {
    // Walk the ring from the head: every message of the user once, links consistent.
    uint16_t head = b.ListHeadOf(id);
    ASSERT_NE(head, 0) << id;
    EXPECT_EQ(head, *byUser[id].begin()) << id;
    std::set<uint16_t> seen;
    uint16_t at = head;
    do {
      ASSERT_TRUE(seen.insert(at).second) << "ring of " << id << " loops before its head";
      MessageHeader h = b.Stored(at);
      EXPECT_EQ(b.Stored(h.NextToUser()).PrevToUser(), at) << id;
      at = h.NextToUser();
    } while (at != head && seen.size() <= byUser[id].size());
    EXPECT_EQ(seen, byUser[id]) << id;
  }
}

}  // namespace
}  // namespace bx::wildcat::testing
