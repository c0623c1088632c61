// bulletix-inspect messages HOME CONF [--text]: one conference's messages in index order, read
// directly from MSGn.IX and MSGn.DAT (read-only, no locks).
//
// Output, one line per message after two comment lines, fields separated by tabs:
//   number  written  from  to  subject  flags  attach  ring  length
// written   WrittenDate in the home's date picture and WrittenTime as a 12-hour time
// from, to  the name, then " (id N)" when the user id is not 0 and " @ zone:net/node.point"
//           when the address is not zero
// flags     MessageFlags by name (private, receivable, unlinked, receipt, other bits as 0x..),
//           then "net:" and the NetMail letters (P C F K H R I D, other bits as 0x..); "-"
//           when none
// attach    the stored name, then the name given in brackets; "-" without attachment
// ring      "prev P next N"; "-" when not linked
// length    TextLength
// Names and subjects are shown as UTF-8; control characters, tabs and "\" as \xHH.
// With --text the stored text follows each message line, as UTF-8, each CR a line end, and
// an empty line after it.
//
// An entry whose header cannot be read shows "?" fields and makes the exit code 1.
#pragma once

#include <string>

#include "platform/host.h"

namespace bx::tools {

// Exit code: 0 listed, 1 listed with damaged entries, 2 usage or I/O error.
int ListMessages(Host& host, const std::string& home, const std::string& conference, bool withText,
                 std::string* out, std::string* err);

}  // namespace bx::tools
