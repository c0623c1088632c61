// The PostRequest: the parsed command line, which composition and delivery read.
//
// Texts are bounded; assigning a longer value cuts it to the bound (Cut in platform/bytes.h).
// Invariants after the command line is parsed: TextGiven is true, at most one of ToName (set
// by /T), TargetLevel and MergeFile was given, Conference names the conference whose
// description is the run's current ConferenceDesc. ToName and ToAddress change per
// recipient while a run delivers.
#pragma once

#include <cstdint>
#include <string>

#include "wildcat/msgheader.h"
#include "wildcat/netaddress.h"

namespace bx::compose {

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

// Bounds of the request's texts. The file names (/I, /M, /A) are host names, kept whole.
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

}  // namespace bx::compose
