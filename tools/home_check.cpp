// The home checker (rules in home_check.h). Layouts come from wildcat/: msgbase.h (index
// header and entries, file names), msgheader.h (the message header), userconf.h (the sizes of
// USERCONF.DAT and its group record), users.h (the user record and its id key).
// This file holds:
//   - HomeChecker: the users table and its keys, USERCONF.DAT, then per conference its
//     message base (index, each message) and its rings (each link, each ring from its head,
//     the linked messages outside any ring), each a step of its own;
//   - ReadMakeWild, ReadHomeConfig: the home's configuration as every tool reads it;
//   - OutsideDirectories, RunHomeCheck: bulletix-inspect check HOME.
#include "tools/home_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>
#include <unordered_map>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "system/sharedio.h"
#include "tools/inspect.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"
#include "wildcat/userconf.h"
#include "wildcat/users.h"

namespace bx::tools {

namespace {

using wildcat::MessageHeader;
using wildcat::MessageIndexEntry;
using wildcat::MessageIndexHeader;
using wildcat::UserConfGroup;
using wildcat::UserConfLayout;
using wildcat::UserRecord;

constexpr uint16_t kLastNumber = 65534;
constexpr int64_t kMaxEntries = kLastNumber;  // one entry per number at most
// In the user's directory the group positions follow the 3 bytes that the directory shares
// with the group record (RecordSize, RecordType; see userconf.h).
constexpr size_t kDirectoryGroupPositions = 3;
constexpr uint8_t kDirectoryType = 0;
constexpr uint8_t kGroupType = 1;
constexpr const char* kUserConfPrefix = "USERCONF.DAT: ";  // begins every finding about the file

std::string Num(int64_t v) { return std::to_string(v); }

std::string ErrorText(int e) {
  return e == kDosFileNotFound || e == kDosPathNotFound ? "no such file" : "DOS error " + Num(e);
}

// A file or read the check cannot do without: ends the check with an I/O error line.
struct IoFailure {
  std::string text;
};

// A directory the configuration names must exist, or nothing in it can be judged (a home on
// a DOS drive that the host does not map would otherwise look empty, and so sound).
void RequireDirectory(Host& host, const std::string& dir, const std::string& what) {
  if (dir.empty() || host.DirectoryExists(dir)) return;
  std::string text = what + " " + dir + " does not exist";
  const std::string setting = DriveSettingOf(dir);
  if (!setting.empty() && !host.GetEnv(setting))
    text += " (set " + setting + " to the host directory of drive " + dir.substr(0, 2) + ")";
  throw IoFailure{text};
}

// A file opened read-only for the check; absent files are not errors here.
class CheckedFile {
 public:
  CheckedFile(Host& host, std::string path) : host_(host), handle_(host), path_(std::move(path)) {}

  // True when open; false when the file does not exist. Other failures throw.
  bool Open() {
    int e = host_.Open(path_, Access::kReadOnly, handle_.Out());
    if (e == kDosFileNotFound || e == kDosPathNotFound) return false;
    if (e != kDosOk) throw IoFailure{path_ + ": " + ErrorText(e)};
    size_ = system::FileSize(host_, handle_.Get());
    if (size_ < 0) throw IoFailure{path_ + ": the size cannot be had"};
    return true;
  }
  int64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  std::string leaf() const { return FileNamePart(path_); }

  // Reads bytes the caller has found to lie inside the file.
  void Read(int64_t offset, void* buffer, size_t n) {
    int e = system::ReadAt(host_, handle_.Get(), offset, buffer, n);
    if (e != kDosOk) throw IoFailure{path_ + ": reading " + Num(int64_t(n)) + " bytes at " + Num(offset) + ": " + ErrorText(e)};
  }
  bool Holds(int64_t offset, int64_t n) const { return offset >= 0 && n >= 0 && offset <= size_ - n; }

 private:
  Host& host_;
  system::ScopedHandle handle_;
  std::string path_;
  int64_t size_ = 0;
};

struct User {
  int32_t record = 0;
  int32_t id = 0;
  std::string name;
  int32_t confPosition = 0;
};

// What the ring rules need of one message.
struct Message {
  uint16_t number = 0;
  int32_t toUserId = 0;
  uint16_t prev = 0;
  uint16_t next = 0;
  bool usable = false;  // the header is whole, with the magic and the entry's number
  bool Linked() const { return prev != 0 || next != 0; }
};

// One conference's messages in index order, found by number (the first entry of a number
// that appears twice).
struct ConferenceMessages {
  std::vector<Message> messages;
  std::vector<int32_t> byNumber;  // message number -> index into messages, -1 for none
  int64_t dataEnd = 0;            // the end of the last whole message in MSGn.DAT

