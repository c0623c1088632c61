// Test support for the B-tree tests: one engine on a fault-injecting host, one table in a
// fresh temporary directory, and short helpers that return the engine's status.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "btree_check.h"
#include "isam/internal/btree.h"
#include "isam/internal/state.h"
#include "isam/internal/table.h"
#include "isam/isam.h"
#include "testhost/faulty_host.h"
#include "support/tempdir.h"

namespace bx::btreetest {
using bx::testing::FaultyHost;

// The fault-injecting host with commits that return at once: thousands of journaled
// operations would otherwise spend their time in fsync. Write ordering, which is what the
// crash tests observe, is unchanged.
class QuickHost : public FaultyHost {
 public:
  QuickHost() : FaultyHost(SystemHost()) { SkipCommits(true); }
};

// Fixed-width decimal key text, so that numeric order is key order.
inline std::string NumberKey(int n, int width = 5) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, n);
  return text;
}

class TableFixture {
 public:
  // `buffers` page buffers: 8 as the program asks for them, or more (the pool then takes
  // as many as the host grants, and the host grants exactly that many).
  explicit TableFixture(int buffers = 8) : engine(std::make_unique<isam::Engine>(host)) {
    host.SetInstantSleep(true);
    if (buffers > 8) host.FailAllocationAfter(buffers + 1);
    engine->IsamStartup(isam::NetNone, buffers > 8 ? 0 : 0x40000000);
    EXPECT_TRUE(engine->IsamSucceeded()) << engine->IsamStatus();
    EXPECT_EQ(engine->BufferCount(), buffers);
  }
  ~TableFixture() {
    host.ClearFaults();
    if (table && engine) engine->IsamTableClose(table);
    engine.reset();
  }

  QuickHost host;
  std::unique_ptr<isam::Engine> engine;
  testing::TempDir dir;
  std::string name = dir / "T";
  isam::IsamTable* table = nullptr;
  bool journaled = false;

  std::string DataPath() const { return name + ".DAT"; }
  std::string IndexPath() const { return name + ".IX"; }
  std::string DialogPath() const { return name + ".DIA"; }
  int16_t Status() const { return engine->IsamStatus(); }

  int16_t Create(std::vector<isam::KeySpec> keys, int32_t recordLength = 40) {
    isam::KeySpec specs[isam::kMaxKeys] = {};
    for (size_t i = 0; i < keys.size(); i++) specs[i] = keys[i];
    engine->IsamTableCreate(name, recordLength, int16_t(keys.size()), specs);
    return Status();
  }
  int16_t Open(bool asJournaled) {
    journaled = asJournaled;
    engine->IsamTableOpen(table, name, {.journaled = asJournaled});
    return Status();
  }
  int16_t CreateAndOpen(std::vector<isam::KeySpec> keys, bool asJournaled) {
    int16_t s = Create(std::move(keys));
    return s ? s : Open(asJournaled);
  }
  int16_t Close() {
    engine->IsamTableClose(table);
    return Status();
  }
  int16_t Reopen() {
    int16_t s = Close();
    return s ? s : Open(journaled);
  }
  // Drops the engine without letting it write anything (the host has crashed), then
  // starts a fresh one on the real host and opens the table again (undoing any journal).
  int16_t RestartAfterCrash(isam::Engine*& fresh, std::unique_ptr<isam::Engine>& holder) {
    table = nullptr;
    engine.reset();
    holder = std::make_unique<isam::Engine>(SystemHost());
    fresh = holder.get();
    fresh->IsamStartup(isam::NetNone, 0x40000000);
    fresh->IsamTableOpen(table, name, {.journaled = journaled});
    return fresh->IsamStatus();
  }

  int16_t Add(int key, int32_t rec, std::string_view text) {
    engine->KeyAdd(table, key, rec, text);
    return Status();
  }
  int16_t Remove(int key, int32_t rec, std::string_view text) {
    engine->KeyRemove(table, key, rec, text);
    return Status();
  }
  int16_t Find(int key, std::string_view text, int32_t* rec) {
    engine->KeyFind(table, key, *rec, text);
    return Status();
  }
  int16_t Next(int key, Entry* e) {
    engine->KeyNext(table, key, e->second, e->first);
    return Status();
  }
  int16_t Prev(int key, Entry* e) {
    engine->KeyPrev(table, key, e->second, e->first);
    return Status();
  }
  // Every entry from the start (KeyNext) or the end (KeyPrev, returned in ascending order).
  std::vector<Entry> Walk(int key, bool forward) {
    std::vector<Entry> out;
    engine->KeyReset(table, key);
    Entry e;
    while ((forward ? Next(key, &e) : Prev(key, &e)) == 0) out.push_back(e);
    EXPECT_EQ(Status(), forward ? isam::kEndOfIndex : isam::kStartOfIndex);
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  // The engine's in-memory key descriptor (read-only inspection).
  const isam::KeyDescriptor& Key(int key) const { return table->descriptors[size_t(key)]; }

  TableCheck Check(const CheckOptions& options = {}) const {
    return CheckTableFiles(DataPath(), IndexPath(), options);
  }
  PageInfo Page(int key, int32_t page) const { return ReadIndexPage(DataPath(), IndexPath(), key, page); }
  TableStructure Structure() const { return ReadTableStructure(DataPath(), IndexPath()); }

  // Copies of the table's files, for putting a table back into an earlier state.
  struct Saved {
    std::vector<uint8_t> data, index, dialog;
    bool hasDialog = false;
  };
  Saved SaveFiles() const {
    return {ReadWholeFile(DataPath()), ReadWholeFile(IndexPath()), ReadWholeFile(DialogPath()),
            std::filesystem::exists(DialogPath())};
  }
  void RestoreFiles(const Saved& s) const {
    WriteWholeFile(DataPath(), s.data);
    WriteWholeFile(IndexPath(), s.index);
    if (s.hasDialog) {
      WriteWholeFile(DialogPath(), s.dialog);
    } else {
      std::filesystem::remove(DialogPath());
    }
  }
};

}  // namespace bx::btreetest
