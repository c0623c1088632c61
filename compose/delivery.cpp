// The recipient modes and the step every message of a run goes through.
#include "compose/delivery.h"

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "execonfig/execonfig.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/textfile.h"
#include "system/config.h"
#include "system/errorlog.h"
#include "system/stop.h"
#include "system/text.h"
#include "wildcat/users.h"

namespace bx::compose {
namespace {

using wildcat::UserRecord;

constexpr size_t kMergeNameMax = 36;
// Of a merge-file line no more is kept than this: room for the 36 characters of a name
// behind control characters that are taken out.
constexpr size_t kMergeLineKept = 255;

[[noreturn]] void UnableToLoadUser(Delivery& d) {
  FatalError(d.ctx, "Unable to load user record", wildcat::TableStatus(d.users.table));
}

// Steps to the next entry of a key; false at the end of the index. Any other failure means
// the index cannot be walked: the run ends as for a record that cannot be read.
bool NextEntry(Delivery& d, int key, int32_t& record, std::string& text) {
  if (wildcat::NextTableKey(d.users.table, key, record, text)) return true;
  if (wildcat::TableStatus(d.users.table) == isam::kEndOfIndex) return false;
  UnableToLoadUser(d);
}

// The level a walked recipient's macros show (its download limits feed @MAXDL@ and
// @MAXDK@). Each level is read from SECLEVEL.DAT once per run, and only for a text that holds
// one of the two tokens: a text without them needs no SECLEVEL.DAT at all, and keeps the
// start-up addressee's level.
const system::SecurityLevel* RecipientLevel(Delivery& d, const UserRecord& user) {
  if (!d.textHasLevelTokens) {
    d.textHasLevelTokens = false;
    for (const std::string& line : d.text.Lines()) {
      if (line.find("@MAXDL@") != std::string::npos || line.find("@MAXDK@") != std::string::npos) {
        d.textHasLevelTokens = true;
        break;
      }
    }
  }
  if (!*d.textHasLevelTokens) return d.addressee.level;
  const std::string_view name = user.SecLevelNameView();
  if (d.lastLevel && d.lastLevel->first == name) return &d.lastLevel->second;
  auto it = d.levels.find(name);
  if (it == d.levels.end()) it = d.levels.emplace(name, system::LoadSecurityLevel(d.ctx, name)).first;
  d.lastLevel = &*it;
  return &it->second;
}

// Whether a stop signal may end the run at the users table's busy pauses: in the walks over
// the users between two messages, yes; in a message, no (but for the add's wait before it
// writes anything, which the add allows itself).
wildcat::TablePauses UsersPauses(Delivery& d, system::PauseStop stop) { return {d.users.table, stop}; }

// A message that was not added: its copy of the attachment belongs to nothing.
void RemoveAttachCopy(Delivery& d) {
  if (!d.attachPath.empty()) d.ctx.host.Delete(d.attachPath);
  d.attachPath.clear();
}

// Compose, post, count; the progress counter follows in the multi-recipient modes.
void Deliver(Delivery& d, const Recipient& to, bool withCounter) {
  const wildcat::TablePauses inMessage = UsersPauses(d, system::PauseStop::kWait);
  ComposeHeader(d, to);
  bool added = false;
  try {
    added = PostOneMessage(d, to);
  } catch (const system::RunEnd& end) {
    // A stop signal while the add waited for the base's lock: the add never began.
    if (end.stopSignal != 0) RemoveAttachCopy(d);
    throw;
  }
  if (added) {
    ++d.messagesAdded;
  } else {
    ++d.messagesRefused;
    RemoveAttachCopy(d);  // the full base refused the message
  }
  if (withCounter) d.progress.Count(d.messagesAdded);
}

// A stop signal has been received: no further recipient is begun (system/stop.h).
bool Stopping(Delivery& d) { return system::StopAsked(d.ctx.host) != 0; }

// The recipient a walk of the users reached at `record`: its record and name, and where it
// was read. The address stays the request's; the level is the caller's to take
// (RecipientLevel), once it knows the record is one the walk delivers to.
void NoteWalkedRecipient(Delivery& d, int32_t record, Recipient& to) {
  to.walked = true;
  to.walkRecord = record;
  to.walkChangeCount = wildcat::TableChangeCount(d.users.table);
  to.name.assign(to.user.NameView());  // into the string kept from the recipient before
}

void ReadWalkedRecipient(Delivery& d, int32_t record, Recipient& to) {
  if (!wildcat::ReadTableRecord(d.users.table, record, to.user.data())) UnableToLoadUser(d);
  NoteWalkedRecipient(d, record, to);
}

// What the add of the current message read ahead for a walk of all users (SendToAllUsers):
// nothing yet (the add took no users lock, or has not run), the next recipient, the end of
// the walk, or a step or read that failed (its table status, or the end of the run it
// raised), which ends the run once the add is done.
struct WalkAhead {
  enum State { kUnread, kRead, kEnd, kFailed };
  State state = kUnread;
  int16_t status = 0;
  std::exception_ptr error;
};

// For the length of a walk, the work its adds run under the users lock.
class UsersLockTask {
 public:
  UsersLockTask(Delivery& d, const std::function<void()>& task) : d_(d) { d_.underUsersLock = &task; }
  ~UsersLockTask() { d_.underUsersLock = nullptr; }
  UsersLockTask(const UsersLockTask&) = delete;
  UsersLockTask& operator=(const UsersLockTask&) = delete;

