// The PostRequest: the parsed command line, which composition and delivery read.
//
// Texts are bounded; assigning a longer value cuts it to the bound (Cut in platform/bytes.h).
// Invariants after the command line is parsed: TextGiven is true, at most one of ToName (set
// by /T), TargetLevel and MergeFile was given, Conference names the conference whose
// description is the run's current ConferenceDesc. Nothing changes it after that: each
// recipient of a delivery is a value of its own (Recipient, compose/delivery.h), and the
// sender's id and tag are the delivery's lookup (Sender).
#pragma once

#include <cstdint>
#include <string>

#include "wildcat/msgheader.h"
#include "wildcat/netaddress.h"

namespace bx::compose {

// Bounds of the request's texts. The file names (/I, /M, /A) are host names, kept whole.
constexpr size_t kLevelMax = 10;
constexpr size_t kSubjectMax = 72;
constexpr size_t kNetFlagTextMax = 20;

struct PostRequest {
  uint16_t conference = 0;
  std::string textFile;
  std::string mergeFile;
  std::string attachFile;
  std::string targetLevel;
  std::string fromName;
  std::string toName;
  std::string subject;
  uint16_t messageFlags = wildcat::kFlagReceivable;
  std::string netMailFlagText;
  uint16_t netMailFlags = 0;
  wildcat::NetAddress fromAddress;
  wildcat::NetAddress toAddress;
  bool addTagLine = true;
  bool ignoreConferenceRules = false;
  bool textGiven = false;
};

}  // namespace bx::compose
