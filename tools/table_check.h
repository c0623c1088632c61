// The table checker: reads a table's data, index and dialog files directly through the host
// (read-only), without the engine, so that a damaged table is diagnosed instead of refused.
// The one checker of the system: bulletix-inspect, the home checker and the engine's tests
// all use it. The bytes it reads are laid out in isam/layout.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace bx::tools {

struct KeyEntryView {
  int32_t record = 0;
  std::string key;
};

// What a check asks beyond the structure itself.
struct TableCheckOptions {
  // Every RecordRef must name a live data slot (a key's tree built without records, as the
  // engine's own tests build them, turns this off).
  bool recordRefsLive = true;
  // Bytes after the index file's last group are damage, not a remark.
  bool exactIndexSize = false;
  // Keep every key's entries in tree order (TableCheck::entries).
  bool collectEntries = false;
};

struct TableCheck {
  std::string prefix;
  // The files could not be opened or read at all (not damage: exit code 2). Empty if fine.
  std::string ioError;
  // One line per broken invariant. Empty (and ioError empty) = sound.
  std::vector<std::string> violations;
  // Remarks that do not make the table unsound (for example bytes past the last slot that
  // an undone add left behind and the next add reuses).
  std::vector<std::string> notes;

  // What was found, for the summary line.
  int32_t allocatedSlots = 0;
  int32_t deletedSlots = 0;
  int keyCount = 0;
  std::vector<int32_t> entriesFound;  // per key 1..keyCount (index 0 = key 1)
  std::vector<int32_t> treeDepth;     // per key: levels of the tree (0 = empty)
  // With collectEntries: per key 1..keyCount (index 0 = key 1), the entries in tree order,
  // and the live data slots (1..AllocatedSlots, not on the deleted chain) in order.
  std::vector<std::vector<KeyEntryView>> entries;
  std::vector<int32_t> liveSlots;

  bool Sound() const { return ioError.empty() && violations.empty(); }
  std::string Summary() const;
};

// Checks PREFIX.DAT, PREFIX.IX (when the table has keys) and PREFIX.DIA (when present)
// against every structural rule of the table formats: file sizes, headers, page lengths,
// entry order across each tree, equal leaf depth of at most 8 levels, page fill, children,
// entry counts, the free chains of data and keys, every page in its tree or on its chain
// (once), every record reference naming a live slot, UpdateOpen 0, no unfinished journal.
TableCheck InspectTable(Host& host, const std::string& prefix,
                        const TableCheckOptions& options = {});

// The same as a plain list: the violations, or one line naming the I/O error.
std::vector<std::string> CheckTable(Host& host, const std::string& prefix);

// Key `keyNumber`'s entries in tree order, read directly from PREFIX.IX. Returns false with
// *error set when the files cannot be read or the key's tree cannot be walked.
bool ReadKeyEntries(Host& host, const std::string& prefix, int keyNumber,
                    std::vector<KeyEntryView>* entries, std::string* error);

// The bytes of a table that the file formats make significant, as one string, so that two
// builds of a table can be compared: the data file as it stands, the key headers (without
// their reserved byte), and for every page of every key in page order either the stored part
// of a tree page (ItemCount, LeftChild, and each item's RecordRef, RightChild, length byte and
// its first length-byte characters) or a free page's link. Page bytes past the stored part,
// key characters past a key's length, and pages in neither the tree nor the free chain carry
// no meaning and are left out. False with *error when the files cannot be read or walked.
bool SignificantImage(Host& host, const std::string& prefix, std::string* image,
                      std::string* error);

// A key text (or any stored string) for display: bytes below 0x20, at or above 0x80 and the
// backslash itself are shown as \xHH, so the output is plain ASCII and unambiguous.
std::string ShowBytes(std::string_view text);

// A stored code page 437 string (a name, a subject) for one tab-separated field of a listing:
// control characters, DEL and the backslash as \xHH, the rest converted to UTF-8.
std::string ShowText(std::string_view cp437Text);

}  // namespace bx::tools
