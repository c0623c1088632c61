// A small BBS home for the message-base and users-database tests: the shared fixture home
// (every directory the home itself) with its run context over a recording, fault-injecting
// host with instant pauses, a started engine, the users database open, and helpers that read
// the message base's files directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "support/home.h"
#include "support/run_end.h"
#include "system/system.h"
#include "wildcat/wildcat.h"

namespace bx::wildcat::testing {

using namespace bx::testing;

struct Board : bx::testing::TestHome {
  isam::Engine engine{host};
  UsersDatabase users{ctx, engine};
  MessageBase base;
  AddResult lastAdd;  // what the last Post was answered

  explicit Board(const FixtureHome& fixture = {}) {
    UseAsRunHome();
    bx::testing::WriteFixtureHome(dir.path(), fixture);
    system::LoadMakeWild(ctx);
    engine.IsamStartup(isam::NetKind(fixture.networkKind), 0x40000000);
    EXPECT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
  }
  ~Board() {
    Quietly([&] { CloseMessageBase(base); });
    Quietly([&] { CloseUsersDatabase(users); });
    engine.IsamShutdown();
  }

  // Runs f, which may end the run; returns the exit code (0 when it did not end).
  template <typename F>
  int Quietly(F f) {
    return bx::testing::EndOf(f, 0);
  }
  // Runs f, which must end the run; returns the exit code.
  template <typename F>
  int EndCode(F f) {
    return bx::testing::EndCode(f);
  }

  void OpenUsers() { ASSERT_TRUE(OpenUsersDatabase(users)) << engine.IsamStatus(); }
  void OpenBase(uint16_t conference = 0) {
    ASSERT_EQ(OpenMessageBase(ctx, engine, &users, conference, base), BaseStatus::kOk);
  }

  int32_t AddUser(const std::string& name, int32_t id, const std::string& level = "NORMAL") {
    UserRecord u;
    u.SetName(name);
    u.SetUserId(id);
    u.SetSecLevelName(level);
    return AddTableRecord(users.table, u.data());
  }
  // Opens the users database with John Doe (user 42) in it; his record.
  UserRecord OpenUsersWithJohn() {
    OpenUsers();
    AddUser("JOHN DOE", 42);
    return User(42);
  }
  // The same with Mary Roe (user 43) after him.
  void OpenUsersWithJohnAndMary() {
    OpenUsersWithJohn();
    AddUser("MARY ROE", 43);
  }
  UserRecord User(int32_t id) {
    UserRecord u;
    int32_t r = 0;
    EXPECT_TRUE(FindUserById(users, id, r)) << id;
    ReadTableRecord(users.table, r, u.data());
    return u;
  }

  // Adds a message to user `toUserId` (0: ALL) with the given text; returns its number
  // (0 when the base was full); lastAdd is what the add answered.
  uint16_t Post(int32_t toUserId, const std::string& text = "Hello\r", uint16_t flags = wildcat::kFlagReceivable) {
    MessageHeader h;
    h.SetFromName("PAT SYSOP");
    h.SetToName(toUserId ? "USER " + std::to_string(toUserId) : "ALL");
    h.SetToUserId(toUserId);
    h.SetSubject("Test");
    h.SetMessageFlags(flags);
    h.SetTextLength(uint16_t(text.size()));
    lastAdd = AddMessage(base, users, h, reinterpret_cast<const uint8_t*>(text.data()));
    return lastAdd.added ? h.MessageNumber() : 0;
  }

  // John Doe (user 42) with a ring of two messages, 1 <-> 2, in conference 0; the base open.
  void JohnWithARingOfTwo() {
    OpenUsers();
    AddUser("JOHN DOE", 42);
    OpenBase();
    ASSERT_EQ(Post(42), 1);
    ASSERT_EQ(Post(42), 2);
  }

  // Writes `h` over the stored header of the message with h's number (found through the
  // index; the entry must be there), as damage or another writer would.
  void OverwriteStored(const MessageHeader& h, uint16_t conference = 0) {
    for (const MessageIndexEntry& e : Entries(conference)) {
      if (e.messageNumber != h.MessageNumber()) continue;
      std::string dat = DataBytes(conference);
      dat.replace(size_t(e.headerOffset), kMessageHeaderSize, reinterpret_cast<const char*>(h.data()),
                  kMessageHeaderSize);
      WriteFile(Path("MSG" + std::to_string(conference) + ".DAT"), dat);
      return;
    }
    ADD_FAILURE() << "message " << h.MessageNumber() << " is not in the index";
  }

  // ---- The files as they stand.
  std::string Path(const std::string& name) const { return dir / name; }
  std::string IndexBytes(uint16_t conference = 0) const { return ReadFile(Path("MSG" + std::to_string(conference) + ".IX")); }
  std::string DataBytes(uint16_t conference = 0) const { return ReadFile(Path("MSG" + std::to_string(conference) + ".DAT")); }
  MessageIndexHeader IndexHeader(uint16_t conference = 0) const {
    std::string ix = IndexBytes(conference);
    return GetIndexHeader(reinterpret_cast<const uint8_t*>(ix.data()));
  }
  std::vector<MessageIndexEntry> Entries(uint16_t conference = 0) const {
    std::string ix = IndexBytes(conference);
    std::vector<MessageIndexEntry> out;
    for (size_t at = 6; at + 6 <= ix.size(); at += 6) out.push_back(GetIndexEntry(reinterpret_cast<const uint8_t*>(ix.data() + at)));
    return out;
  }
  // The stored header of message `number` (found through the index).
  MessageHeader Stored(uint16_t number, uint16_t conference = 0) const {
    MessageHeader h;
    std::string dat = DataBytes(conference);
    for (const MessageIndexEntry& e : Entries(conference)) {
      if (e.messageNumber != number) continue;
      EXPECT_LE(size_t(e.headerOffset) + kMessageHeaderSize, dat.size());
      std::copy_n(dat.data() + e.headerOffset, kMessageHeaderSize, reinterpret_cast<char*>(h.data()));
      return h;
    }
    ADD_FAILURE() << "message " << number << " is not in the index";
    return h;
  }
  // The ListHead of user `id` for a conference, read from USERCONF.DAT (0 without records).
  uint16_t ListHeadOf(int32_t id, uint16_t conference = 0) {
    UserRecord u = User(id);
    std::string uc = ReadFile(Path("USERCONF.DAT"));
    UserConfLayout l = UserConfLayoutFor(ctx.makeWild.ConferenceCount());
    if (u.UserConfPosition() <= 0) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(uc.data());
    size_t g = conference / l.perGroup;
    int32_t at = GetI32(p + u.UserConfPosition() + 3 + 4 * g);
    if (at <= 0) return 0;
    return GetU16(p + at + 13 + 5 * (conference % l.perGroup) + 3);
  }
};

// "ERROR! <line>" is in the error log.
#define EXPECT_LOGGED(board, line) \
  EXPECT_NE((board).ErrorLog().find(std::string("ERROR! ") + (line) + "\r\n"), std::string::npos) << (board).ErrorLog()

}  // namespace bx::wildcat::testing
