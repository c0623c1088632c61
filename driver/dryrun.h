// A dry run: BULLETIX_DRY_RUN=1 (or a preview) runs everything a real run does up to each
// add (configuration, users database, sender and addressee lookups, text, recipient mode,
// macros, header, stored text) and writes nothing: no message base (not even created), no
// USERCONF.DAT, no users-database change, no NODEINFO.DAT, no log, no attachment copy.
// The users table is read as a read-only station without locks reads it, and the message
// base's index is only read, so no node ever waits for the run.
//
// The screen, in place of the progress counter:
//   Dry run: nothing will be written                                    (first line)
//   #<number> to <name> (id <n>), <bytes> bytes[, attachment <name>]    (each message)
//   Refused (the message base is full): to <name> (id <n>), <bytes> bytes[, ...]
//   Dry run: <N> messages would be added to conference <c>[; the full message base would
//   refuse <R>]                                                          (last line)
// Numbers run on from the index header's NextMessageNumber as a real run hands them out;
// from 65535 on the full base refuses every message.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "compose/delivery.h"
#include "system/runcontext.h"
#include "wildcat/basepeek.h"
#include "wildcat/msgheader.h"

namespace bx::driver {

constexpr const char* kDryRunSetting = "BULLETIX_DRY_RUN";

// Sees each message of a dry run as a real run would store it: the run (its configuration
// and conference), the header (with the number it would get; 0 when the full base would
// refuse it) and the stored text. Returning true ends the run there, as a normal end.
using DryRunObserver = std::function<bool(const system::RunContext& ctx, const wildcat::MessageHeader& header,
                                          std::string_view text, bool refused)>;

struct DryRunState {
  wildcat::MessageBaseView base;
  uint16_t nextNumber = 1;  // the number the next message would get
  uint16_t refused = 0;     // messages the full base would refuse
  DryRunObserver observer;
};

// Sets ctx.dryRun from BULLETIX_DRY_RUN: unset, empty or 0 a real run, 1 a dry run. Any other
// value stops the run (as a dry run: nothing logged) with "BULLETIX_DRY_RUN must be 0 or 1,
// not <value>", so that a mistyped value never leads to a real run.
void ReadDryRunSetting(system::RunContext& ctx);

// Looks at the conference's base (ViewMessageBase) and sets the first number.
void ViewDryRunBase(system::RunContext& ctx, uint16_t conference, DryRunState& state);

// The delivery of a dry run: the attachment checked instead of copied, each message shown
// (and handed to the observer) instead of added, the progress counter quiet.
void UseDryRun(compose::Delivery& d, DryRunState& state);

// The last line.
void ShowDryRunTotal(system::RunContext& ctx, const DryRunState& state, uint16_t messages);

}  // namespace bx::driver
