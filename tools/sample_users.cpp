// Building the users table (ALLUSERS) of a sample home from a users file or from generated
// users, through the engine, exactly as the BBS's users database changes it.
//
// Users file (read as the program reads a text file: code page 437 bytes, or UTF-8 converted
// to code page 437, by BULLETIX_CHARSET): one operation per line, fields separated by TAB; empty lines and lines starting with "#" are ignored; a CR before the LF
// is dropped.
//   name TAB user-id TAB security-level [TAB alias [TAB tag]]   adds a user
//   - TAB user-id                                               deletes one
// user-id is a decimal 32-bit signed number (-2147483648 to 2147483647). A new record is all zero bytes except
// Name, UserId, SecLevelName, Alias and Tag (cut to 25, -, 10, 25 and 10 characters).
//
// The whole file is checked before anything changes (bad lines, a user id or upper-cased
// alias used twice, counting the users already in the table and the deletes before the
// line, deleting an unknown id); every fault is reported as FILE:LINE: message and nothing
// is written. Operations then run in file order:
//   add     RecordAdd, then KeyAdd for keys 1 to 6 in order (empty key texts skipped)
//   delete  KeyFind on key 5, RecordRead, KeyRemove for keys 1 to 6 in order (empty texts
//           skipped), RecordDelete
// On a network (NetworkKind not 0) every add and delete runs between IsamTableLock and
// IsamTableUnlock and is checked again under the lock, since other processes may have
// changed the table since it was read: a user whose id or alias is taken by then is
// reported and skipped. The table is reached through the users database wrapper
// (wildcat/keyedtable.h): its nested lock, and its busy retries (at most 50, pausing 500 to
// 999 ms), exactly as the program's own users database.
//
// Generated users (--generate N) follow the file's operations: ids from one past the highest
// id used, names, levels, aliases and tags drawn by a seeded generator of our own, so that a
// seed always yields the same users and the same files.
//
// A journaled table survives a run that is killed: the next open undoes the operation in
// flight. The user being added or deleted at that moment may then hold only some of its
// keys (each engine call is one undo unit); the table's structure stays sound.
#include "tools/sample_users.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "system/config_charset.h"
#include "system/runcontext.h"
#include "tools/inspect.h"
#include "wildcat/users.h"
#include "wildcat/usersdb.h"

