// The conference rules (see rules.h).
#include "compose/rules.h"

#include "wildcat/msgheader.h"

namespace bx::compose {

// Turns a conference's settings into refusals and flag changes. The two refusal functions only
// return a text, empty meaning accepted, and leave stopping to the caller; the flag function never
// refuses but corrects the bits.
std::string_view OptionRefusal(const system::ConferenceDesc& conference, char option, bool ignoreRules) {
  switch (option) {
    case kRuleAttach:
      if (!conference.AllowsAttachments() && !ignoreRules) {
        return "File attachments are not allowed in this conference.";
      }
      return {};
    case kRuleReceipt:
      if (!conference.AllowsReceipts() && !ignoreRules) return "Return Receipts are not allowed in this conference.";
      return {};
    case kRulePrivate:
      // Not even /O lifts this rule.
      if (conference.TakesNoPrivateMail()) return "Private Messages are not allowed in this conference.";
      return {};
    default:
      // A letter without a case counts as accepted, so a new rule needs its own case here.
      return {};
  }
}

std::string_view FirstOptionRefusal(const system::ConferenceDesc& conference, std::string_view options,
                                    bool ignoreRules) {
  for (char option : options) {
    // Stops at the first refusal: for "PA", with both refused, the text is the one for P.
    if (std::string_view refusal = OptionRefusal(conference, option, ignoreRules); !refusal.empty()) return refusal;
  }
  return {};
}

RuledFlags ApplyConferenceRules(const system::ConferenceDesc& conference, uint16_t messageFlags,
                                uint16_t netMailFlags, bool ignoreRules) {
  // Outside NetMail the NetMail word becomes 0, even with ignoreRules.
  RuledFlags out{messageFlags, conference.IsNetMail() ? netMailFlags : uint16_t(0)};
  if (conference.MakesMailPrivate()) {
    if (!ignoreRules) out.message |= wildcat::kFlagPrivate;
    if (conference.IsNetMail()) {
      // In the NetMail conference the two private bits are always equal.
      if (out.message & wildcat::kFlagPrivate) out.netMail |= wildcat::kNetPrivate;
      // Runs under ignoreRules too: a private bit given only in netMailFlags still reaches the
      // message word.
      if (out.netMail & wildcat::kNetPrivate) out.message |= wildcat::kFlagPrivate;
    }
  } else if (conference.TakesNoPrivateMail()) {
    if (!ignoreRules) out.message = uint16_t(out.message & ~wildcat::kFlagPrivate);
  }
  return out;
}

}  // namespace bx::compose
