// Reading the BBS's own configuration: WCHOME and WCNODEID, MAKEWILD.DAT, CONFDESC.DAT and
// SECLEVEL.DAT (layouts in system/config_records.h). The program never writes these files; each is
// opened and closed inside the operation that reads it.
//
// Paths are built as the BBS builds them, HomeDir + "MAKEWILD.DAT" and so on, and handed to
// the host as they stand (the host maps "\" and drive letters, and matches names
// case-blind); messages show them as built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/runcontext.h"

namespace bx::system {

constexpr uint16_t kNodeNotSet = 251;
constexpr size_t kHomeDirMax = 79;

// HomeDir from the value of WCHOME (nullopt = unset): a-z upper-cased (the rest of a host
// directory's name stays as it is), a separator appended unless
// it is empty or already ends in "\", ":" or "/": "\" for a DOS path (one with a drive letter
// or a "\"), "/" for a host path.
std::string HomeDirFromText(const std::optional<std::string>& wchome);
// NodeNumber from the value of WCNODEID: its first 10 characters as a decimal number;
// 251 when unset, empty or not a number.
uint16_t NodeNumberFromText(const std::optional<std::string>& wcnodeid);

// Sets ctx.homeDir. Fatal "WCHOME is longer than 79 characters" for a longer HomeDir.
void ReadHomeDir(RunContext& ctx);
uint16_t ReadNodeNumber(RunContext& ctx);    // reads WCNODEID (does not store it)

// ReadHomeDir, then MAKEWILD.DAT record 0 into ctx.makeWild. Fatal when the file is missing
// (HomeDir + "MAKEWILD.DAT not found", with UnmappedDriveNote), cannot be opened ("Opening MAKEWILD.DAT", I/O
// error) or holds less than one whole record ("Error reading file " + path, 100).
void LoadMakeWild(RunContext& ctx);

// Reads the description of conference n into dest. Fatal when CONFDESC.DAT cannot be opened
// ("Opening " + path, I/O error) or holds no complete record n ("Error reading file " + path,
// 100).
void ReadConferenceDesc(RunContext& ctx, ConferenceDesc& dest, uint16_t n);

// Scans CONFDESC.DAT for the first record of MailType 3. Found: it becomes the current
// ctx.conference and *conference its ConferenceNumber. The end of the file ends the scan
// without an error.
bool FindNetMailConference(RunContext& ctx, uint16_t* conference);

// The SECLEVEL.DAT record named `name` (exact comparison). An empty name, or a name no
// record carries, gives all values 0 (the empty name without opening the file). Fatal
// "Error opening SECLEVEL.DAT." when the file cannot be opened.
SecurityLevel LoadSecurityLevel(RunContext& ctx, std::string_view name);

// For a path on a drive that no BULLETIX_DRIVE_<letter> maps, the note that names the
// setting, " (drive C: is not mapped: set BULLETIX_DRIVE_C to its host directory)", to add to
// a not-found message; "" for any other path.
std::string UnmappedDriveNote(RunContext& ctx, std::string_view path);

std::string MakeWildPath(const RunContext& ctx);
std::string ConfDescPath(const RunContext& ctx);
std::string SecLevelPath(const RunContext& ctx);

}  // namespace bx::system