namespace bx::tools {

namespace {

using isam::Engine;
using wildcat::UserKey;
using wildcat::UserRecord;

constexpr int32_t kBufferMemory = 0x40000000;

struct UserOp {
  bool add = true;
  int line = 0;  // 0 for a generated user
  int32_t id = 0;
  UserRecord user;  // for an add
};

// Where an operation came from, for messages.
std::string Origin(const std::string& file, const UserOp& op) {
  if (op.line > 0) return file + ":" + std::to_string(op.line);
  return "generated user " + std::to_string(op.id);
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool ParseId(std::string_view text, int32_t* id) {
  // A user id is any 32-bit signed number: the key encodings order negative ids before
  // positive ones, so a users file may well hold them.
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v < -2147483648LL || v > 2147483647) return false;
  *id = int32_t(v);
  return true;
}

UserRecord NewUser(std::string_view name, int32_t id, std::string_view level,
                   std::string_view alias, std::string_view tag) {
  UserRecord u;  // all zero
  u.SetName(name);
  u.SetUserId(id);
  u.SetSecLevelName(level);
  u.SetAlias(alias);
  u.SetTag(tag);
  return u;
}

// Parses the users file into operations; syntax faults go to `problems`.
// A fault of the users file: its line and the whole message.
struct Problem {
  int line;
  std::string message;
};

void ParseUsersFile(const std::string& file, std::string_view bytes, std::vector<UserOp>* ops,
                    std::vector<Problem>* problems) {
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    std::string_view line =
        bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? bytes.size() : end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string where = file + ":" + std::to_string(lineNumber) + ": ";
    std::vector<std::string_view> f = SplitTabs(line);
    UserOp op;
    op.line = lineNumber;
    if (f[0] == "-") {
      op.add = false;
      if (f.size() != 2) {
        problems->push_back({lineNumber, where + "a delete line is \"- TAB user-id\""});
        continue;
      }
      if (!ParseId(f[1], &op.id)) {
        problems->push_back({lineNumber, where + "user id \"" + ShowBytes(f[1]) +
                                             "\" is not a 32-bit signed number"});
        continue;
      }
      ops->push_back(op);
      continue;
    }
    if (f.size() < 3 || f.size() > 5) {
      problems->push_back(
          {lineNumber, where +
                           "expected name TAB user-id TAB security-level [TAB alias "
                           "[TAB tag]], found " +
                           std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields")});
      continue;
    }
    // An empty name or security level is a user all the same: the keys built from them are
    // then empty (and skipped) or padding only, as the BBS would store them.
    if (!ParseId(f[1], &op.id)) {
      problems->push_back({lineNumber, where + "user id \"" + ShowBytes(f[1]) +
                                           "\" is not a 32-bit signed number"});
      continue;
    }
    op.user = NewUser(f[0], op.id, f[2], f.size() > 3 ? f[3] : std::string_view(),
                      f.size() > 4 ? f[4] : std::string_view());
    ops->push_back(op);
  }
}

// ---- Generated users.

// A small deterministic generator (splitmix64), so that a seed always gives the same users.
struct SeededRandom {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t bound) { return bound ? uint32_t(Next() % bound) : 0; }
};

// Names in code page 437: \x81 u-umlaut, \x82 e-acute, \x84 a-umlaut, \x87 c-cedilla,
// \x89 e-diaeresis, \x8F A-ring, \x94 o-umlaut, \xA0 a-acute, \xA1 i-acute, \xA2 o-acute,
// \xA3 u-acute, \xA4 n-tilde.
// clang-format off
const char* const kFirstNames[] = {
    "James", "John", "Robert", "Michael", "William", "David", "Richard", "Joseph", "Thomas",
    "Charles", "Christopher", "Daniel", "Matthew", "Anthony", "Mark", "Donald", "Steven", "Paul",
    "Andrew", "Joshua", "Kenneth", "Kevin", "Brian", "George", "Timothy", "Ronald", "Edward",
    "Jason", "Jeffrey", "Ryan", "Jacob", "Gary", "Nicholas", "Eric", "Jonathan", "Stephen", "Larry",
    "Justin", "Scott", "Brandon", "Benjamin", "Samuel", "Gregory", "Alexander", "Frank", "Patrick",
    "Raymond", "Jack", "Dennis", "Jerry", "Tyler", "Aaron", "Jose", "Adam", "Nathan", "Henry",
    "Douglas", "Zachary", "Peter", "Kyle", "Walter", "Ethan", "Jeremy", "Harold", "Keith",
    "Christian", "Roger", "Noah", "Gerald", "Carl", "Terry", "Sean", "Austin", "Arthur", "Lawrence",
    "Jesse", "Dylan", "Bryan", "Joe", "Jordan", "Billy", "Bruce", "Albert", "Willie", "Gabriel",
    "Logan", "Alan", "Juan", "Wayne", "Roy", "Ralph", "Randy", "Eugene", "Vincent", "Russell",
    "Elijah", "Louis", "Bobby", "Philip", "Johnny", "Mary", "Patricia", "Jennifer", "Linda",
    "Elizabeth", "Barbara", "Susan", "Jessica", "Sarah", "Karen", "Lisa", "Nancy", "Betty",
    "Margaret", "Sandra", "Ashley", "Kimberly", "Emily", "Donna", "Michelle", "Carol", "Amanda",
    "Dorothy", "Melissa", "Deborah", "Stephanie", "Rebecca", "Sharon", "Laura", "Cynthia",
    "Kathleen", "Amy", "Angela", "Shirley", "Anna", "Brenda", "Pamela", "Emma", "Nicole", "Helen",
    "Samantha", "Katherine", "Christine", "Debra", "Rachel", "Carolyn", "Janet", "Catherine",
    "Maria", "Heather", "Diane", "Ruth", "Julie", "Olivia", "Joyce", "Virginia", "Victoria",
    "Kelly", "Lauren", "Christina", "Joan", "Evelyn", "Judith", "Megan", "Andrea", "Cheryl",
    "Hannah", "Jacqueline", "Martha", "Gloria", "Teresa", "Ann", "Sara", "Madison", "Frances",
    "Kathryn", "Janice", "Jean", "Abigail", "Alice", "Judy", "Sophia", "Grace", "Denise", "Amber",
    "Doris", "Marilyn", "Danielle", "Beverly", "Isabella", "Theresa", "Diana", "Natalie",
    "Brittany", "Charlotte", "Marie", "Kayla", "Alexis", "Lori", "Hans", "Klaus", "Ingrid", "Sven",
    "Lars", "Pierre", "Fran\x87ois", "Ren\x82" "e", "Jos\x82", "J\x81rgen", "Bj\x94rn", "\x8F" "sa",
    "Zo\x89", "Chlo\x82", "In\x82s", "Ra\x81l", "Mar\xA1" "a", "Sim\xA2n", "Jes\xA3s",
    "Ana\x8F" "s", "Dieter", "Ute", "Ole", "Karin", "Giuseppe", "Luca", "Francesca", "Giovanni",
    "Sofia", "Mateo", "Camila", "Yuki", "Kenji", "Priya", "Arjun", "Wei", "Mei", "Ivan", "Olga",
    "Dmitri", "Natasha", "Sean", "Siobhan", "Aoife", "Connor", "Fiona", "Hamish", "Morag", "Dafydd",
    "Bronwen"};
// clang-format on

// clang-format off
const char* const kLastNames[] = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis", "Rodriguez",
    "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson", "Thomas", "Taylor", "Moore",
    "Jackson", "Martin", "Lee", "Perez", "Thompson", "White", "Harris", "Sanchez", "Clark",
    "Ramirez", "Lewis", "Robinson", "Walker", "Young", "Allen", "King", "Wright", "Scott", "Torres",
    "Nguyen", "Hill", "Flores", "Green", "Adams", "Nelson", "Baker", "Hall", "Rivera", "Campbell",
    "Mitchell", "Carter", "Roberts", "Gomez", "Phillips", "Evans", "Turner", "Diaz", "Parker",
    "Cruz", "Edwards", "Collins", "Reyes", "Stewart", "Morris", "Morales", "Murphy", "Cook",
    "Rogers", "Gutierrez", "Ortiz", "Morgan", "Cooper", "Peterson", "Bailey", "Reed", "Kelly",
    "Howard", "Ramos", "Kim", "Cox", "Ward", "Richardson", "Watson", "Brooks", "Chavez", "Wood",
    "James", "Bennett", "Gray", "Mendoza", "Ruiz", "Hughes", "Price", "Alvarez", "Castillo",
    "Sanders", "Patel", "Myers", "Long", "Ross", "Foster", "Jimenez", "Powell", "Jenkins", "Perry",
    "Russell", "Sullivan", "Bell", "Coleman", "Butler", "Henderson", "Barnes", "Gonzales", "Fisher",
    "Vasquez", "Simmons", "Romero", "Jordan", "Patterson", "Alexander", "Hamilton", "Graham",
    "Reynolds", "Griffin", "Wallace", "Moreno", "West", "Cole", "Hayes", "Bryant", "Herrera",
    "Gibson", "Ellis", "Tran", "Medina", "Aguilar", "Stevens", "Murray", "Ford", "Castro",
    "Marshall", "Owens", "Harrison", "Fernandez", "McDonald", "Woods", "Washington", "Kennedy",
    "Wells", "Vargas", "Henry", "Chen", "Freeman", "Webb", "Tucker", "Guzman", "Burns", "Crawford",
    "Olson", "Simpson", "Porter", "Hunter", "Gordon", "Mendez", "Silva", "Shaw", "Snyder", "Mason",
    "Dixon", "Munoz", "Hunt", "Hicks", "Holmes", "Palmer", "Wagner", "Black", "Robertson", "Boyd",
    "Rose", "Stone", "Salazar", "Fox", "Warren", "Mills", "Meyer", "Rice", "Schmidt", "Garza",
    "Daniels", "Ferguson", "Nichols", "Stephens", "Soto", "Weaver", "Ryan", "Gardner", "Payne",
    "Grant", "Dunn", "Kelley", "Spencer", "Hawkins", "Arnold", "Pierce", "Vazquez", "Hansen",
    "Peters", "Santos", "Hart", "Bradley", "Knight", "Elliott", "Cunningham", "Duncan", "Armstrong",
    "Hudson", "Carroll", "Lane", "Riley", "Andrews", "Alvarado", "Ray", "Delgado", "Berry",
    "Perkins", "Hoffman", "Johnston", "Matthews", "Pena", "Richards", "Contreras", "Willis",
    "Carpenter", "Lawrence", "Sandoval", "M\x81ller", "Schr\x94" "der", "Wei\xE1", "Fischer",
    "Becker", "Sch\x84" "fer", "Kr\x81ger", "Dubois", "Lef\x8A" "vre", "Fran\x87" "ois",
    "Nu\xA4" "ez", "G\xA2mez", "Pe\xA4" "a", "Ib\xA0\xA4" "ez", "Garc\xA1" "a", "L\xA2pez",
    "\x8F" "berg", "Str\x94m", "Lindstr\x94m", "Nilsson", "Andersson", "Johansson", "Rossi",
    "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci", "O'Brien", "O'Connor",
    "MacLeod", "McKenzie", "Van Dyke", "De Vries", "Jansen", "Bakker", "Visser", "Smit", "Ivanov",
    "Petrov", "Sokolov", "Kowalski", "Nowak", "Wi\x82niewski", "Tanaka", "Suzuki", "Sato",
    "Yamamoto", "Singh", "Kumar", "Sharma", "Wang", "Li", "Zhang", "Liu", "Yang", "Huang", "Zhao",
    "Wu", "Zhou", "Xu", "Sun", "Ma", "Zhu", "Hu", "Guo", "Lin", "He", "Gao", "Luo", "Zheng",
    "Liang"};
// clang-format on

// clang-format off
const char* const kHandles[] = {
    "NightOwl", "ByteRider", "Modem", "Sysop", "Phreak", "Carrier", "BaudBoy", "Zmodem", "Ansi",
    "Pixel", "Shadow", "Ghost", "Falcon", "Viper", "Nova", "Orbit", "Echo", "Fido", "Hacker",
    "Wizard", "Druid", "Ranger", "Rogue", "Nomad", "Maverick", "Cipher", "Quasar", "Comet",
    "Static", "Vortex", "Ripper", "Dr.Dos", "Captain", "Lurker", "Packet", "Relay", "Hayes",
    "Kermit", "Xmodem", "Sparky"};
// clang-format on

// clang-format off
const char* const kTags[] = {
    "Beta", "Helper", "Donor", "CoSysop", "Moderator", "Artist", "Coder", "Guest"};
// clang-format on

struct Weighted {
  const char* level;
  uint32_t weight;
};
const Weighted kLevels[] = {{"NEW", 30}, {"NORMAL", 55}, {"VIP", 12}, {"SYSOP", 3}};

template <class T, size_t N>
constexpr uint32_t Count(const T (&)[N]) {
  return uint32_t(N);
}

// n users with ids from firstId on; aliases avoid the upper-cased aliases in `taken` (which
// grows with the ones handed out).
std::vector<UserOp> GenerateUsers(int32_t n, int32_t firstId, uint32_t seed,
                                  std::set<std::string>& taken, const CaseMap& caseMap) {
  SeededRandom rng{seed};
  std::vector<UserOp> ops;
  ops.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    int32_t id = firstId + i;
    std::string first = kFirstNames[rng.Below(Count(kFirstNames))];
    std::string middle;
    if (rng.Below(100) < 6) {  // a few carry a second first name or an initial
      if (rng.Below(2))
        middle = kFirstNames[rng.Below(Count(kFirstNames))];
      else
        middle = std::string(1, char('A' + rng.Below(26))) + ".";
    }
    std::string last = kLastNames[rng.Below(Count(kLastNames))];
    std::string name = first + " " + (middle.empty() ? "" : middle + " ") + last;
    if (name.size() > wildcat::user_field::kNameCapacity) name = first + " " + last;

    uint32_t pick = rng.Below(100);
    const char* level = kLevels[0].level;
    for (const Weighted& w : kLevels) {
      if (pick < w.weight) {
        level = w.level;
        break;
      }
      pick -= w.weight;
    }

    std::string alias;
    if (rng.Below(100) < 20) {
      std::string base = kHandles[rng.Below(Count(kHandles))];
      alias = base;
      if (rng.Below(10) < 7) alias += std::to_string(rng.Below(1000));
      if (taken.count(caseMap.Upper(alias))) alias = base + std::to_string(id);
      alias = Cut(alias, wildcat::user_field::kAliasCapacity);
      if (taken.count(caseMap.Upper(alias))) alias.clear();  // cannot happen for sane ids
      if (!alias.empty()) taken.insert(caseMap.Upper(alias));
    }
    std::string tag;
    if (rng.Below(100) < 5) tag = kTags[rng.Below(Count(kTags))];

    UserOp op;
    op.id = id;
    op.user = NewUser(name, id, level, alias, tag);
    ops.push_back(op);
  }
  return ops;
}

