// The door drop file the BBS writes for the node while a caller is on line:
// HomeDir + "WCWORK\NODE" + node number + "\DOOR.SYS", a DOS text file. Line 10 holds the
// caller's name (first 25 characters read), line 16 the caller's number of calls ("times
// on", first 5 characters read); no other line is looked at.
#pragma once

#include <string>

#include "system/runcontext.h"

namespace bx::system {

std::string DoorSysPath(const RunContext& ctx);

// The caller's name: trimmed of codes up to 32, upper-cased by ctx.caseMap, at most 25
// characters.
// Fatal "Unable to find DOOR.SYS" with the I/O error when the file cannot be read.
// With firstCallOnly the calls count is read too: not a number is fatal
// ("Unable to convert "times on""); more than 1 ends the run quietly with exit code 0.
std::string ReadDoorSysName(RunContext& ctx, bool firstCallOnly);

}  // namespace bx::system
