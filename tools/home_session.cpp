// Opening a home's stores in process (see home_session.h).
#include "tools/home_session.h"

#include "compose/pictures.h"
#include "system/errorlog.h"
#include "tools/home_check.h"
#include "wildcat/msgheader.h"
#include "wildcat/users.h"

namespace bx::tools {

namespace {
// Page buffers for the engine: as much as a run gives it.
constexpr int32_t kBufferMemory = 0x40000000;
}  // namespace

// The declaration order in the class (ctx, engine, users, base) decides the construction order,
// and users is built from ctx and engine, so it has to stay declared after both.
HomeSession::HomeSession(Host& host, const std::string& home) : ctx(host), engine(host), users(ctx, engine) {
  ctx.logBaseName = "BULLETIX";
  // The callback captures this, so it holds only while the session stays at its address; the
  // deleted copy operations keep it there.
  ctx.currentStatus = [this] { return engine.IsamStatus(); };
  HomeConfig config;
  std::string error;
  if (!ReadHomeConfig(host, home, &config, &error)) FatalError(ctx, error, 0);
  ctx.homeDir = config.homeDir;
  ctx.makeWild = config.makeWild;
  engine.IsamStartup(isam::NetKind(ctx.makeWild.NetworkKind()), kBufferMemory);
  if (!engine.IsamSucceeded()) FatalError(ctx, "Initializing Network: ", engine.IsamStatus());
}

HomeSession::~HomeSession() {
  // An exception leaving a destructor would end the program, so a RunEnd from Close stops here and
  // the engine is still shut down below.
  try {
    Close();
  } catch (const system::RunEnd&) {
    // Already in the error log; a destructor has no one to tell.
  }
  engine.IsamShutdown();
}

void HomeSession::Open(uint16_t conference) {
  if (!users.open) wildcat::OpenUsersDatabase(users);
  wildcat::CloseMessageBase(base);
  // A fresh object, so that no field of the conference open before carries over into the next one.
  base = wildcat::MessageBase{};
  wildcat::OpenMessageBase(ctx, engine, &users, conference, base);
}

void HomeSession::Close() {
  wildcat::CloseMessageBase(base);
  wildcat::CloseUsersDatabase(users);
}

// Sets the name, id and security level alone; other fields stay as a new UserRecord has them.
int32_t HomeSession::AddUser(std::string_view name, int32_t userId, std::string_view level) {
  wildcat::UserRecord u;
  u.SetName(name);
  u.SetUserId(userId);
  u.SetSecLevelName(level);
  return wildcat::AddTableRecord(users.table, u.data());
}

uint16_t HomeSession::Post(int32_t toUserId, std::string_view toName, std::string_view subject, std::string_view text) {
  wildcat::MessageHeader h;
  h.SetFromName(ctx.makeWild.SysopName());
  h.SetToName(toName);
  h.SetToUserId(toUserId);
  h.SetSubject(subject);
  h.SetMessageFlags(wildcat::kFlagReceivable);
  const LocalTime now = ctx.host.Now();
  h.SetWrittenDate(compose::DayNumber(now.year, now.month, now.day));
  h.SetWrittenTime(int32_t(now.SecondsSinceMidnight()));
  // AddMessage gets the text as a bare pointer, so this 16-bit field is its size: callers must
  // keep texts within 65535 bytes.
  h.SetTextLength(uint16_t(text.size()));
  if (!wildcat::AddMessage(base, users, h, reinterpret_cast<const uint8_t*>(text.data())).added) return 0;
  return h.MessageNumber();
}

}  // namespace bx::tools