  void MapNumbers(uint16_t highest) {
    byNumber.assign(size_t(highest) + 1, -1);
    for (size_t i = 0; i < messages.size(); ++i)
      if (byNumber[messages[i].number] < 0) byNumber[messages[i].number] = int32_t(i);
  }
  const Message* Find(uint16_t number) const {
    const int32_t i = number < byNumber.size() ? byNumber[number] : -1;
    return i < 0 ? nullptr : &messages[size_t(i)];
  }
};

// A byte range of a file that one record occupies, for the overlap rule.
struct Span {
  int64_t offset = 0;
  int64_t length = 0;
  std::string what;
};

// Sorts the spans by offset and names every span that shares bytes with an earlier one (the
// earlier one being the one that reaches furthest, so a long record covering several later
// ones is named with each).
void CheckOverlaps(std::vector<Span>& spans, const std::string& prefix, std::vector<std::string>& out) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
  size_t reach = 0;
  for (size_t i = 1; i < spans.size(); ++i) {
    const Span& a = spans[reach];
    const Span& b = spans[i];
    if (a.offset + a.length > b.offset)
      out.push_back(prefix + a.what + " (bytes " + Num(a.offset) + ".." + Num(a.offset + a.length - 1) + ") and " +
                    b.what + " (from byte " + Num(b.offset) + ") share bytes");
    if (b.offset + b.length > a.offset + a.length) reach = i;
  }
}

class HomeChecker {
 public:
  HomeChecker(Host& host, HomeCheck& r, const CaseMap& caseMap) : host_(host), r_(r), caseMap_(caseMap) {}

  void Run(const std::string& home) {
    std::string error;
    if (!ReadHomeConfig(host_, home, &config_, &error)) throw IoFailure{error};
    const uint16_t n = config_.makeWild.ConferenceCount();
    r_.conferences = n;
    heads_.resize(n);
    headUnknown_.resize(n);
    CheckUsersTable();
    CheckUserConf();
    for (uint16_t c = 0; c < n; ++c) CheckConference(c);
  }

 private:
  void Violation(std::string line) { r_.violations.push_back(std::move(line)); }
  void Note(std::string line) { r_.notes.push_back(std::move(line)); }

  std::string UserText(const User& u) const { return "user " + Num(u.id) + " (" + ShowBytes(u.name) + ")"; }
  std::string AddresseeText(int32_t id) const {
    if (id <= 0) return "ALL (ToUserId " + Num(id) + ")";
    auto it = userById_.find(id);
    return it == userById_.end() ? "user " + Num(id) : UserText(users_[it->second]);
  }

  // ---- ALLUSERS: the table checker, then the users in id order.
  void CheckUsersTable() {
    RequireDirectory(host_, config_.makeWild.UserFilesDir(), "the users directory");
    const std::string table = config_.makeWild.UserFilesDir() + "ALLUSERS";
    CheckedFile data(host_, table + ".DAT");
    if (!data.Open()) {
      Note("ALLUSERS: " + table + ".DAT does not exist (no users)");
      return;
    }
    TableCheckOptions options;
    options.collectEntries = true;
    TableCheck t = InspectTable(host_, table, options);
    if (!t.ioError.empty()) throw IoFailure{"ALLUSERS: " + t.ioError};
    for (const std::string& v : t.violations) Violation("ALLUSERS: " + v);
    for (const std::string& v : t.notes) Note("ALLUSERS: " + v);
    if (t.violations.empty()) CheckUserKeys(data, t);

    std::vector<KeyEntryView> entries;
    if (!ReadKeyEntries(host_, table, wildcat::kKeyByUserId, &entries, &error_)) {
      Note("ALLUSERS: the users cannot be listed (" + error_ + "); USERCONF.DAT and the ListHeads are not checked");
      usersKnown_ = false;
      return;
    }
    for (const KeyEntryView& e : entries) {
      const int64_t offset = int64_t(e.record) * wildcat::kUserRecordLength;
      if (!data.Holds(offset, wildcat::kUserRecordLength)) continue;  // the table checker names it
      UserRecord rec;
      data.Read(offset, rec.data(), rec.bytes.size());
      User u{e.record, rec.UserId(), rec.Name(), rec.UserConfPosition()};
      if (userById_.count(u.id)) continue;  // a duplicate id key: the table checker names it
      userById_[u.id] = users_.size();
      users_.push_back(std::move(u));
    }
    r_.users = int64_t(users_.size());
  }

