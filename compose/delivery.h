// Delivering the message: the recipient modes, the per-message step they share, the header
// of each message with its attachment copy, and the report of each message in the run log.
//
//   mode (first that applies)   recipients, in this order            user values from
//   merge file (/M)             each non-empty line, first 36 chars   the start-up addressee
//   security level (/L:name)    users of the level, by key 2 order    each recipient
//   all users (/L:*)            every user, by key 1 order            each recipient
//   one addressee               ToName (default ALL)                  the start-up addressee
//
// Each mode makes a Recipient per message (below) and hands it to the message's steps; the
// request, the start-up addressee and the run context are never changed by a delivery.
// Every message: ComposeHeader (which copies the attachment), the macro values loaded, the
// stored text built, AddMessage, and the six report lines in the run log. The copy and the
// add with its report are the delivery's sink (MessageSink): a dry run puts its own there,
// and every other step stays the same. A message the
// full base refuses is neither counted nor reported, its attachment copy is removed, and
// the run goes on (the run driver then says how many). @MAXDL@ and @MAXDK@ come from the level
// of the recipient in the security-level and all-users modes (read from SECLEVEL.DAT only
// when the text holds one of them), and from the start-up addressee's level otherwise. A
// merge-file line loses its control characters; one that is only an address is skipped and
// counted ("Merge file lines with an address and no name, skipped: N").
//
// A stop signal (system/stop.h) ends the delivery before the next recipient: the message
// under way is finished, no further one is begun, the mode ends as it would at its last
// recipient ("Total messages added: "), and the run driver then reports the stop. A stop
// while an add waits for the base's lock, or while the walk over the users waits for the
// users table between two messages, ends the run at once; a message waiting for its lock was
// never begun, and its attachment copy is removed.
//
// The screen: the multi-recipient modes show "Adding message: " with a counter that a
// terminal overwrites in place, then "Total messages added: " and the count. Output that is
// not a terminal gets whole lines only (no counter), so a log of a run stays readable.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "compose/macros.h"
#include "compose/message_text.h"
#include "compose/request.h"
#include "system/config_records.h"
#include "system/errorlog.h"
#include "system/runcontext.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"
#include "wildcat/netaddress.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/usersdb.h"

namespace bx::compose {

// The progress line of a multi-recipient mode, and lines that must stand on their own
// while it is shown.
class ProgressLine {
 public:
  explicit ProgressLine(Console& screen) : screen_(screen) {}
  // Shows the label and leaves the cursor behind it.
  void Start(std::string_view label);
  // The count behind the label, right-aligned in three columns, the cursor moved back so
  // the next count overwrites it (terminal only).
  void Count(uint16_t count);
  // A line of its own: the progress line is ended first, and shown again at the next count.
  void Line(std::string_view text);
  // Back to the start of the progress line (a new line when the output is not a terminal),
  // then "Total messages added: " and the count.
  void Finish(uint16_t total);
  // From now on Start, Count and Finish show nothing; Line still shows its line. For a run
  // whose own lines take the place of the counter (a dry run).
  void Quiet() { quiet_ = true; }

