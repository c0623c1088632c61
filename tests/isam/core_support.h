// Test support for the engine's frame, files, records, pool, journal and tables: one engine
// on a fault-injecting host in a fresh temporary directory, and helpers that read and poke
// table files straight on disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isam/internal/btree.h"
#include "isam/internal/state.h"
#include "isam/internal/table.h"
#include "isam/isam.h"
#include "platform/bytes.h"
#include "testhost/faulty_host.h"
#include "support/tempdir.h"

namespace bx::isam::core_testing {
using bx::testing::FaultyHost;

// Supplies the engine tests with direct file access and a fixture that owns one engine. The free
// functions open the file anew on each call with standard streams, passing by both the engine and
// FaultyHost, so they see only what has reached the file and are not subject to injected faults.
// In CoreTest, Start comes before Create, Open and Add, which all judge success by the engine's
// status.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Opening for both reading and writing keeps the bytes around the patch, but does not create a
// file: the path must exist already.
inline void Poke(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void PokeI32(const std::string& path, int64_t offset, int32_t value) {
  uint8_t b[4];
  PutI32(b, value);
  // The braces hold two pointers, so the vector is built from the range of four bytes, not from
  // two elements.
  Poke(path, offset, {b, b + 4});
}

// A missing or short file gives INT32_MIN: offset 8, for instance, needs at least 12 bytes. A
// stored INT32_MIN looks the same.
inline int32_t PeekI32(const std::string& path, int64_t offset) {
  std::vector<uint8_t> all = FileBytes(path);
  if (all.size() < size_t(offset) + 4) return INT32_MIN;
  return GetI32(all.data() + offset);
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Appends little-endian fields to a byte vector (for hand-made journals).
struct ByteWriter {
  std::vector<uint8_t> bytes;
  // Each call returns the writer, so fields can be chained: U8(1).I32(2) gives the bytes 1, 2, 0,
  // 0, 0.
  ByteWriter& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  ByteWriter& U16(uint16_t v) {
    uint8_t b[2];
    PutU16(b, v);
    bytes.insert(bytes.end(), b, b + 2);
    return *this;
  }
  ByteWriter& I32(int32_t v) {
    uint8_t b[4];
    PutI32(b, v);
    bytes.insert(bytes.end(), b, b + 4);
    return *this;
  }
  // Adds the bytes as they are, with no length in front.
  ByteWriter& Raw(const std::vector<uint8_t>& v) {
    bytes.insert(bytes.end(), v.begin(), v.end());
    return *this;
  }
};

// One engine (8 buffers, single user unless told otherwise) on its own host wrapper.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : host(SystemHost()), engine(host) { host.SetInstantSleep(true); }
  ~CoreTest() override {
    if (table && engine.State().started) engine.IsamTableClose(table);
  }

  // A failed ASSERT leaves only this helper, so the calling test still runs on.
  void Start(NetKind kind = NetNone) {
    ASSERT_EQ(engine.IsamStartup(kind, 0x40000000), 8);
  }
  std::string Name(const std::string& base = "T") { return dir / base; }
  std::string Data(const std::string& base = "T") { return Name(base) + ".DAT"; }
  std::string Index(const std::string& base = "T") { return Name(base) + ".IX"; }
  std::string Dialog(const std::string& base = "T") { return Name(base) + ".DIA"; }

  // Creates table `base` with the given key lengths (no duplicates unless listed).
  void Create(const std::string& base, int32_t recordLength, std::vector<uint8_t> keyLengths,
              std::vector<bool> duplicates = {}) {
    // The array has kMaxKeys elements whatever the number of keys, so keyLengths must not be
    // longer than that; unused elements stay zero.
    KeySpec specs[kMaxKeys] = {};
    for (size_t i = 0; i < keyLengths.size(); ++i) {
      specs[i].keyLength = keyLengths[i];
      // A duplicates list shorter than keyLengths counts as false for the remaining keys.
      specs[i].allowDuplicates = i < duplicates.size() && duplicates[i];
    }
    engine.IsamTableCreate(Name(base), recordLength, int16_t(keyLengths.size()), specs);
    ASSERT_EQ(engine.IsamStatus(), 0) << "create " << base;
  }
  void Open(const std::string& base, bool journaled, IsamTable** out = nullptr) {
    // A reference to the caller's pointer, so the engine fills in that variable; without one it
    // fills the member that the destructor closes.
    IsamTable*& t = out ? *out : table;
    engine.IsamTableOpen(t, Name(base), {.journaled = journaled});
    ASSERT_EQ(engine.IsamStatus(), 0) << "open " << base;
  }
  int Status() const { return engine.IsamStatus(); }
  EngineState& St() { return engine.State(); }

  // Returns the new record number, or the failing status negated, so one comparison in a test
  // shows either.
  int32_t Add(char fill, IsamTable* t = nullptr) {
    std::vector<uint8_t> record(size_t(engine.RecordLength(t ? t : table)), uint8_t(fill));
    int32_t n = -7;
    engine.RecordAdd(t ? t : table, n, record.data());
    return Status() == 0 ? n : -Status();
  }

  bx::testing::TempDir dir;
  FaultyHost host;
  // Declared after dir and host, so it is built after them and destroyed before them, while its
  // files can still be closed.
  Engine engine;
  IsamTable* table = nullptr;
};

}  // namespace bx::isam::core_testing