  // Every live user's six key texts: each non-empty one is in its key exactly once, naming
  // that user's record, and the keys hold no entry beyond those. (The structure is sound by
  // now; this finds what only the records can tell: a user missing from a key, an entry
  // left behind by a user changed or deleted, an entry naming the wrong record.)
  void CheckUserKeys(CheckedFile& data, const TableCheck& t) {
    if (t.keyCount != wildcat::kUserKeyCount) {
      Violation("ALLUSERS: " + Num(t.keyCount) + " keys, the users table has " +
                Num(wildcat::kUserKeyCount));
      return;
    }
    std::vector<UserRecord> records(t.liveSlots.size());
    for (size_t i = 0; i < t.liveSlots.size(); ++i) {
      const int64_t offset = int64_t(t.liveSlots[i]) * wildcat::kUserRecordLength;
      if (!data.Holds(offset, wildcat::kUserRecordLength)) return;  // the table checker names it
      data.Read(offset, records[i].data(), records[i].bytes.size());
    }
    for (int k = 1; k <= wildcat::kUserKeyCount; ++k) {
      std::map<std::pair<std::string, int32_t>, int> found;
      for (const KeyEntryView& e : t.entries[size_t(k - 1)]) ++found[{e.key, e.record}];
      for (size_t i = 0; i < records.size(); ++i) {
        std::string text = wildcat::UserKey(records[i], k, caseMap_);
        if (text.empty()) continue;
        auto it = found.find({text, t.liveSlots[i]});
        if (it == found.end()) {
          Violation("ALLUSERS: key " + Num(k) + ": record " + Num(t.liveSlots[i]) + " (user " +
                    Num(records[i].UserId()) + ") has no entry \"" + ShowBytes(text) + "\"");
          continue;
        }
        if (it->second > 1)
          Violation("ALLUSERS: key " + Num(k) + ": record " + Num(t.liveSlots[i]) + " is named " +
                    Num(it->second) + " times by \"" + ShowBytes(text) + "\"");
        found.erase(it);
      }
      for (const auto& [entry, count] : found)
        Violation("ALLUSERS: key " + Num(k) + ": entry (\"" + ShowBytes(entry.first) + "\", record " +
                  Num(entry.second) + ") is no live user's key text");
    }
  }

  // ---- USERCONF.DAT: header, every user's directory and group records; collects ListHeads.
  void CheckUserConf() {
    CheckedFile file(host_, config_.makeWild.UserFilesDir() + wildcat::kUserConfFileName);
    UserConfLayout layout;
    if (!CheckUserConfHead(file, &layout)) return;
    std::vector<Span> spans;
    for (size_t ui = 0; ui < users_.size(); ++ui)
      if (users_[ui].confPosition > 0) CheckDirectory(file, layout, ui, spans);
    CheckOverlaps(spans, kUserConfPrefix, r_.violations);
    NoteLooseBytes(file, spans);
  }

  // The file as a whole: present when a user names a record in it, its conference count the
  // configuration's, and conferences to lay out. False (headsKnown_ cleared where the heads
  // cannot be read) when the users' records are not checked.
  bool CheckUserConfHead(CheckedFile& file, UserConfLayout* layout) {
    const std::string prefix = kUserConfPrefix;
    const uint16_t n = config_.makeWild.ConferenceCount();
    auto withPosition = [&] {
      return std::count_if(users_.begin(), users_.end(), [](const User& u) { return u.confPosition > 0; });
    };
    if (!file.Open()) {
      if (int64_t k = withPosition(); k > 0) {
        const User& first = *std::find_if(users_.begin(), users_.end(), [](const User& u) { return u.confPosition > 0; });
        Violation(prefix + "missing, but " + Num(k) + (k == 1 ? " user has" : " users have") +
                  " a UserConfPosition (the first: " + UserText(first) + ", " + Num(first.confPosition) + ")");
        headsKnown_ = false;
      }
      return false;
    }
    if (file.size() < 2) {
      Violation(prefix + Num(file.size()) + " bytes, shorter than its 2-byte conference count");
      headsKnown_ = false;
      return false;
    }
    uint8_t head[2];
    file.Read(0, head, 2);
    const uint16_t laidOut = GetU16(head);
    if (laidOut != n) {
      Violation(prefix + "laid out for " + Num(laidOut) + " conferences, the configuration has " + Num(n));
      headsKnown_ = false;
      return false;
    }
    if (!usersKnown_) {
      headsKnown_ = false;
      return false;
    }
    *layout = wildcat::UserConfLayoutFor(n);
    if (layout->groupCount == 0) {
      if (withPosition() > 0) Violation(prefix + "users have records, but no conference is configured");
      headsKnown_ = false;
      return false;
    }
    return true;
  }

  // A user's directory at the UserConfPosition: whole in the file, RecordSize D and
  // RecordType 0; then every group record it names.
  void CheckDirectory(CheckedFile& file, const UserConfLayout& layout, size_t ui, std::vector<Span>& spans) {
    const User& u = users_[ui];
    const uint16_t n = config_.makeWild.ConferenceCount();
    const std::string who = kUserConfPrefix + UserText(u) + ": ";
    if (u.confPosition < 2 || !file.Holds(u.confPosition, layout.directorySize)) {
      Violation(who + "UserConfPosition " + Num(u.confPosition) + ", but a directory of " + Num(layout.directorySize) +
                " bytes does not fit there in the file of " + Num(file.size()) + " bytes");
      HeadsUnknown(u.id, 0, n);
      return;
    }
    std::vector<uint8_t> directory(layout.directorySize);
    file.Read(u.confPosition, directory.data(), directory.size());
    spans.push_back({u.confPosition, layout.directorySize, "the directory of " + UserText(u)});
    const uint16_t size = GetU16(directory.data());
    const uint8_t type = directory[2];
    if (size != layout.directorySize || type != kDirectoryType) {
      Violation(who + "the directory at " + Num(u.confPosition) + " has RecordSize " + Num(size) + " and RecordType " +
                Num(type) + ", not " + Num(layout.directorySize) + " and " + Num(kDirectoryType));
      HeadsUnknown(u.id, 0, n);
      return;
    }
    for (uint16_t g = 0; g < layout.groupCount; ++g) {
      const int32_t at = GetI32(directory.data() + kDirectoryGroupPositions + 4u * g);
      if (at <= 0) continue;
      CheckGroup(file, layout, ui, g, at, who, spans);
    }
  }

