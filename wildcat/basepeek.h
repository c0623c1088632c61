// A conference's message base as it stands, looked at without touching it: what a dry run
// needs to hand out the numbers a real run would. Nothing is created, written or locked;
// MSGn.IX is opened read-only and only its header and last entry are read.
#pragma once

#include <cstdint>
#include <string>

#include "system/runcontext.h"
#include "wildcat/msgbase.h"

namespace bx::wildcat {

struct MessageBaseView {
  uint16_t conference = 0;
  std::string indexName;        // MSGn.IX as built
  bool exists = false;          // MSGn.IX is there (else a real run starts it as (6, 0, 1))
  bool usable = true;           // false: a real run could not open the base (no index, or
                                // RecordSize not 6), and ends at its first message
  MessageIndexHeader header;    // unit 0 as read; (6, 0, 1) for a base not made yet
  // The last entry's number is not below NextMessageNumber: an add stopped half way, which
  // a real run's open puts right first (so its numbers may start one higher).
  bool lagging = false;
};

// Reads the conference's description and MSGn.IX's header. An index that cannot be read
// (after the retries of the base's governor) or is shorter than its header ends the run as
// a real open does ("Error reading index header").
void ViewMessageBase(RunContext& ctx, uint16_t conference, MessageBaseView& view);

}  // namespace bx::wildcat