// ---- Applying the operations through the users database wrapper.

// What the wrapper's failure report throws: the text and the engine's status. The builder
// catches it where it can say which operation failed.
struct TableFailure {
  std::string text;
  int16_t status;
};

class UsersBuilder {
 public:
  UsersBuilder(Host& host, const HomeUsersConfig& config, const std::string& file, const CaseMap& caseMap)
      : host_(host),
        engine_(host),
        caseMap_(caseMap),
        table_(host, engine_,
               wildcat::UsersTableProfile(caseMap_, [](std::string_view text, int16_t status) {
                 throw TableFailure{std::string(text), status};
               })),
        config_(config),
        file_(file) {}
  ~UsersBuilder() { Finish(); }

  bool networked() const { return config_.networkKind != 0; }

  bool Start(bool create) {
    engine_.IsamStartup(isam::NetKind(config_.networkKind), kBufferMemory);
    if (!engine_.IsamSucceeded()) return Fail("starting the engine");
    started_ = true;
    if (create) {
      const wildcat::TableProfile& p = table_.profile;
      engine_.IsamTableCreate(config_.tableName, p.recordLength, p.keyCount, p.keySpecs);
      if (!engine_.IsamSucceeded()) return Fail("creating " + config_.tableName);
    } else if (!host_.FileExists(config_.tableName + ".DAT")) {
      std::cerr << "bulletix-sample: " << config_.tableName
                << ".DAT does not exist; build it first without --append\n";
      failed_ = true;
      return false;
    }
    wildcat::TableOpenOptions options;
    options.createWhenMissing = false;
    options.journaled = config_.userDbJournal == 2;
    options.networked = networked();
    if (!Guarded("opening " + config_.tableName, [&] { return wildcat::OpenKeyedTable(table_, config_.tableName, options); }))
      return Fail("opening " + config_.tableName);
    if (engine_.RecordLength(table_.block) != wildcat::kUserRecordLength ||
        engine_.KeyCount(table_.block) != wildcat::kUserKeyCount) {
      std::cerr << "bulletix-sample: " << config_.tableName << " is not a users table (record "
                << engine_.RecordLength(table_.block) << " bytes, " << engine_.KeyCount(table_.block)
                << " keys)\n";
      failed_ = true;
      return false;
    }
    return true;
  }