  // Bytes that no user's record covers (spans sorted by offset): records made by a run that
  // stopped before a user record or a directory named them. Nobody reads them; the next need
  // makes records anew.
  void NoteLooseBytes(const CheckedFile& file, const std::vector<Span>& spans) {
    int64_t covered = 0, reach = 2;
    for (const Span& sp : spans) {
      const int64_t from = std::max(sp.offset, reach), to = sp.offset + sp.length;
      if (to > from) covered += to - from;
      reach = std::max(reach, to);
    }
    if (const int64_t loose = file.size() - 2 - covered; loose > 0)
      Note(kUserConfPrefix + Num(loose) + (loose == 1 ? " byte holds" : " bytes hold") +
           " no record of a user (records left by a run that stopped before naming them; harmless)");
  }

  void CheckGroup(CheckedFile& file, const UserConfLayout& layout, size_t ui, uint16_t g, int32_t at,
                  const std::string& who, std::vector<Span>& spans) {
    const User& u = users_[ui];
    const std::string where = who + "group " + Num(g) + " at " + Num(at) + ": ";
    const uint32_t firstConference = uint32_t(g) * layout.perGroup;
    const uint32_t endConference = std::min<uint32_t>(firstConference + layout.perGroup, uint32_t(heads_.size()));
    if (at < 2 || !file.Holds(at, layout.groupSize)) {
      Violation(where + "a record of " + Num(layout.groupSize) + " bytes does not fit there in the file of " +
                Num(file.size()) + " bytes");
      HeadsUnknown(u.id, firstConference, endConference);
      return;
    }
    UserConfGroup group;
    group.bytes.resize(layout.groupSize);
    file.Read(at, group.bytes.data(), group.bytes.size());
    spans.push_back({at, layout.groupSize, "group " + Num(g) + " of " + UserText(u)});
    bool whole = true;
    if (group.RecordSize() != layout.groupSize || group.RecordType() != kGroupType) {
      Violation(where + "RecordSize " + Num(group.RecordSize()) + " and RecordType " + Num(group.RecordType()) + ", not " +
                Num(layout.groupSize) + " and " + Num(kGroupType));
      whole = false;
    }
    if (group.Group() != int16_t(g)) {
      Violation(where + "the record holds group " + Num(group.Group()));
      whole = false;
    }
    if (group.UserId() != u.id) {
      Violation(where + "the record belongs to UserId " + Num(group.UserId()));
      whole = false;
    }
    if (group.Position() != at) Violation(where + "the record's Position is " + Num(group.Position()));
    if (!whole) {
      HeadsUnknown(u.id, firstConference, endConference);
      return;
    }
    for (uint32_t c = firstConference; c < endConference; ++c)
      if (uint16_t h = group.ListHead(uint16_t(c - firstConference)); h != 0) heads_[c].push_back({ui, h});
  }

  // The user's ListHeads for conferences [first, end) cannot be read: the user's linked
  // messages there are checked link by link only.
  void HeadsUnknown(int32_t userId, uint32_t first, uint32_t end) {
    for (uint32_t c = first; c < end; ++c) headUnknown_[c].insert(userId);
  }

  // ---- One conference: its message base, then its rings.
  void CheckConference(uint16_t c) {
    const std::string conf = "conference " + Num(c) + ": ";
    if (c >= config_.conferences.size()) {
      Violation(conf + "CONFDESC.DAT holds no description of it");
      return;
    }
    RequireDirectory(host_, config_.conferences[c].MessageDir(), "conference " + Num(c) + ": the message directory");
    const std::string base = wildcat::MessageBaseName(config_.conferences[c].MessageDir(), c);
    CheckedFile index(host_, base + ".IX");
    CheckedFile data(host_, base + ".DAT");
    const bool haveIndex = index.Open();
    const bool haveData = data.Open();
    if (!haveIndex) {
      CheckBaseWithoutIndex(c, index, data, haveData);
      return;
    }
    ++r_.bases;
    MessageIndex mi;
    if (!CheckIndexHead(conf + index.leaf() + ": ", index, &mi)) return;
    if (mi.entries > 0 && !haveData) {
      Violation(conf + data.leaf() + ": does not exist, but the index holds " + Num(mi.entries) +
                (mi.entries == 1 ? " entry" : " entries"));
      return;
    }
    ConferenceMessages found = CheckMessages(conf, index, data, mi);
    if (haveData && data.size() > found.dataEnd)
      Note(conf + data.leaf() + ": " + Num(data.size() - found.dataEnd) + " bytes after the last message");
    r_.messages += mi.entries;
    CheckRings(c, found);
  }