 private:
  Console& screen_;
  std::string label_;
  bool active_ = false;  // a progress mode is under way
  bool open_ = false;    // the cursor stands on the progress line
  bool quiet_ = false;
};

// The sender as every header of the run names him: the request's FromName, with the id and
// tag of the user of that name (0 and "" for none), looked up once before the delivery.
struct Sender {
  int32_t userId = 0;
  std::string tag;
};

// One recipient of one message: what the header names (ToName, ToAddress, the user's id
// and tag) and whose values the macros show.
//
//   mode               name                address         record                  level
//   one addressee      the request's ToName the request's   the start-up addressee's (its own)
//   merge file         the line's name     the line's      the start-up addressee's
//   level, all users   the record's name   the request's   read by the walk        the record's
//
// The start-up addressee's record is that of the user named ToName, or an empty record
// holding the name (UserId 0; always so for ALL). In the walks the level is the record's
// only for a text that holds @MAXDL@ or @MAXDK@; without them it is never shown, and the
// start-up addressee's stands.
struct Recipient {
  std::string name;
  wildcat::NetAddress address;
  wildcat::UserRecord user;
  const system::SecurityLevel* level = nullptr;  // set by every maker; outlives the message
  // Where the walk of the users read `user` (walked false: not read by a walk); the add
  // takes the record as it is while the table has not changed since.
  bool walked = false;
  int32_t walkRecord = 0;
  uint32_t walkChangeCount = 0;
};

struct Delivery;

// Where the messages of a delivery go: the two steps of every message that leave something
// behind. Everything else (recipients, lookups, header, macros, stored text) is the same
// for every sink. The run's own is PostingSink; a dry run puts its own in their place.
struct MessageSink {
  // The attachment of the current message, once AttachSourceName is set: PostingSink makes
  // the copy (AttachName, d.attachPath). Fatal when it cannot be made.
  std::function<void(Delivery& d)> attach;
  // The composed message to `to` (d.header with its TextLength, the stored text in
  // d.text.buffer): PostingSink adds it with AddMessage and reports it in the run log. True
  // when it counts as added; false when the full base refused it.
  std::function<bool(Delivery& d, const Recipient& to)> store;
};

// AddMessage and the run-log report, with the attachment copied for every message.
MessageSink PostingSink();

// What one run's delivery works on; the run driver owns every part of it.
// The report block kept from one message to the next: its fixed parts in place, for dates
// and times of the lengths it was made for, each of its lines ended by CR LF as the run log
// takes them, and where each of its parts starts. Its fields show the message it was last
// filled for (`shown`: the header bytes, the conference number and the texts of the date and
// the time they were made of), so that the next message writes only the fields whose bytes
// differ.
struct ReportTemplate {
  bool made = false;
  size_t dateLength = 0;
  size_t timeLength = 0;
  std::string text;
  std::vector<uint16_t> at;
  bool filled = false;  // the fields show `shown`; false after a block built part by part
  std::array<uint8_t, wildcat::kMessageHeaderSize> shown{};
  uint16_t shownConference = 0;
  uint32_t shownDate = 0;  // ReportTimes' dateMade and timeMade of the texts shown
  uint32_t shownTime = 0;
};

// What the report keeps from one message to the next: the texts of the date and the
// minute of writing last shown (made again when they change: the counts tell each making),
// the block's template, and the buffer a block is built in part by part.
struct ReportTimes {
  bool dateValid = false;
  uint16_t date = 0;
  std::string dateFormat;
  std::string dateText;
  uint32_t dateMade = 0;
  int32_t minute = -1;
  std::string timeText;
  uint32_t timeMade = 0;
  ReportTemplate layout;
  std::string block;
};

struct Delivery {
  Delivery(system::RunContext& c, const PostRequest& r, MessageText& t, const Sender& s, const Recipient& a,
           wildcat::UsersDatabase& db, wildcat::MessageBase& b, const wildcat::NodeInfoRecord& n, uint16_t& added)
      : ctx(c), request(r), text(t), sender(s), addressee(a), users(db), base(b), nodeInfo(n), messagesAdded(added) {}