  // The users already in the table: id -> upper-cased alias (key 4 text).
  bool ReadExisting(std::map<int32_t, std::string>* users) {
    return Guarded("reading the users table", [&] {
      wildcat::ResetTableKey(table_, wildcat::kKeyByUserId);
      int32_t record = 0;
      std::string key;
      UserRecord user;
      while (wildcat::NextTableKey(table_, wildcat::kKeyByUserId, record, key)) {
        if (!wildcat::ReadTableRecord(table_, record, user.data()))
          return Fail("reading user record " + std::to_string(record));
        (*users)[user.UserId()] = UserKey(user, wildcat::kKeyByAlias, caseMap_);
      }
      if (engine_.IsamStatus() != isam::kEndOfIndex) return Fail("reading the users table");
      return true;
    });
  }

  // Applies one operation under the table's lock; false when the run must stop.
  bool Apply(const UserOp& op) {
    return Guarded(Origin(file_, op), [&] {
      const wildcat::TableLock lock(table_);
      return op.add ? Add(op) : Delete(op);
    });
  }

  bool Close() {
    if (!table_.block) return true;
    return Guarded("closing " + config_.tableName, [&] {
      wildcat::CloseKeyedTable(table_);
      return true;
    });
  }

  int added = 0, deleted = 0, skipped = 0;
  bool failed() const { return failed_; }