  // No index: a data file with bytes, and every ListHead in the conference, name messages no
  // index lists.
  void CheckBaseWithoutIndex(uint16_t c, const CheckedFile& index, const CheckedFile& data, bool haveData) {
    const std::string conf = "conference " + Num(c) + ": ";
    if (haveData && data.size() > 0)
      Violation(conf + data.leaf() + " holds " + Num(data.size()) + " bytes, but " + index.leaf() + " does not exist");
    for (const auto& [ui, h] : heads_[c])
      Violation(conf + "ListHead " + Num(h) + " of " + UserText(users_[ui]) + " names a message, but " + index.leaf() +
                " does not exist");
  }

  // MSGn.IX read whole: its header and how many entries follow it.
  struct MessageIndex {
    std::vector<uint8_t> raw;
    MessageIndexHeader header;
    int64_t entries = 0;
  };

  // The index as a whole: whole 6-byte units, no more entries than numbers, RecordSize 6 and
  // MessageCount the number of entries. False when the base cannot be read further.
  bool CheckIndexHead(const std::string& ix, CheckedFile& index, MessageIndex* mi) {
    if (index.size() < wildcat::kIndexRecordSize) {
      Violation(ix + Num(index.size()) + " bytes, shorter than its 6-byte header");
      return false;
    }
    if (index.size() % wildcat::kIndexRecordSize != 0)
      Violation(ix + Num(index.size()) + " bytes, not a whole number of 6-byte units");
    int64_t entries = index.size() / wildcat::kIndexRecordSize - 1;
    if (entries > kMaxEntries) {
      Violation(ix + Num(entries) + " entries, more than there are message numbers (" + Num(kMaxEntries) + ")");
      entries = kMaxEntries + 1;  // the extra one shows the order rule broken too
    }
    mi->entries = entries;
    mi->raw.resize(size_t(entries + 1) * wildcat::kIndexRecordSize);
    index.Read(0, mi->raw.data(), mi->raw.size());
    mi->header = wildcat::GetIndexHeader(mi->raw.data());
    if (mi->header.recordSize != wildcat::kIndexRecordSize) {
      Violation(ix + "RecordSize " + Num(mi->header.recordSize) + ", not 6 (the base cannot be used)");
      return false;
    }
    if (mi->header.messageCount != entries)
      Violation(ix + "MessageCount " + Num(mi->header.messageCount) + ", the index holds " + Num(entries) +
                (entries == 1 ? " entry" : " entries"));
    return true;
  }

  // Every entry and the message it names, then what the entries make together: the next
  // number above them all, and no two messages sharing bytes.
  ConferenceMessages CheckMessages(const std::string& conf, const CheckedFile& index, CheckedFile& data,
                                   const MessageIndex& mi) {
    const std::string ix = conf + index.leaf() + ": ";
    const std::string dat = conf + data.leaf() + ": ";
    ConferenceMessages found;
    found.messages.reserve(size_t(mi.entries));
    std::vector<Span> spans;
    uint16_t highest = 0;
    for (int64_t k = 1; k <= mi.entries; ++k) {
      const MessageIndexEntry e = wildcat::GetIndexEntry(mi.raw.data() + k * wildcat::kIndexRecordSize);
      const std::string at = ix + "entry " + Num(k) + " (message " + Num(e.messageNumber) + "): ";
      if (e.messageNumber == 0 || e.messageNumber > kLastNumber)
        Violation(at + "number outside 1.." + Num(kLastNumber));
      if (k > 1 && e.messageNumber <= highest)
        Violation(at + "does not follow message " + Num(highest) + " of an earlier entry (entries must ascend)");
      highest = std::max(highest, e.messageNumber);
      found.messages.push_back(CheckMessage(at, dat, e, data, spans, &found.dataEnd));
    }
    if (mi.header.nextMessageNumber == 0)
      Violation(ix + "NextMessageNumber 0");
    else if (mi.entries > 0 && mi.header.nextMessageNumber <= highest)
      Violation(ix + "NextMessageNumber " + Num(mi.header.nextMessageNumber) + " is not above message " + Num(highest));
    CheckOverlaps(spans, dat, r_.violations);
    found.MapNumbers(highest);
    return found;
  }

