// The stores of a BBS home opened in this process the way a posting run opens them: a run
// context over the host, a started engine, the users database (with USERCONF.DAT) and one
// conference's message base. Tests and benchmarks use it to fill homes with real adds and to
// time them; nothing here knows a file layout.
//
// Failures end the work the way they end a run: FatalError writes the error log beside the
// program and throws RunEnd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "isam/isam.h"
#include "platform/host.h"
#include "system/runcontext.h"
#include "wildcat/msgbase.h"
#include "wildcat/usersdb.h"

namespace bx::tools {

class HomeSession {
 public:
  // Reads the home's configuration (what WCHOME would name) and starts the engine with its
  // network kind. Throws RunEnd when MAKEWILD.DAT cannot be read.
  HomeSession(Host& host, const std::string& home);
  ~HomeSession();  // closes what is open (the base first, so its count reaches NODEINFO.DAT)
  HomeSession(const HomeSession&) = delete;
  HomeSession& operator=(const HomeSession&) = delete;

  // Opens the users database, then the conference's base (closing a base open before).
  void Open(uint16_t conference);
  void Close();

  // Adds a user with its keys; returns the record number.
  int32_t AddUser(std::string_view name, int32_t userId, std::string_view level = "NORMAL");

  // Adds a message to user `toUserId` (0: ALL) the way a posting does; returns its number,
  // 0 when the base is full.
  uint16_t Post(int32_t toUserId, std::string_view toName, std::string_view subject, std::string_view text);

  system::RunContext ctx;
  isam::Engine engine;
  wildcat::UsersDatabase users;
  wildcat::MessageBase base;
};

}  // namespace bx::tools