 private:
  bool Fail(const std::string& what) {
    if (!failed_)
      std::cerr << "bulletix-sample: " << what << " failed (status " << isam::StatusWithMeaning(engine_.IsamStatus())
                << ")\n";
    failed_ = true;
    return false;
  }

  // Runs one step; a failure the wrapper reports (busy beyond its retries, a hard engine
  // failure) is printed with what was being done, and the step counts as failed.
  template <class Step>
  bool Guarded(const std::string& what, Step step) {
    try {
      return step();
    } catch (const TableFailure& f) {
      if (!failed_)
        std::cerr << "bulletix-sample: " << what << ": " << f.text << " (status " << isam::StatusWithMeaning(f.status) << ")\n";
      failed_ = true;
      return false;
    }
  }

  bool Add(const UserOp& op) {
    int32_t record = 0;
    // Another process may have added the same id or alias since the file was checked.
    std::string reason;
    if (wildcat::FindTableKey(table_, wildcat::kKeyByUserId, record, UserKey(op.user, wildcat::kKeyByUserId, caseMap_)))
      reason = "user id " + std::to_string(op.id) + " is already in the table";
    else if (std::string alias = UserKey(op.user, wildcat::kKeyByAlias, caseMap_); !alias.empty() && wildcat::FindTableKey(table_, wildcat::kKeyByAlias, record, alias))
      reason = "alias \"" + ShowBytes(op.user.Alias()) + "\" is already in the table";
    if (!reason.empty()) {
      std::cout << Origin(file_, op) << ": " << reason << ": skipped\n";
      ++skipped;
      return true;
    }
    wildcat::AddTableRecord(table_, op.user.data());
    ++added;
    return true;
  }

