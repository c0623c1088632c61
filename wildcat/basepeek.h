// A conference's message base as it stands, looked at without touching it: what a dry run
// needs to hand out the numbers a real run would. Nothing is created, written or locked;
// MSGn.IX and MSGn.DAT are opened read-only.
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
  // Unit 0 as a real run's open leaves it (adds that stopped half way finished or taken
  // back); (6, 0, 1) for a base not made yet.
  MessageIndexHeader header;
};

// Reads the conference's description and the base's index as OpenMessageBase does, and ends
// the run where it would: an index header that cannot be read (after the retries of the
// base's governor) or is shorter than 6 bytes ("Error reading index header"), a damaged index
// ("MSGn.IX is damaged: ...").
void ViewMessageBase(system::RunContext& ctx, uint16_t conference, MessageBaseView& view);

}  // namespace bx::wildcat
