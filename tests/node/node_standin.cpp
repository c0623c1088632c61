// A stand-in for a BBS node, for the concurrency tests: it works on a home's files the way a
// node does while callers are on line, taking the same locks:
//   - adds messages to users of the table, each under the message base lock (byte 0 of the
//     index), linked into the addressee's ring under the users table lock as well;
//   - every tenth message adds a new user and changes an existing one (its record, and the
//     bytes of one of its USERCONF.DAT entries that belong to the BBS), under the users lock;
//   - every tenth message raises NODEINFO.DAT by the messages added, under its 241-byte lock
//     (by closing and reopening the base).
//
//   bulletix-node-standin HOME CONFERENCE MESSAGES FIRST_ID USERS SEED
// posts MESSAGES messages with the subjects "Node message 0" .. to the users with the ids
// FIRST_ID .. FIRST_ID + USERS - 1, named "USER <id>". Prints "added N" and, for each add, the
// longest time it waited for the add, in microseconds ("longest add <us>"). Exit code 0, or
// the run's exit code when a fatal error ended it (logged as a run logs it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/host.h"
#include "system/runcontext.h"
#include "tools/home_session.h"
#include "wildcat/msgbase.h"
#include "wildcat/userconf.h"
#include "wildcat/usersdb.h"

namespace {

using namespace bx;

constexpr int32_t kNewUserIds = 900000;

// A user's record and one of its USERCONF.DAT entries changed, as a node does when a caller
// reads messages: the BBS's own bytes of the entry (never the ListHead) and a counter.
void ChangeUser(tools::HomeSession& s, int32_t userId, uint16_t conference, uint8_t stamp) {
  const wildcat::TableLock lock(s.users.table);
  int32_t record = 0;
  wildcat::UserRecord before;
  if (wildcat::FindUserById(s.users, userId, record) &&
      wildcat::ReadTableRecord(s.users.table, record, before.data())) {
    wildcat::UserRecord after = before;
    after.SetCalls(uint16_t(after.Calls() + 1));
    wildcat::RewriteTableRecord(s.users.table, before.data(), after.data());
    const uint16_t perGroup = s.users.confFile.layout.perGroup;
    if (perGroup > 0) {
      const uint16_t g = uint16_t(conference / perGroup);
      wildcat::UserConfGroup group;
      wildcat::LoadUserConfGroup(s.users, after, g, group);
      const size_t entry = 13 + 5 * (conference % perGroup);
      group.bytes[entry] = stamp;
      group.bytes[entry + 1] = uint8_t(stamp + 1);
      wildcat::StoreUserConfGroup(s.users, g, group);
    }
  }
}

int Main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: bulletix-node-standin HOME CONFERENCE MESSAGES FIRST_ID USERS SEED\n");
    return 2;
  }
  const std::string home = argv[1];
  const uint16_t conference = uint16_t(std::atoi(argv[2]));
  const int messages = std::atoi(argv[3]);
  const int32_t firstId = std::atoi(argv[4]);
  const int32_t users = std::atoi(argv[5]);
  std::mt19937 random(uint32_t(std::strtoul(argv[6], nullptr, 10)));
  std::uniform_int_distribution<int32_t> pick(firstId, firstId + users - 1);

  Host& host = SystemHost();
  int64_t longestUs = 0;
  int added = 0;
  try {
    tools::HomeSession s(host, home);
    s.Open(conference);
    for (int i = 0; i < messages; ++i) {
      const int32_t to = pick(random);
      const auto start = std::chrono::steady_clock::now();
      if (s.Post(to, "USER " + std::to_string(to), "Node message " + std::to_string(i), "From the node.\r") == 0) {
        break;  // the base is full
      }
      const int64_t us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      if (us > longestUs) longestUs = us;
      ++added;
      if (i % 10 == 9) {
        {
          const wildcat::TableLock lock(s.users.table);
          s.AddUser("NODE USER " + std::to_string(i), kNewUserIds + i);
        }
        ChangeUser(s, pick(random), uint16_t(conference == 0 ? 1 : 0), uint8_t(i));
        // Closing the base raises NODEINFO.DAT by what was added, under its lock.
        wildcat::CloseMessageBase(s.base);
        wildcat::OpenMessageBase(s.ctx, s.engine, &s.users, conference, s.base);
      }
    }
    s.Close();
  } catch (const system::RunEnd& end) {
    std::printf("added %d\nlongest add %lld\n", added, static_cast<long long>(longestUs));
    return end.exitCode == 0 ? 1 : end.exitCode;
  }
  std::printf("added %d\nlongest add %lld\n", added, static_cast<long long>(longestUs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
