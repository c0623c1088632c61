// Chief header of the run driver: the PostRequest, the parsed command line that every later
// step of the run reads.
//
// Texts are bounded; assigning a longer value cuts it to the bound (Cut in platform/bytes.h).
// Invariants after ParseCommandLine: TextGiven is true, at most one of ToName (set by /T),
// TargetLevel and MergeFile was given, Conference names the conference whose description is
// the run's current ConferenceDesc.
#pragma once

#include <cstdint>
#include <string>

#include "wildcat/msgheader.h"
#include "wildcat/netaddress.h"

namespace bx {

// The header's flag bits, which the options set (their layout lives with the header).
using wildcat::kFlagPrivate;
using wildcat::kFlagReceipt;
using wildcat::kFlagReceivable;
using wildcat::kNetCrash;
using wildcat::kNetDirect;
using wildcat::kNetFileAttach;
using wildcat::kNetFileRequest;
using wildcat::kNetHold;
using wildcat::kNetImmediate;
using wildcat::kNetKillSent;
using wildcat::kNetPrivate;

// Bounds of the request's texts.
constexpr size_t kFileNameMax = 79;
constexpr size_t kLevelMax = 10;
constexpr size_t kSubjectMax = 72;
constexpr size_t kNetFlagTextMax = 20;
constexpr size_t kTagMax = 10;

struct PostRequest {
  uint16_t conference = 0;
  std::string textFile;
  std::string mergeFile;
  std::string attachFile;
  std::string targetLevel;
  std::string fromName;
  int32_t fromUserId = 0;
  std::string fromTag;
  std::string toName;
  std::string subject;
  uint16_t messageFlags = kFlagReceivable;
  std::string netMailFlagText;
  uint16_t netMailFlags = 0;
  NetAddress fromAddress;
  NetAddress toAddress;
  bool addTagLine = true;
  bool ignoreConferenceRules = false;
  bool textGiven = false;
};

// The defaults: sender is the configured sysop name (trimmed, upper-cased), addressee "ALL",
// subject "Message from Bulletix", flags FlagReceivable, tag line on.
void SetRequestDefaults(PostRequest& request, std::string_view sysopName);

}  // namespace bx