 private:
  Delivery& d_;
};

}  // namespace

void ProgressLine::Start(std::string_view label) {
  if (quiet_) return;
  label_ = std::string(label);
  active_ = true;
  open_ = true;
  screen_.Write(label_);
}

void ProgressLine::Count(uint16_t count) {
  if (quiet_) return;
  if (!open_) {
    screen_.Write(label_);
    open_ = true;
  }
  if (!screen_.IsTerminal()) return;
  std::string text = std::to_string(count);
  if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
  // Back over every column written, so that a count of four or five digits is overwritten
  // as cleanly as one of three.
  screen_.Write(text + std::string(text.size(), '\b'));
}

void ProgressLine::Line(std::string_view text) {
  if (active_ && open_) {
    screen_.Write("\n");
    open_ = false;
  }
  screen_.WriteLine(text);
}

void ProgressLine::Finish(uint16_t total) {
  if (quiet_) return;
  if (open_) screen_.Write(screen_.IsTerminal() ? "\r" : "\n");
  active_ = open_ = false;
  screen_.WriteLine("Total messages added: " + std::to_string(total));
}

void LoadUserByName(wildcat::UsersDatabase& users, std::string_view name, UserRecord& record) {
  const std::string wanted = users.ctx.caseMap.Upper(Cut(name, kMergeNameMax));
  record = UserRecord{};
  record.SetName(wanted);
  if (wanted == "ALL" || users.missing) return;
  const wildcat::TableLock lock(users.table);
  int32_t found = 0;
  if (wildcat::FindTableKey(users.table, wildcat::kKeyByName, found,
                            wildcat::UserKey(record, wildcat::kKeyByName, users.ctx.caseMap))) {
    if (!wildcat::ReadTableRecord(users.table, found, record.data())) {
      FatalError(users.ctx, "Unable to load user record", wildcat::TableStatus(users.table));
    }
  }
}

Sender LookUpSender(wildcat::UsersDatabase& users, const PostRequest& request) {
  UserRecord record;
  LoadUserByName(users, request.fromName, record);
  return Sender{record.UserId(), record.Tag()};
}

Recipient LookUpAddressee(system::RunContext& ctx, wildcat::UsersDatabase& users, const PostRequest& request,
                          system::SecurityLevel& level) {
  Recipient to;
  to.name = request.toName;
  to.address = request.toAddress;
  LoadUserByName(users, request.toName, to.user);
  level = system::LoadSecurityLevel(ctx, to.user.SecLevelName());
  to.level = &level;
  return to;
}

bool PostOneMessage(Delivery& d, const Recipient& to) {
  PrepareMacroValues(d.macros, {d.ctx.makeWild, d.nodeInfo, to.user, *to.level});
  uint32_t length = BuildMessageText(d.text, d.macros);
  d.header.SetTextLength(uint16_t(length));
  return d.sink.store(d, to);
}

MessageSink PostingSink() {
  MessageSink sink;
  sink.attach = CopyAttachmentFor;
  sink.store = [](Delivery& d, const Recipient& to) {
    const wildcat::AddresseeRead walked{to.walkRecord, &to.user, to.walkChangeCount};
    if (!wildcat::AddMessage(d.base, d.users, d.header, d.text.buffer.data(), to.walked ? &walked : nullptr,
                             d.underUsersLock)
             .added) {
      return false;
    }
    WriteMessageReport(d.ctx, d.runLog, d.header, d.report);
    return true;
  };
  return sink;
}

void SendToAddressee(Delivery& d) {
  d.ctx.host.Screen().WriteLine("Adding message(s)...");
  if (!Stopping(d)) Deliver(d, d.addressee, false);
  d.runLog.Close();
}

void SendToMergeFile(Delivery& d, std::string_view fileName) {
  Host& host = d.ctx.host;
  const std::string name(fileName);
  if (!execonfig::FileExists(host, name)) {
    if (host.DirectoryExists(name)) FatalError(d.ctx, "Merge file " + name + " is a directory, not a file", 0);
    FatalError(d.ctx, "Merge file does not exist", 0);
  }
  host.Screen().WriteLine("Reading " + d.ctx.caseMap.Upper(name) + "...");
  BoardTextReader reader(d.ctx);
  reader.Open(name);
  d.progress.Start("Adding message: ");
  std::string raw;
  uint32_t addressOnly = 0;
  // A line names the recipient and its address; the record and level are the start-up
  // addressee's.
  Recipient to = d.addressee;
  while (reader.ReadLine(&raw, kMergeLineKept)) {
    if (Stopping(d)) break;
    // Control characters (a NUL, a stray CR) are no part of a name.
    to.name = d.ctx.caseMap.Upper(system::TrimControl(Cut(system::WithoutControls(raw), kMergeNameMax)));
    if (to.name.empty()) continue;
    wildcat::SplitNameAddress(to.name, to.address);
    if (to.name.empty()) {
      // "[1:2/3]" alone: an address with nobody to address.
      ++addressOnly;
      continue;
    }
    Deliver(d, to, true);
  }
  d.runLog.Close();
  d.progress.Finish(d.messagesAdded);
  if (addressOnly != 0) {
    host.Screen().WriteLine("Merge file lines with an address and no name, skipped: " + std::to_string(addressOnly));
  }
}

void SendToSecurityLevel(Delivery& d, std::string_view levelText) {
  const std::string level = d.ctx.caseMap.Upper(Cut(levelText, kLevelMax));
  if (level == "*") {
    SendToAllUsers(d);
    return;
  }
  d.ctx.host.Screen().WriteLine("Sending to \"" + level + "\"");
  d.progress.Start("Adding message: ");
  const wildcat::TablePauses walk = UsersPauses(d, system::PauseStop::kStop);
  Recipient to = d.addressee;
  to.user = UserRecord{};
  to.user.SetSecLevelName(level);
  std::string key = Cut(wildcat::UserKey(to.user, wildcat::kKeyByLevel, d.ctx.caseMap), wildcat::kKeyTextLimit);
  int32_t record = 0;
  bool more = !d.users.missing && !Stopping(d) && wildcat::SearchTableKey(d.users.table, wildcat::kKeyByLevel, record, key);
  while (more) {
    ReadWalkedRecipient(d, record, to);
    if (to.user.SecLevelName() != level) break;
    to.level = RecipientLevel(d, to.user);
    Deliver(d, to, true);
    more = !Stopping(d) && NextEntry(d, wildcat::kKeyByLevel, record, key);
  }
  d.runLog.Close();
  d.progress.Finish(d.messagesAdded);
}

void SendToAllUsers(Delivery& d) {
  d.ctx.host.Screen().WriteLine("Sending to All users");
  d.progress.Start("Adding message: ");
  const wildcat::TablePauses walk = UsersPauses(d, system::PauseStop::kStop);
  if (!d.users.missing) wildcat::ResetTableKey(d.users.table, wildcat::kKeyByLastFirstName);
  int32_t record = 0;
  std::string key;
  // The recipient of the message under way and the one read ahead for the next: two kept
  // apart and handed over by pointer, so that no record is copied between messages.
  Recipient recipients[2] = {d.addressee, d.addressee};
  Recipient* to = &recipients[0];
  Recipient* next = &recipients[1];
  WalkAhead ahead;
  // The walk's next step and record, read under the users lock the add of a message holds for
  // its addressee's ring (the lock covers reads too): the next recipient then needs no hold of
  // the users lock of its own, one hold a message instead of two on a network. What it read
  // is read again from its record number under the next add's lock, as any walked record is.
  const std::function<void()> readAhead = [&] {
    try {
      if (!wildcat::NextTableKey(d.users.table, wildcat::kKeyByLastFirstName, record, key)) {
        const int16_t status = wildcat::TableStatus(d.users.table);
        ahead.state = status == isam::kEndOfIndex ? WalkAhead::kEnd : WalkAhead::kFailed;
        ahead.status = status;
        return;
      }
      // Read for the next message's add, which holds the lock anew and checks it there.
      if (!wildcat::ReadTableRecord(d.users.table, record, next->user.data(), false)) {
        ahead.state = WalkAhead::kFailed;
        ahead.status = wildcat::TableStatus(d.users.table);
        return;
      }
      NoteWalkedRecipient(d, record, *next);
      ahead.state = WalkAhead::kRead;
    } catch (...) {  // an end of the run: it ends the run after the add, not inside it
      ahead.state = WalkAhead::kFailed;
      ahead.error = std::current_exception();
    }
  };
  const UsersLockTask task(d, readAhead);
  while (!d.users.missing) {
    // A failed reading ahead ends the run now that its message is whole, stop signal or not.
    if (ahead.state == WalkAhead::kFailed) {
      if (ahead.error) std::rethrow_exception(ahead.error);
      FatalError(d.ctx, "Unable to load user record", ahead.status);
    }
    if (Stopping(d) || ahead.state == WalkAhead::kEnd) break;
    if (ahead.state == WalkAhead::kRead) {
      std::swap(to, next);
    } else {
      // The key step and the record it names under one read lock of the users table.
      wildcat::TableReadHold hold(d.users.table);
      if (!NextEntry(d, wildcat::kKeyByLastFirstName, record, key)) break;
      ReadWalkedRecipient(d, record, *to);
      hold.End();
    }
    ahead.state = WalkAhead::kUnread;  // until the add of this message reads on
    to->level = RecipientLevel(d, to->user);
    Deliver(d, *to, true);
  }
  d.runLog.Close();
  d.progress.Finish(d.messagesAdded);
}

}  // namespace bx::compose
