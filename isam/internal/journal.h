// The undo journal (journal.cpp): header images and the per-operation journal state, which
// the journal alone owns. Not for use outside the engine; the journal's format is stated at
// the top of journal.cpp.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "isam/layout.h"

namespace bx::isam {

struct Buffer;
struct EngineState;
struct IsamTable;

// A header entry's Relink when the operation took nothing from that header's free chain.
constexpr int32_t kNoRelink = -2;

// The 26-byte image of a header as journaled: a KeyHeader, or for the data file the 21-byte
// DataHeader (UpdateOpen 0) followed by 5 zero bytes.
struct HeaderImage {
  uint8_t bytes[kKeyHeaderLength] = {};
};

// Per-operation journal bookkeeping (one operation runs at a time).
struct OpJournal {
  std::vector<std::pair<uint16_t, int32_t>> pages;  // (key, page) already journaled
  bool headerWritten = false;
  uint16_t headerKey = 0;
  HeaderImage header;          // image captured when the operation began
  int chainTakes = 0;          // pages taken from the key's free chain in this operation
};

void JournalBegin(EngineState& st);  // clears the per-operation set
// Journals the page's before-image once per operation (no-op when already in the set).
bool JournalPage(EngineState& st, IsamTable& t, Buffer* b);
bool JournalHeader(EngineState& st, IsamTable& t, uint16_t key, const HeaderImage& image,
                   int32_t relink);
bool JournalCommit(EngineState& st, IsamTable& t);
bool JournalUndo(EngineState& st, IsamTable& t);

// Writes two header images of one key in a single journal write, so that a failure can
// never split the pair.
bool JournalHeaderPair(EngineState& st, IsamTable& t, uint16_t key, const HeaderImage& a,
                       int32_t relinkA, const HeaderImage& b, int32_t relinkB);

}  // namespace bx::isam
