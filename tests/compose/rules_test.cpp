// The conference rules for /A, /R and /P: what each mail type and conference flag refuses,
// what /O lifts, and which refusal wins when /G checks the options given before it again.
#include <gtest/gtest.h>

#include <string>

#include "compose/rules.h"

namespace bx {
namespace {

using compose::kRuleAttach;
using compose::kRulePrivate;
using compose::kRuleReceipt;

constexpr const char* kNoAttach = "File attachments are not allowed in this conference.";
constexpr const char* kNoReceipt = "Return Receipts are not allowed in this conference.";
constexpr const char* kNoPrivate = "Private Messages are not allowed in this conference.";

system::ConferenceDesc Conference(uint8_t mailType, uint16_t flags) {
  system::ConferenceDesc c;
  c.SetMailType(mailType);
  c.SetConfFlags(flags);
  return c;
}

TEST(ConferenceRules, OptionsEachConferenceRefuses) {
  constexpr uint16_t kBoth = system::kConfFlagAttachments | system::kConfFlagReceipts;
  struct Case {
    uint8_t mailType;
    uint16_t flags;
    char option;
    bool ignoreRules;  // /O
    const char* want;
  };
  const Case cases[] = {
      {0, 0, kRuleAttach, false, kNoAttach},
      {0, 0, kRuleAttach, true, ""},
      {0, system::kConfFlagAttachments, kRuleAttach, false, ""},
      {0, system::kConfFlagAttachments, kRuleReceipt, false, kNoReceipt},
      {0, 0, kRuleReceipt, true, ""},
      {2, system::kConfFlagReceipts, kRuleReceipt, false, ""},
      {1, kBoth, kRulePrivate, false, kNoPrivate},
      {5, kBoth, kRulePrivate, true, kNoPrivate},  // not even /O lifts it
      {2, 0, kRulePrivate, false, ""},
      {3, 0, kRulePrivate, false, ""},
      {7, 0, kRulePrivate, false, ""},  // a type of no rule takes private mail as given
  };
  for (const Case& c : cases) {
    const std::string what = "type " + std::to_string(c.mailType) + " flags " + std::to_string(c.flags) + " /" +
                             c.option + (c.ignoreRules ? " /O" : "");
    EXPECT_EQ(compose::OptionRefusal(Conference(c.mailType, c.flags), c.option, c.ignoreRules), c.want) << what;
  }
}

TEST(ConferenceRules, TheFirstOptionGivenThatIsRefusedDecides) {
  const system::ConferenceDesc netMail = Conference(system::kMailTypeNetMail, 0);
  EXPECT_EQ(compose::FirstOptionRefusal(netMail, "PRA", false), kNoReceipt);
  EXPECT_EQ(compose::FirstOptionRefusal(netMail, "AR", false), kNoAttach);
  EXPECT_EQ(compose::FirstOptionRefusal(netMail, "PRA", true), "");
  EXPECT_EQ(compose::FirstOptionRefusal(Conference(1, 0), "RP", true), kNoPrivate);
  EXPECT_EQ(compose::FirstOptionRefusal(netMail, "", false), "");
}

}  // namespace
}  // namespace bx
