// The second screen line of an error that ends with a number: what is wrong, in words.
#include <string>

#include "driver/run.h"
#include "platform/dos_errors.h"
#include "platform/paths.h"

namespace bx::driver {
namespace {

bool Holds(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// Why a file that a store needs cannot be opened for reading and writing: "" when it can.
std::string WhyNotOpened(Host& host, const std::string& name) {
  if (!host.FileExists(name)) return "";
  FileHandle h = kNoHandle;
  int e = host.Open(name, Access::kReadWrite, &h);
  if (e == 0) {
    host.Close(h);
    return "";
  }
  std::string_view what = DosErrorName(e);
  return name + " cannot be opened for writing (" + (what.empty() ? "DOS error " + std::to_string(e) : std::string(what)) + ")";
}

// What is wrong with the files of a store that could not be opened: its directory, or the
// first of its files that cannot be opened for writing; "" when neither shows a fault.
std::string WhyStoreNotOpened(Host& host, std::string_view what, const std::string& dir,
                              const std::vector<std::string>& files) {
  if (!dir.empty() && !host.DirectoryExists(dir)) return "The " + std::string(what) + " " + dir + " does not exist";
  for (const std::string& file : files) {
    std::string why = WhyNotOpened(host, file);
    if (!why.empty()) return why;
  }
  return "";
}

// What a number means, by its kind: DOS error numbers are below 9500, the message base's
// I/O statuses are 9500 + a DOS error, the engine's statuses 9900 and above.
std::string Meaning(int code) {
  if (code > 0 && code < wildcat::kStatusIoBase) {
    std::string_view name = DosErrorName(code);
    return name.empty() ? "" : "DOS error " + std::to_string(code) + ": " + std::string(name);
  }
  if (code >= wildcat::kStatusIoBase && code < isam::kPathNotFound) {
    int e = code - wildcat::kStatusIoBase;
    std::string_view name = DosErrorName(e);
    return "Status " + std::to_string(code) + ": DOS error " + std::to_string(e) +
           (name.empty() ? std::string() : ", " + std::string(name));
  }
  std::string_view meaning = isam::StatusMeaning(code);
  if (meaning == "unknown status") return "";
  return "Status " + std::to_string(code) + ": " + std::string(meaning);
}

}  // namespace

std::string ExplainError(RunState& run, std::string_view message, int code) {
  Host& host = run.ctx.host;
  const system::MakeWildConfig& mw = run.ctx.makeWild;

  // A base that could not be opened stops the run at its first use, with the message of
  // whatever file operation came first ("Error seeking file ...MSG0.IX: 6"); the fault lies
  // in the base's directory or files.
  const wildcat::MessageBase& base = run.messageBase;
  if (base.ctx != nullptr && !base.open &&
      (Holds(message, base.indexName) || Holds(message, base.dataName) || message.starts_with("MESSAGE DATABASE"))) {
    std::string why = WhyStoreNotOpened(host, "message directory", DirectoryPart(base.indexName),
                                        {base.indexName, base.dataName});
    if (!why.empty()) return why;
  }

  // Likewise a users table that could not be opened ("Unable to lock database!").
  const std::string usersTable = wildcat::UsersTableName(run.ctx);
  if (message.starts_with("USERS DATABASE") && !run.users.open) {
    std::string why = WhyStoreNotOpened(host, "users directory", mw.UserFilesDir(),
                                        {usersTable + ".DAT", usersTable + ".IX", usersTable + ".DIA"});
    if (!why.empty()) return why;
  }

  // USERCONF.DAT has numbers of its own.
  if (message == "Error opening USERCONF.DAT") {
    const std::string dir = mw.UserFilesDir();
    const std::string name = dir + wildcat::kUserConfFileName;
    if (code == isam::kDiskFull) {
      std::string why = WhyStoreNotOpened(host, "users directory", dir, {name});
      return why.empty() ? name + " can be neither opened nor created" : why;
    }
    if (code == isam::kReadPastEnd) return name + " was created but cannot be opened again";
    if (code == wildcat::kUserConfWrongHeader) {
      return name + " is not laid out for the " + std::to_string(mw.ConferenceCount()) +
             " conferences of MAKEWILD.DAT";
    }
  }
  return Meaning(code);
}

}  // namespace bx::driver