  bool Delete(const UserOp& op) {
    UserRecord probe;
    probe.SetUserId(op.id);
    int32_t record = 0;
    if (!wildcat::FindTableKey(table_, wildcat::kKeyByUserId, record,
                               UserKey(probe, wildcat::kKeyByUserId, caseMap_))) {
      std::cout << Origin(file_, op) << ": user id " << op.id << " is no longer in the table: skipped\n";
      ++skipped;
      return true;
    }
    UserRecord user;
    if (!wildcat::ReadTableRecord(table_, record, user.data()))
      return Fail(Origin(file_, op) + ": reading user record " + std::to_string(record));
    wildcat::DeleteTableRecord(table_, record, user.data());
    ++deleted;
    return true;
  }

  void Finish() {
    if (!started_) return;
    if (table_.block) {
      // A run that stopped half way still closes what it opened (its locks were given up
      // on the way out); the failure is reported.
      isam::IsamTable* t = table_.block;
      table_.block = nullptr;
      engine_.IsamTableClose(t);
    }
    engine_.IsamShutdown();
    started_ = false;
  }

  Host& host_;
  Engine engine_;
  const CaseMap caseMap_;  // before table_, whose profile reads it
  wildcat::KeyedTable table_;
  HomeUsersConfig config_;
  std::string file_;
  bool started_ = false;
  bool failed_ = false;
};

