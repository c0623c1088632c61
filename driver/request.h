// The run driver's view of the PostRequest (compose/request.h), which the command line fills.
#pragma once

#include <string_view>

#include "compose/request.h"
#include "platform/cp437.h"

namespace bx::driver {

// The defaults: sender is the configured sysop name (trimmed, upper-cased by the run's case
// map), addressee "ALL", subject "Message from Bulletix", flags FlagReceivable, tag line on.
void SetRequestDefaults(compose::PostRequest& request, std::string_view sysopName, const CaseMap& caseMap);

}  // namespace bx::driver
