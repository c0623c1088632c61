// bulletix-inspect preview HOME [--recipient NAME] OPTIONS...: the message one recipient of a
// run would get, exactly as the run would store it, without writing anything or taking a
// lock. OPTIONS is a command line of bulletix (/I:news.txt /L:*); HOME stands for WCHOME.
//
// The run is the program's own, as a dry run (driver/dryrun.h): the same lookups, recipient
// mode, macros, header and stored text. Output:
//   # preview: conference <c> (<name>), message <k> of the run, as a run would store it
//   # number  written  from  to  subject  flags  attach  ring  length     (tab-separated)
//   <the message's line in the form of bulletix-inspect messages>
//   <the stored text as UTF-8, each CR a line end>
// The number is the one the run would hand out; attach shows "<new file> (SOURCE)", since
// the copy's name is made when the message is added; ring shows "linked when added" for a
// message to a user of the database. WCNODEID is taken from the environment (node 1 when
// it is unset); BULLETIX_DRIVE_<letter> and BULLETIX_CHARSET count as for bulletix.
//
// Exit codes: 0 shown; 1 the recipient mode does not reach the named recipient (or reaches
// nobody); 2 usage, or the run ends before the message (its error line on standard error).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace bx::tools {

int PreviewMessage(Host& host, const std::string& home, const std::optional<std::string>& recipient,
                   const std::vector<std::string>& options, std::string* out, std::string* err);

}  // namespace bx::tools