bool ReadWholeFile(Host& host, const std::string& path, std::string* bytes, int* error) {
  FileHandle h = kNoHandle;
  *error = host.Open(path, Access::kReadOnly, &h);
  if (*error != kDosOk) return false;
  bytes->clear();
  char buf[65536];
  for (;;) {
    size_t done = 0;
    *error = host.Read(h, buf, sizeof buf, &done);
    if (*error != kDosOk) break;
    if (done == 0) break;
    bytes->append(buf, done);
  }
  host.Close(h);
  return *error == kDosOk;
}

// Checks the operations against the users present (id -> upper-cased alias), in order, as
// if each were applied. Faults go to `problems`.
void CheckOperations(const std::string& file, const std::vector<UserOp>& ops,
                     std::map<int32_t, std::string> present, const CaseMap& caseMap,
                     std::vector<Problem>* problems) {
  std::map<int32_t, int> addedAt;             // id -> line that added it
  std::map<std::string, int32_t> aliasOwner;  // upper-cased alias -> id
  std::map<std::string, int> aliasAt;         // upper-cased alias -> line that gave it
  for (const auto& [id, alias] : present)
    if (!alias.empty()) aliasOwner[alias] = id;
  for (const UserOp& op : ops) {
    std::string where = Origin(file, op) + ": ";
    if (!op.add) {
      auto it = present.find(op.id);
      if (it == present.end()) {
        problems->push_back({op.line, where + "user id " + std::to_string(op.id) +
                                          " is not in the table (cannot be deleted)"});
        continue;
      }
      if (!it->second.empty()) aliasOwner.erase(it->second);
      present.erase(it);
      continue;
    }
    std::string alias = UserKey(op.user, wildcat::kKeyByAlias, caseMap);
    bool ok = true;
    if (present.count(op.id)) {
      auto at = addedAt.find(op.id);
      problems->push_back(
          {op.line, where + "user id " + std::to_string(op.id) + " is already used" +
                        (at != addedAt.end() ? " (line " + std::to_string(at->second) + ")"
                                             : " (in the table)")});
      ok = false;
    }
    if (!alias.empty() && aliasOwner.count(alias)) {
      auto at = aliasAt.find(alias);
      problems->push_back(
          {op.line, where + "alias \"" + ShowBytes(op.user.Alias()) + "\" is already used" +
                        (at != aliasAt.end() ? " (line " + std::to_string(at->second) + ")"
                                             : " (in the table)")});
      ok = false;
    }
    if (!ok) continue;
    present[op.id] = alias;
    addedAt[op.id] = op.line;
    if (!alias.empty()) {
      aliasOwner[alias] = op.id;
      aliasAt[alias] = op.line;
    }
  }
}

// The job's operations against the users present (id -> upper-cased alias): the file's, then
// the generated users. False after printing every fault; nothing may then be written.
bool PlanOperations(const UsersJob& job, const std::map<int32_t, std::string>& present, std::vector<UserOp>* ops) {
  std::vector<Problem> problems;
  ops->clear();
  if (job.loaded) ParseUsersFile(job.usersFile, job.fileText, ops, &problems);
  CheckOperations(job.usersFile, *ops, present, job.caseMap, &problems);
  if (!problems.empty()) {
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    for (const Problem& p : problems) std::cerr << p.message << "\n";
    std::cerr << "bulletix-sample: " << problems.size()
              << (problems.size() == 1 ? " fault" : " faults") << " in " << job.usersFile
              << "; nothing was written\n";
    return false;
  }
  if (job.generate < 0) {
    std::cerr << "bulletix-sample: --generate needs a count of 0 or more\n";
    return false;
  }
  if (job.generate == 0) return true;
  // Generated users continue after the highest id present once the file is applied.
  std::set<std::string> aliases;
  int32_t highest = 0;
  std::map<int32_t, std::string> after = present;
  for (const UserOp& op : *ops) {
    if (op.add)
      after[op.id] = UserKey(op.user, wildcat::kKeyByAlias, job.caseMap);
    else
      after.erase(op.id);
  }
  for (const auto& [id, alias] : after) {
    highest = std::max(highest, id);
    if (!alias.empty()) aliases.insert(alias);
  }
  for (const UserOp& op : *ops)  // ids used by the file stay used, even if deleted again
    if (op.add) highest = std::max(highest, op.id);
  if (int64_t(highest) + job.generate > 2147483647) {
    std::cerr << "bulletix-sample: --generate " << job.generate
              << " would run past the largest user id; nothing was written\n";
    return false;
  }
  std::vector<UserOp> generated = GenerateUsers(job.generate, highest + 1, job.seed, aliases, job.caseMap);
  ops->insert(ops->end(), generated.begin(), generated.end());
  return true;
}

}  // namespace

