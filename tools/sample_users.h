// Building the users database (ALLUSERS) of a sample home from a users file or from
// generated users; used by bulletix-sample --users / --generate / --append.
#pragma once

#include <cstdint>
#include <string>

#include "platform/cp437.h"
#include "platform/host.h"
#include "system/runcontext.h"

namespace bx::tools {

struct UsersJob {
  std::string usersFile;    // --users FILE (empty = none)
  int32_t generate = 0;     // --generate N (0 = none)
  uint32_t seed = 1;        // --seed for --generate (deterministic)
  bool append = false;      // --append: add to the existing ALLUSERS instead of creating it
  CaseMap caseMap;          // upper-cases the names of the keys (BULLETIX_CASE_MAP)
  // The users file as the board stores it (code page 437), once LoadUsersFile has read it.
  bool loaded = false;
  std::string fileText;
  size_t unmapped = 0;      // characters without a code page 437 form, stored as "?"
};

// The character set of the texts the tool takes from outside (the users file, the names on
// its command line): BULLETIX_CHARSET, as the program reads it. False with *error for a value
// the program would refuse.
bool ReadToolCharset(Host& host, system::TextCharset* charset, std::string* error);

// Reads the users file once (it may be a pipe) and converts it to code page 437 as the
// program converts a text file (BULLETIX_CHARSET; see system/config_charset.h). Prints why it cannot
// and returns the exit code (0 read or no file, 2 BULLETIX_CHARSET unknown or the file unreadable).
int LoadUsersFile(Host& host, UsersJob* job);

// Checks the job as it would be applied to a new, empty users table, before anything is
// written: every fault of the users file (FILE:LINE: message) and a --generate that would
// run past the largest user id. Prints the faults; 0 when the job may be applied, else 1.
int CheckNewUsers(Host& host, UsersJob* job);

// `home` is the sample home directory (what WCHOME names). Reads its MAKEWILD.DAT for
// UserFilesDir, NetworkKind and UserDbJournal; reads the users file unless the job holds it
// already. Prints errors to stderr; returns an exit code (0 success, 1 failure, 2 a file that
// cannot be read).
int BuildUsers(Host& host, const std::string& home, const UsersJob& job);

}  // namespace bx::tools
