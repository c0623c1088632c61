// bulletix-inspect: its commands, the one form in which a check's findings are printed, and
// the home's users table as MAKEWILD.DAT names it. The table checker and listers it uses are
// tools/table_check.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tools/table_check.h"

namespace bx::tools {

// The users table name of a home: MAKEWILD.DAT's UserFilesDir + "ALLUSERS". `home` is what
// WCHOME names (a separator is added when missing). False with *error when it cannot be read.
struct HomeUsersConfig {
  std::string tableName;  // UserFilesDir + "ALLUSERS"
  uint8_t networkKind = 0;
  uint8_t userDbJournal = 0;
};
bool ReadHomeUsersConfig(Host& host, const std::string& home, HomeUsersConfig* config,
                         std::string* error);

// The findings of a check as bulletix-inspect prints them: the violations, the notes
// ("note: ..."), the summary line last, on *out; a check that could not read what it
// checks says its summary on *err instead. Exit code 0 sound, 1 violations found, 2 the
// files cannot be read.
int ReportCheck(const std::vector<std::string>& violations, const std::vector<std::string>& notes, bool unreadable,
                const std::string& summary, std::string* out, std::string* err);

// bulletix-inspect: the words after the program name; writes to out and err, returns the
// exit code (0 sound / listed, 1 violations found, 2 usage or I/O error).
int InspectMain(Host& host, const std::vector<std::string>& args, std::string* out,
                std::string* err);

}  // namespace bx::tools
