// Reading a conference's message base without the program: the index and every message's
// header and text, read straight from MSGn.IX and MSGn.DAT (read-only), with the base's
// invariants checked. Used by `bulletix-inspect messages` and by tests that read back what a
// run posted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"

namespace bx::tools {

struct StoredMessage {
  wildcat::MessageIndexEntry entry;
  wildcat::MessageHeader header;
  std::string text;  // TextLength bytes (what the file holds of them)
};

struct MessageBaseView {
  std::string baseName;  // MessageDir + "MSG" + n, as configured
  wildcat::MessageIndexHeader index;
  std::vector<StoredMessage> messages;  // in index order
  // One line per broken invariant: entries ascending, NextMessageNumber above them, every
  // header whole with the magic and its entry's number, its text inside the data file, and
  // ring links that name stored messages and agree in both directions.
  std::vector<std::string> violations;
};

// Finds the conference's MessageDir through the home's MAKEWILD.DAT and CONFDESC.DAT and reads
// its base. False with *error when a file cannot be read (a base that does not exist yet is
// an error too).
bool ReadMessageBase(Host& host, const std::string& home, uint16_t conference, MessageBaseView* view,
                     std::string* error);

// bulletix-inspect messages HOME CONF [--text]: one line per message (and its text lines
// with --text), then the violations and a summary. Exit code 0 sound, 1 violations, 2 error.
int InspectMessages(Host& host, const std::string& home, uint16_t conference, bool withText, std::string* out,
                    std::string* err);

}  // namespace bx::tools
