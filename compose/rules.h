// The conference's rules for a message, all of them here: the options it refuses while the
// command line is read, and what it does to the flags of every message it takes.
//
//   rule                 the conference                              /O lifts it
//   /A an attachment     refused unless ConfFlags allows attachments   yes
//   /R a return receipt  refused unless ConfFlags allows receipts      yes
//   /P private           refused by mail types 1 and 5                 no
//   private bit          set by mail types 2, 3 and 4, cleared by       yes
//                        1 and 5, as given by any other type
//   NetMail (type 3)     the two private bits made equal; the addresses and the NetMail
//                        flags are stored (outside it neither)
//
// /G outside the NetMail conference moves the message there: the /A, /R and /P given before
// it are then checked again against the NetMail conference, in the order given, so that
// the order of the options does not decide what a conference accepts.
#pragma once

#include <cstdint>
#include <string_view>

#include "system/config_records.h"

namespace bx::compose {

// The options the rules are checked for.
constexpr char kRuleAttach = 'A';
constexpr char kRuleReceipt = 'R';
constexpr char kRulePrivate = 'P';

// The usage message of the conference refusing `option` (kRuleAttach, kRuleReceipt or
// kRulePrivate); "" when it takes it.
std::string_view OptionRefusal(const system::ConferenceDesc& conference, char option, bool ignoreRules);

// The first refusal among `options` (option letters in the order given); "" for none.
std::string_view FirstOptionRefusal(const system::ConferenceDesc& conference, std::string_view options,
                                    bool ignoreRules);

// A message's two flag words as the conference stores them.
struct RuledFlags {
  uint16_t message = 0;
  uint16_t netMail = 0;
};
RuledFlags ApplyConferenceRules(const system::ConferenceDesc& conference, uint16_t messageFlags,
                                uint16_t netMailFlags, bool ignoreRules);

}  // namespace bx::compose