  // The message an index entry names: its header whole inside MSGn.DAT, with the magic and
  // the entry's number, and its text whole after it (then its bytes go to spans).
  Message CheckMessage(const std::string& at, const std::string& dat, const MessageIndexEntry& e, CheckedFile& data,
                       std::vector<Span>& spans, int64_t* dataEnd) {
    Message m;
    m.number = e.messageNumber;
    if (!data.Holds(e.headerOffset, int64_t(wildcat::kMessageHeaderSize))) {
      Violation(at + "HeaderOffset " + Num(e.headerOffset) + ", but a header of 348 bytes does not fit there in " +
                data.leaf() + " of " + Num(data.size()) + " bytes");
      return m;
    }
    MessageHeader h;
    data.Read(e.headerOffset, h.data(), h.bytes.size());
    const std::string msg = dat + "message " + Num(e.messageNumber) + " at " + Num(e.headerOffset) + ": ";
    bool usable = true;
    if (h.HeaderMagic() != wildcat::kHeaderMagic) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", uint32_t(h.HeaderMagic()));
      Violation(msg + "HeaderMagic " + hex + ", not 0x001A1A1B");
      usable = false;
    }
    if (h.MessageNumber() != e.messageNumber) {
      Violation(msg + "the header holds number " + Num(h.MessageNumber()) + ", its index entry " +
                Num(e.messageNumber));
      usable = false;
    }
    const int64_t length = int64_t(wildcat::kMessageHeaderSize) + h.TextLength();
    if (!data.Holds(e.headerOffset, length)) {
      Violation(msg + "its text of " + Num(h.TextLength()) + " bytes runs past the end of " + data.leaf() + " (" +
                Num(data.size()) + " bytes)");
    } else {
      spans.push_back({e.headerOffset, length, "message " + Num(e.messageNumber)});
      *dataEnd = std::max(*dataEnd, e.headerOffset + length);
    }
    m.usable = usable;
    m.toUserId = h.ToUserId();
    m.prev = h.PrevToUser();
    m.next = h.NextToUser();
    return m;
  }

  // ---- The rings of one conference: every link from both its ends, then (when the users
  // and their ListHeads are known) every ring from its head, then every linked message in
  // the ring of its addressee.
  void CheckRings(uint16_t c, const ConferenceMessages& found) {
    const std::string conf = "conference " + Num(c) + ": ";
    for (const Message& m : found.messages) {
      if (!m.usable || !m.Linked()) continue;
      CheckLinks(conf + "message " + Num(m.number) + ": ", m, found);
    }
    if (!usersKnown_ || !headsKnown_) return;
    std::vector<uint8_t> inRing(found.byNumber.size(), 0);  // only numbers the index holds get in
    std::unordered_map<int32_t, uint16_t> headOf;          // user id -> ListHead in this conference
    for (const auto& [ui, h] : heads_[c]) {
      headOf[users_[ui].id] = h;
      ++r_.rings;
      CheckRingOfHead(c, users_[ui], h, found, inRing);
    }
    CheckLinkedMessagesInRings(c, found, inRing, headOf);
  }

  // A linked message is addressed to a user, and links both ways to messages of the same
  // addressee that link back.
  void CheckLinks(const std::string& at, const Message& m, const ConferenceMessages& found) {
    if (m.toUserId <= 0)
      Violation(at + "addressed to " + AddresseeText(m.toUserId) + " but linked (PrevToUser " + Num(m.prev) +
                ", NextToUser " + Num(m.next) + ")");
    if (m.prev == 0 || m.next == 0)
      Violation(at + "linked one way only (PrevToUser " + Num(m.prev) + ", NextToUser " + Num(m.next) + ")");
    if (m.next != 0) CheckLink(at, m, "NextToUser", m.next, found.Find(m.next), "PrevToUser", &Message::prev);
    if (m.prev != 0) CheckLink(at, m, "PrevToUser", m.prev, found.Find(m.prev), "NextToUser", &Message::next);
  }

  // One link of m (`name`, naming `target`): a message of the conference, to the same
  // addressee, whose link back (`backName`) names m.
  void CheckLink(const std::string& at, const Message& m, const char* name, uint16_t link, const Message* target,
                 const char* backName, uint16_t Message::*back) {
    const std::string linkText = at + name + " " + Num(link);
    if (!target)
      Violation(linkText + " names no message of the conference");
    else if (target->usable && target->toUserId != m.toUserId)
      Violation(linkText + " is a message to " + AddresseeText(target->toUserId) + ", not to " +
                AddresseeText(m.toUserId));
    else if (target->usable && target->*back != m.number)
      Violation(linkText + ", but message " + Num(link) + " has " + backName + " " + Num(target->*back));
  }

