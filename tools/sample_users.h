// Building the users database (ALLUSERS) of a sample home from a users file or from
// generated users; used by bulletix-sample --users / --generate / --append.
#pragma once

#include <cstdint>
#include <string>

#include "platform/cp437.h"
#include "platform/host.h"

namespace bx::tools {

struct UsersJob {
  std::string usersFile;    // --users FILE (empty = none)
  int32_t generate = 0;     // --generate N (0 = none)
  uint32_t seed = 1;        // --seed for --generate (deterministic)
  bool append = false;      // --append: add to the existing ALLUSERS instead of creating it
  CaseMap caseMap;          // upper-cases the names of the keys (BULLETIX_CASE_MAP)
};

// `home` is the sample home directory (what WCHOME names). Reads its MAKEWILD.DAT for
// UserFilesDir, NetworkKind and UserDbJournal. Prints errors to stderr; returns an exit code
// (0 success, 1 failure).
int BuildUsers(Host& host, const std::string& home, const UsersJob& job);

}  // namespace bx::tools
