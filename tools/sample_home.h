// Building a complete, consistent sample BBS home: what `bulletix-sample DIR` makes, and what
// tests build their homes with.
//
//   DIR/MAKEWILD.DAT   main configuration (4549 bytes; fields not set are zero)
//   DIR/CONFDESC.DAT   one description per conference
//   DIR/SECLEVEL.DAT   security levels NEW, NORMAL, VIP, SYSOP
//   DIR/NODEINFO.DAT   record 0 with the system totals (NodeInfoDir is the home itself)
//   DIR/users/         UserFilesDir: USERCONF.DAT (the users database is added by BuildUsers)
//   DIR/msgs/          MessageDir of every conference: an empty MSG<n>.IX and .DAT for each
//   DIR/attach/        AttachDir of every conference
//   DIR/wcwork/node<n>/DOOR.SYS   the drop file of a caller on line at node n
//
// Directory strings end in their separator, since the program appends file names to them
// directly. By default they are host paths (DIR/users/); with a DOS drive letter they are DOS
// paths on that drive (C:\USERS\), the drive being mapped to DIR itself through
// BULLETIX_DRIVE_<letter>. Directories are made in lower case, so the upper-case DOS strings
// resolve through the host's case-blind matching as they would on DOS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace bx::tools {

struct SampleOptions {
  int conferences = 4;
  std::vector<uint8_t> mailTypes;    // per conference; missing entries 0
  std::vector<uint16_t> confFlags;   // per conference; missing entries kDefaultConfFlags
  uint8_t networkKind = 0;
  bool journal = false;              // UserDbJournal 2
  std::string dateFormat = "mm/dd/yy";
  std::string timeFormat = "hh:mm";
  std::string sysop = "Pat Sysop";
  std::string bbs = "Sample BBS";
  uint16_t node = 1;
  std::string caller = "John Doe";
  uint16_t timesOn = 3;
  char dosDrive = 0;                 // 0: host paths; else a letter A-Z
  uint16_t confDescBitCount = 16;
  int32_t totalUsers = 0;            // recorded in NODEINFO.DAT
};

// Receipts and attachments allowed.
constexpr uint16_t kDefaultConfFlags = 0x0120;

struct SampleHome {
  std::string dir;                    // absolute host path of the home
  std::string wchome;                 // the value WCHOME must have
  std::vector<std::pair<std::string, std::string>> env;  // every setting to export
  std::vector<std::string> summary;   // what was made, one line each
};

// Makes the home in dir (created when missing; files in it are replaced). False with a
// message in *error when something cannot be made.
bool BuildSampleHome(Host& host, const std::string& dir, const SampleOptions& options, SampleHome* home,
                     std::string* error);

// A host that sees the home's DOS drive mapped to the home, for tools that must open the
// home's DOS paths before the sysop has exported the mapping.
std::unique_ptr<Host> MapDriveToHome(Host& inner, char drive, const std::string& homeDir);

// Parses a list of numbers "0,0,3" (decimal or 0x hex). False on a malformed list.
bool ParseNumberList(const std::string& text, std::vector<uint32_t>* out);

}  // namespace bx::tools