  // A user's ListHead names a message to that user, and following NextToUser from it
  // returns to it. The messages passed are marked in inRing. A head that names no message of
  // the user is one violation; the user's linked messages are then checked link by link only.
  void CheckRingOfHead(uint16_t c, const User& u, uint16_t h, const ConferenceMessages& found,
                       std::vector<uint8_t>& inRing) {
    const std::string who = "conference " + Num(c) + ": ListHead " + Num(h) + " of " + UserText(u) + ": ";
    std::unordered_set<int32_t>& unknownHead = headUnknown_[c];
    const Message* head = found.Find(h);
    if (!head) {
      Violation(who + "names no message of the conference");
      unknownHead.insert(u.id);
      return;
    }
    if (!head->usable) {
      unknownHead.insert(u.id);
      return;
    }
    if (head->toUserId != u.id) {
      Violation(who + "names a message to " + AddresseeText(head->toUserId));
      unknownHead.insert(u.id);
      return;
    }
    // Follow NextToUser; broken links were named with the links (a link back that does not
    // match is followed on), a loop that misses the head is named here.
    const Message* cur = head;
    inRing[h] = 1;
    bool closed = false, looped = false;
    for (size_t steps = 0; steps <= found.messages.size(); ++steps) {
      const Message* n = cur->next ? found.Find(cur->next) : nullptr;
      if (!n || !n->usable || n->toUserId != u.id) break;
      if (n->number == h) {
        closed = true;
        break;
      }
      if (inRing[n->number]) {
        Violation(who + "the ring runs into a loop at message " + Num(n->number) + " and never returns to the head");
        looped = true;
        break;
      }
      inRing[n->number] = 1;
      cur = n;
    }
    // An add follows the head's links to find where the ring ends: a head that leads nowhere
    // (no links at all, or a NextToUser that names no message of the user) is a damaged
    // ring. A break further on is named by the link checks.
    if (!closed && !looped && cur == head)
      Violation(who + "message " + Num(h) + " is not in a closed ring (NextToUser " + Num(head->next) +
                ", PrevToUser " + Num(head->prev) + "; the ring breaks off after message " + Num(cur->number) + ")");
  }

  // Every linked message belongs to the ring of its addressee (a user ALLUSERS does not hold
  // is a note, counted per user id).
  void CheckLinkedMessagesInRings(uint16_t c, const ConferenceMessages& found, const std::vector<uint8_t>& inRing,
                                  const std::unordered_map<int32_t, uint16_t>& headOf) {
    const std::string conf = "conference " + Num(c) + ": ";
    const std::unordered_set<int32_t>& unknownHead = headUnknown_[c];
    std::map<int32_t, int64_t> unknown;  // user id -> linked messages of a user ALLUSERS does not hold
    for (const Message& m : found.messages) {
      if (!m.usable || !m.Linked() || m.toUserId <= 0 || inRing[m.number] || unknownHead.count(m.toUserId)) continue;
      if (!userById_.count(m.toUserId)) {
        ++unknown[m.toUserId];
        continue;
      }
      const User& u = users_[userById_[m.toUserId]];
      auto it = headOf.find(u.id);
      if (it == headOf.end())
        Violation(conf + "message " + Num(m.number) + " is linked, but " + UserText(u) +
                  " has no ListHead in the conference");
      else
        Violation(conf + "message " + Num(m.number) + " to " + UserText(u) + " is linked but not in the ring of ListHead " +
                  Num(it->second));
    }
    for (const auto& [id, count] : unknown)
      Note(conf + Num(count) + " linked " + (count == 1 ? "message" : "messages") + " to user id " + Num(id) +
           ", which ALLUSERS does not hold");
  }

  Host& host_;
  HomeCheck& r_;
  const CaseMap& caseMap_;
  HomeConfig config_;
  std::string error_;
  std::vector<User> users_;
  std::unordered_map<int32_t, size_t> userById_;
  bool usersKnown_ = true;
  bool headsKnown_ = true;
  // Per conference: (index into users_, ListHead) of every user with a ring head there.
  std::vector<std::vector<std::pair<size_t, uint16_t>>> heads_;
  // Per conference: the users whose ListHead there could not be read or is damaged.
  std::vector<std::unordered_set<int32_t>> headUnknown_;
};

}  // namespace

std::string HomeDirectory(const std::string& home) {
  // A home written with "\\" alone goes on with "\\"; any other with "/".
  const bool dosForm = home.find('\\') != std::string::npos && home.find('/') == std::string::npos;
  return WithSeparator(home, dosForm ? '\\' : '/');
}

bool ReadMakeWild(Host& host, const std::string& home, system::MakeWildConfig* makeWild, std::string* error) {
  const std::string path = HomeDirectory(home) + "MAKEWILD.DAT";
  system::ScopedHandle h(host);
  int e = host.Open(path, Access::kReadOnly, h.Out());
  if (e == kDosOk) e = system::ReadAt(host, h.Get(), 0, makeWild->bytes.data(), makeWild->bytes.size());
  if (e == kDosOk) return true;
  *error = path + ": " + (e == kDosShortRead ? "too short for a main configuration record" : ErrorText(e));
  return false;
}