  system::RunContext& ctx;
  const PostRequest& request;          // as the command line made it
  MessageText& text;
  const Sender& sender;
  const Recipient& addressee;          // the start-up addressee (LookUpAddressee)
  wildcat::UsersDatabase& users;
  wildcat::MessageBase& base;
  const wildcat::NodeInfoRecord& nodeInfo;
  uint16_t& messagesAdded;
  uint32_t messagesRefused = 0;        // refused by a full base: neither counted nor reported
  ProgressLine progress{ctx.host.Screen()};
  wildcat::MessageHeader header{};     // the one header buffer of the run
  // What every header of the delivery takes from the request, the sender and the conference
  // (none of which a delivery changes): made at the first message, the start of every header.
  wildcat::MessageHeader requestHeader{};
  bool requestHeaderMade = false;
  // The day number of the calendar date messages were last written on.
  struct WrittenDay {
    int year = -1, month = 0, day = 0;
    uint16_t number = 0;
  } writtenDay;
  MacroValues macros{};
  std::string attachPath;              // the copy made for the current message, if any
  std::map<std::string, system::SecurityLevel, std::less<>> levels;  // SECLEVEL.DAT records read so far
  // The entry of the level found last: recipients come in runs of one level, found again
  // without a lookup.
  const std::pair<const std::string, system::SecurityLevel>* lastLevel = nullptr;
  std::optional<bool> textHasLevelTokens;        // @MAXDL@ or @MAXDK@ in the text; found once
  system::RunLogFile runLog{ctx};              // open from the first report to the end of the mode
  ReportTimes report;                  // the report's texts and buffer, kept between messages
  MessageSink sink = PostingSink();
  // Given by a walk of the users for the length of the walk: what PostingSink's add runs under
  // the users lock it holds for the addressee's ring (AddMessage's underUsersLock).
  const std::function<void()>* underUsersLock = nullptr;
};

// Makes `record` that of the named user, or an empty record holding the name upper-cased
// (always so for ALL). Fatal "Unable to load user record" when an entry's record cannot be
// read.
void LoadUserByName(wildcat::UsersDatabase& users, std::string_view name, wildcat::UserRecord& record);

// The lookups before a delivery, in this order: the sender by the request's FromName; the
// start-up addressee by its ToName (with its ToAddress), and that user's level from
// SECLEVEL.DAT into `level`, which the addressee points to.
Sender LookUpSender(wildcat::UsersDatabase& users, const PostRequest& request);
Recipient LookUpAddressee(system::RunContext& ctx, wildcat::UsersDatabase& users, const PostRequest& request,
                          system::SecurityLevel& level);

// Fills d.header for the message to `to`: request fields, sender and recipient, date and
// time, conference rules (compose/rules.h), and the attachment copy (fatal when the copy
// fails).
void ComposeHeader(Delivery& d, const Recipient& to);

// The two attachment steps of a message, for the sinks: the copy (a fresh unique file in
// the conference's AttachDir, the /A file copied over it, "Attaching ..." and "File attach
// successful!"), or only the checks that make a copy fail: the directory's name too long
// for the new name, the directory missing ("Unable to open destination file"), the source
// gone or unreadable ("Unable to open source file"). Both fatal as the copy is.
void CopyAttachmentFor(Delivery& d);
void CheckAttachmentFor(Delivery& d);

// Creates a new empty file of a fresh name (8 letters or digits, no extension) in dir and
// returns dir (with its separator) and the name; "" when it cannot be created. Fatal when
// dir is too long for the 79 characters of a DOS path with the name behind it. With
// `made`, the file is left open there (kNoHandle when none was made), for the copy to
// write into; otherwise it is closed.
std::string MakeUniqueFile(system::RunContext& ctx, std::string_view dir, FileHandle* made = nullptr);

// Macro values, stored text, AddMessage, report. True when the message was added.
bool PostOneMessage(Delivery& d, const Recipient& to);

// The four modes.
void SendToAddressee(Delivery& d);
void SendToMergeFile(Delivery& d, std::string_view fileName);
void SendToSecurityLevel(Delivery& d, std::string_view level);
void SendToAllUsers(Delivery& d);

// The six report lines of a stored header: appended to `out` as one block (lines joined by
// CR LF, none after the last), as lines, and written to the run log.
void AppendMessageReport(std::string& out, const wildcat::MessageHeader& header, std::string_view dateFormat,
                         uint16_t conferenceNumber, ReportTimes& times);
std::vector<std::string> MessageReportLines(const wildcat::MessageHeader& header, std::string_view dateFormat,
                                            uint16_t conferenceNumber);
// The same block written over `block` from the template kept in times (made again when the
// date's or the time's length changes: only the fields that differ from the message before
// are written into it); numbers too wide for their fields are appended part by part.
void FillMessageReport(std::string& block, const wildcat::MessageHeader& header, std::string_view dateFormat,
                       uint16_t conferenceNumber, ReportTimes& times);
void WriteMessageReport(system::RunContext& ctx, system::RunLogFile& log, const wildcat::MessageHeader& header, ReportTimes& times);

// The report's two ways of fitting a text to a width.
std::string PaddedTo(std::string_view text, size_t width);  // blanks added; never cut
std::string FittedTo(std::string_view text, size_t width);  // blanks added, or cut

}  // namespace bx::compose
