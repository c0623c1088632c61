// Checking a whole BBS home, read-only and without the engine: the users table (through the
// table checker of table_check.h), every conference's message base, USERCONF.DAT and every
// addressee's ring of messages. The files are read directly, so a damaged home is described
// instead of refused; the layouts are the ones wildcat/ defines.
//
// What "sound" means here:
//   ALLUSERS      every rule of InspectTable; every user's six key texts (built with the
//                 board's case map) each in its key once, and no other entries.
//   MSGn.IX/.DAT  (for each conference 0 .. ConferenceCount-1 whose index exists)
//                 a whole number of 6-byte units; RecordSize 6; entries numbered 1..65534 in
//                 strictly ascending order; MessageCount equal to the number of entries;
//                 NextMessageNumber above every number (and at most 65535); every entry's
//                 header whole inside MSGn.DAT with the magic and the entry's number; every
//                 text whole inside MSGn.DAT; no two messages sharing bytes.
//   USERCONF.DAT  the 2-byte count equal to ConferenceCount; for every user of ALLUSERS with
//                 a UserConfPosition above 0 a directory there (RecordSize D, RecordType 0)
//                 and, for every GroupPosition above 0, a group record there (RecordSize R,
//                 RecordType 1, the user's UserId, Group g, Position equal to its offset);
//                 no two records sharing bytes.
//   rings         every linked message (NextToUser or PrevToUser not 0) is addressed to a
//                 user, links both ways to messages of the same addressee that link back;
//                 every ListHead names a message of that user in that conference; following
//                 NextToUser from the head returns to it and passes every linked message of
//                 that user in the conference, once; a linked message of a user without a
//                 ListHead there is a violation.
// Notes (not violations): bytes after the last message, linked messages of a user id that
// ALLUSERS no longer holds (their ring is still checked link by link).
//
// The check reads the files as they stand and takes no locks: run it on a quiet home or on
// a copy; beside live writers it may catch an add half done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/host.h"
#include "system/config_records.h"

namespace bx::tools {

// The configuration of a home as the tools read it: MAKEWILD.DAT record 0 and the
// descriptions of conferences 0 .. ConferenceCount-1 as far as CONFDESC.DAT holds them.
struct HomeConfig {
  std::string homeDir;  // the home as given, with a separator appended
  system::MakeWildConfig makeWild;
  std::vector<system::ConferenceDesc> conferences;
};

// home + "MAKEWILD.DAT", record 0. False with *error when it is missing, unreadable or shorter
// than one record.
bool ReadMakeWild(Host& host, const std::string& home, system::MakeWildConfig* makeWild, std::string* error);

// False with *error when MAKEWILD.DAT cannot be read (as ReadMakeWild), or CONFDESC.DAT
// cannot be opened. A CONFDESC.DAT with fewer records than conferences is not an error here.
bool ReadHomeConfig(Host& host, const std::string& home, HomeConfig* config, std::string* error);

// home + separator (the home's own style: "\" when it names DOS paths only, else "/").
std::string HomeDirectory(const std::string& home);

struct HomeCheck {
  std::string home;
  std::string ioError;                  // something could not be read at all (exit code 2)
  std::vector<std::string> violations;  // one line per broken rule
  std::vector<std::string> notes;       // remarks that do not make the home unsound

  // What was found, for the summary line.
  int conferences = 0;
  int bases = 0;       // conferences with an index file
  int64_t messages = 0;
  int64_t users = 0;
  int64_t rings = 0;   // ListHeads followed

  bool Sound() const { return ioError.empty() && violations.empty(); }
  std::string Summary() const;
};

// The users' key texts are checked as built with `caseMap`, the board's case map (by default
// the built-in code page 437 one).
HomeCheck CheckHome(Host& host, const std::string& home, const CaseMap& caseMap = CaseMap{});

// The directories of the home's configuration (users, NODEINFO.DAT, every conference's
// messages and attachments) that lie outside the home, as one line: "outside HOME, checked
// where they are: DIR (what it holds[; host directory]), ...". Empty when there are none or
// the configuration cannot be read.
std::string OutsideDirectories(Host& host, const std::string& home);

// bulletix-inspect check HOME: the line of outside directories, the violations, the notes
// ("note: ..."), the summary line last, on *out; a home that cannot be read is said on *err.
// Exit code 0 sound, 1 violations found, 2 the home cannot be read.
int RunHomeCheck(Host& host, const std::string& home, const CaseMap& caseMap, std::string* out, std::string* err);

}  // namespace bx::tools