bool ReadHomeConfig(Host& host, const std::string& home, HomeConfig* config, std::string* error) {
  config->homeDir = HomeDirectory(home);
  config->conferences.clear();
  if (!ReadMakeWild(host, home, &config->makeWild, error)) return false;
  const uint16_t n = config->makeWild.ConferenceCount();
  if (n == 0) return true;
  const std::string confDesc = config->homeDir + "CONFDESC.DAT";
  system::ScopedHandle h(host);
  int e = host.Open(confDesc, Access::kReadOnly, h.Out());
  if (e != kDosOk) {
    *error = confDesc + ": " + ErrorText(e);
    return false;
  }
  const uint16_t stride = system::ConfDescStride(config->makeWild.ConfDescBitCount());
  const int64_t size = system::FileSize(host, h.Get());
  for (uint16_t c = 0; c < n && int64_t(c + 1) * stride <= size; ++c) {
    system::ConferenceDesc d;
    e = system::ReadAt(host, h.Get(), int64_t(c) * stride, d.bytes.data(), d.bytes.size());
    if (e != kDosOk) {
      *error = confDesc + ": conference " + Num(c) + ": " + ErrorText(e);
      return false;
    }
    config->conferences.push_back(d);
  }
  return true;
}

std::string HomeCheck::Summary() const {
  if (!ioError.empty()) return home + ": cannot be checked: " + ioError;
  std::string found = Num(conferences) + (conferences == 1 ? " conference, " : " conferences, ") + Num(bases) +
                      (bases == 1 ? " message base, " : " message bases, ") + Num(messages) +
                      (messages == 1 ? " message, " : " messages, ") + Num(users) + (users == 1 ? " user, " : " users, ") +
                      Num(rings) + (rings == 1 ? " ring" : " rings");
  if (!violations.empty())
    return home + ": " + Num(int64_t(violations.size())) + (violations.size() == 1 ? " violation (" : " violations (") +
           found + ")";
  return home + ": sound: " + found;
}

HomeCheck CheckHome(Host& host, const std::string& home, const CaseMap& caseMap) {
  HomeCheck r;
  r.home = home;
  try {
    HomeChecker(host, r, caseMap).Run(home);
  } catch (const IoFailure& f) {
    r.ioError = f.text;
  }
  return r;
}

namespace {

// The host directory a configured directory names, with links followed. A tail that does not
// exist is kept as written, so a missing directory is placed too; "" when nothing of it can
// be placed (an unmapped drive).
std::string PlacedDirectory(Host& host, std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  std::string missing;
  for (;;) {
    std::string real;
    if (host.RealPath(dir, &real) == kDosOk) return (real == "/" && !missing.empty() ? "" : real) + missing;
    const size_t cut = dir.find_last_of("/\\");
    if (cut == std::string::npos || dir.size() == 1) return {};
    missing = "/" + dir.substr(cut + 1) + missing;
    dir = cut == 0 ? dir.substr(0, 1) : dir.substr(0, cut);
  }
}

}  // namespace

std::string OutsideDirectories(Host& host, const std::string& home) {
  HomeConfig config;
  std::string error, realHome;
  if (!ReadHomeConfig(host, home, &config, &error) || host.RealPath(home, &realHome) != kDosOk) return {};
  // Each directory once, in the order the configuration names them, with what it holds.
  std::vector<std::pair<std::string, std::string>> named = {{config.makeWild.UserFilesDir(), "users"},
                                                            {config.makeWild.NodeInfoDir(), "NODEINFO.DAT"}};
  for (const system::ConferenceDesc& d : config.conferences) {
    named.push_back({d.MessageDir(), "messages"});
    named.push_back({d.AttachDir(), "attachments"});
  }
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> outside;  // placed -> (as named, holds)
  for (const auto& [dir, holds] : named) {
    if (dir.empty()) continue;
    const std::string placed = PlacedDirectory(host, dir);
    if (placed.empty() || placed == realHome || placed.rfind(realHome == "/" ? "/" : realHome + "/", 0) == 0) continue;
    auto [it, fresh] = outside.try_emplace(placed, dir, std::vector<std::string>{});
    if (fresh) order.push_back(placed);
    std::vector<std::string>& what = it->second.second;
    if (std::find(what.begin(), what.end(), holds) == what.end()) what.push_back(holds);
  }
  if (order.empty()) return {};
  std::string line = "outside " + home + ", checked where they are:";
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& [asNamed, holds] = outside[order[i]];
    line += std::string(i ? ", " : " ") + asNamed + " (";
    for (size_t k = 0; k < holds.size(); ++k) line += (k ? ", " : "") + holds[k];
    if (asNamed.size() >= 2 && asNamed[1] == ':') line += "; " + order[i];  // a DOS path: where it is
    line += ")";
  }
  return line;
}

int RunHomeCheck(Host& host, const std::string& home, const CaseMap& caseMap, std::string* out, std::string* err) {
  // A home's configuration holds absolute directories: in a copied home they are the
  // original's, so the check would judge the original. Said first, before the findings.
  if (std::string outside = OutsideDirectories(host, home); !outside.empty()) *out += outside + "\n";
  HomeCheck r = CheckHome(host, home, caseMap);
  return ReportCheck(r.violations, r.notes, !r.ioError.empty(), r.Summary(), out, err);
}

}  // namespace bx::tools