bool ReadToolCharset(Host& host, system::TextCharset* charset, std::string* error) {
  const std::optional<std::string> setting = host.GetEnv(system::kCharsetSetting);
  const std::optional<system::TextCharset> known = system::TextCharsetFromText(setting);
  if (!known) {
    *error = std::string(system::kCharsetSetting) + " must be cp437, utf-8 or auto, not " + *setting;
    return false;
  }
  *charset = *known;
  return true;
}

int LoadUsersFile(Host& host, UsersJob* job) {
  if (job->loaded || job->usersFile.empty()) return 0;
  // The users file is a text from outside like the program's text file: its character set
  // is decided once for the whole file, by the program's own setting.
  system::RunContext ctx(host);
  std::string error;
  if (!ReadToolCharset(host, &ctx.textCharset, &error)) {
    std::cerr << "bulletix-sample: " << error << "\n";
    return 2;
  }
  std::string bytes;
  int e = 0;
  if (!ReadWholeFile(host, job->usersFile, &bytes, &e)) {
    std::cerr << "bulletix-sample: " << job->usersFile << ": cannot be read (DOS error " << e << ")\n";
    return 2;
  }
  job->fileText = system::ToBoardText(ctx, bytes);
  job->unmapped = ctx.unmappedCharacters;
  job->loaded = true;
  return 0;
}

int CheckNewUsers(Host& host, UsersJob* job) {
  if (int code = LoadUsersFile(host, job)) return code;
  std::vector<UserOp> ops;
  return PlanOperations(*job, {}, &ops) ? 0 : 1;
}

int BuildUsers(Host& host, const std::string& home, const UsersJob& jobIn) {
  UsersJob job = jobIn;
  if (int code = LoadUsersFile(host, &job)) return code;
  HomeUsersConfig config;
  std::string error;
  if (!ReadHomeUsersConfig(host, home, &config, &error)) {
    std::cerr << "bulletix-sample: " << error << "\n";
    return 2;
  }
  if (config.networkKind > 2) {
    std::cerr << "bulletix-sample: MAKEWILD.DAT names network kind " << int(config.networkKind)
              << " (0, 1 or 2 expected)\n";
    return 1;
  }

  // The whole job is planned before the table changes: the file's lines, then its operations
  // in order against the users present (none when the table is made anew).
  UsersBuilder builder(host, config, job.usersFile, job.caseMap);
  std::map<int32_t, std::string> present;
  if (job.append && (!builder.Start(false) || !builder.ReadExisting(&present))) return 1;
  std::vector<UserOp> ops;
  if (!PlanOperations(job, present, &ops)) {
    builder.Close();
    return 1;
  }
  if (!job.append && !builder.Start(true)) return 1;

  for (const UserOp& op : ops)
    if (!builder.Apply(op)) return 1;
  if (!builder.Close()) return 1;
  std::cout << config.tableName << ": " << builder.added << " users added, " << builder.deleted
            << " deleted";
  if (builder.skipped) std::cout << ", " << builder.skipped << " skipped";
  std::cout << "\n";
  if (job.unmapped)
    std::cout << job.usersFile << ": " << job.unmapped
              << (job.unmapped == 1 ? " character" : " characters")
              << " without a code page 437 form, stored as \"?\"\n";
  return 0;
}

}  // namespace bx::tools
