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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "wildcat/msgheader.h"

namespace bx::tools {

// The nine fields of a message's listing line (the message number given apart, as the
// index entry holds it), in the home's date picture; and the line they make.
std::vector<std::string> MessageListingFields(const wildcat::MessageHeader& header, uint16_t number,
                                              std::string_view dateFormat);
std::string JoinFields(const std::vector<std::string>& fields);
// A stored text as listed: UTF-8, each CR a line end (a last line without CR is ended too).
std::string TextLines(std::string_view text);

// Exit code: 0 listed, 1 listed with damaged entries, 2 usage or I/O error.
int ListMessages(Host& host, const std::string& home, const std::string& conference, bool withText,
                 std::string* out, std::string* err);

}  // namespace bx::tools
