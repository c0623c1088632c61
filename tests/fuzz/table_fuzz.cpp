// A users table (ALLUSERS) opened by the engine and walked by every key, both ways, each
// entry's record read; then the same bytes given to the table checker and the key lister
// of the inspection tool.
//
// Input: the parts ALLUSERS.DAT | ALLUSERS.IX | ALLUSERS.DIA | control. An empty .DIA part
// means no journal file. Control: bit 0 networked, bit 1 journaled, bit 2 read-only; the
// rest is a key text to look up in every key.
// Rules beyond "no crash": a walk ends (no key yields more entries than its index file has
// bytes), and the checker ends with violations, an I/O error or a sound verdict.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "isam/isam.h"
#include "tools/inspect.h"
#include "wildcat/users.h"

namespace {

constexpr int32_t kBufferMemory = 0x40000000;

void WriteTable(const std::string& prefix, const std::vector<std::string>& parts) {
  bx::fuzz::WriteFile(prefix + ".DAT", parts[0]);
  bx::fuzz::WriteFile(prefix + ".IX", parts[1]);
  std::error_code ec;
  std::filesystem::remove(prefix + ".DIA", ec);
  if (!parts[2].empty()) bx::fuzz::WriteFile(prefix + ".DIA", parts[2]);
}

// Steps through key k with `step` (KeyNext or KeyPrev) from its reset position.
// Records are read only when their length fits the data file: a damaged header may claim
// a gigabyte, which no read can deliver and no buffer of the program would hold.
template <typename Step>
void Walk(bx::isam::Engine& engine, bx::isam::IsamTable* table, int k, size_t bound, size_t dataSize, Step step) {
  int32_t length = engine.RecordLength(table);
  bool readRecords = length > 0 && size_t(length) <= dataSize;
  std::vector<uint8_t> record(readRecords ? size_t(length) : 0);
  engine.KeyReset(table, k);
  // Each step is given the entry the one before handed out, as the program's walks do: a
  // step after the index was read again goes on from there.
  int32_t recordNumber = 0;
  std::string key;
  for (size_t n = 0;; ++n) {
    if (n > bound) bx::fuzz::Broken("a key walk does not end");
    step(recordNumber, key);
    if (engine.IsamStatusClass() != 0) return;
    if (readRecords) engine.RecordRead(table, recordNumber, record.data(), false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bx::fuzz::FuzzHost& host = bx::fuzz::Host();
  host.Reset();
  std::vector<std::string> parts = bx::fuzz::SplitParts(data, size, 4);
  const std::string prefix = host.Path("t/ALLUSERS");
  WriteTable(prefix, parts);
  const std::string& control = parts[3];
  uint8_t flags = control.empty() ? 0 : uint8_t(control[0]);
  std::string lookup = control.size() > 1 ? control.substr(1) : std::string();
  bool networked = flags & 1, journaled = flags & 2, readOnly = flags & 4;

  {
    bx::isam::Engine engine(host);
    engine.IsamStartup(networked ? bx::isam::NetDosShare : bx::isam::NetNone, kBufferMemory);
    bx::isam::IsamTable* table = nullptr;
    engine.IsamTableOpen(table, prefix, {.readOnly = readOnly, .journaled = journaled, .networked = networked});
    if (engine.IsamSucceeded() && table) {
      size_t bound = parts[1].size() + 16;
      int keys = engine.KeyCount(table);
      for (int k = 1; k <= keys; ++k) {
        Walk(engine, table, k, bound, parts[0].size(), [&](int32_t& r, std::string& key) { engine.KeyNext(table, k, r, key); });
        Walk(engine, table, k, bound, parts[0].size(), [&](int32_t& r, std::string& key) { engine.KeyPrev(table, k, r, key); });
        int32_t found = 0;
        if (!lookup.empty()) engine.KeyFind(table, k, found, lookup);
        std::string near = lookup;
        engine.KeySearch(table, k, found, near);
      }
      engine.IsamTableClose(table);
    }
    engine.IsamShutdown();
  }

  // The checker gets the bytes as given, not as the engine's open may have left them.
  WriteTable(prefix, parts);
  bx::tools::TableCheck check = bx::tools::InspectTable(host, prefix);
  check.Summary();
  for (int k = 1; k <= bx::wildcat::kUserKeyCount; ++k) {
    std::vector<bx::tools::KeyEntryView> entries;
    std::string error;
    bx::tools::ReadKeyEntries(host, prefix, k, &entries, &error);
  }
  std::string image, error;
  bx::tools::SignificantImage(host, prefix, &image, &error);
  return 0;
}
