// The engine's state: the engine (EngineState), each open table (IsamTable) and each key's
// descriptor. Each module's own part of it is declared in that module's header and held
// here by value: files (internal/files.h), the pool (internal/pool.h), the journal
// (internal/journal.h), the records' deleted set (internal/records.h) and the network state
// (internal/net.h). Not for use outside the engine.
//
// Module map (each file states the invariants of what it owns at its top; the bytes on disk
// are isam/layout.h):
//   engine.cpp   Engine methods: the operation frame (check, work, finish), start and stop,
//                status classes
//   files.cpp    file primitives mapping host failures to status codes; flush
//   names.cpp    table name -> data, index and dialog file names
//   alloc.cpp    slot allocator, header read/write, mark modified, record operations
//   pool.cpp     page buffer pool, page packing
//   journal.cpp  undo journal: page and header images, commit, undo
//   btree.cpp    search, navigation, insertion and removal
//   table.cpp    create, open, close, close-all
//   net.cpp      network drivers, station claims, read/write locks, refresh, change sets
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "isam/internal/files.h"
#include "isam/internal/journal.h"
#include "isam/internal/net.h"
#include "isam/internal/pool.h"
#include "isam/internal/records.h"
#include "isam/isam.h"
#include "isam/layout.h"
#include "platform/host.h"

namespace bx::isam {

// Marks a table that is in the engine's open list.
constexpr int32_t kSignature = 0x11195851;

struct PathEntry {
  int32_t page = 0;
  uint8_t index = 0;
};

// Entry 0 describes the data file, entry i key i.
struct KeyDescriptor {
  int32_t entryCount = 0;
  int32_t firstFree = -1;
  int32_t freeCount = 0;
  int32_t allocatedCount = 0;
  int32_t slotLength = 0;  // record length (entry 0) or PageLength (keys)
  int32_t rootPage = 0;
  bool allowDuplicates = false;
  bool headerDirty = false;
  bool headerChanged = false;
  bool tookFromChain = false;
  bool positionValid = false;
  uint8_t keyLength = 0;
  int32_t headerPos = 0;
  PathEntry path[kMaxDepth + 1];  // path[1..pathDepth]; path[0] unused
  uint8_t pathDepth = 0;
  // The entry the last KeyNext/KeyPrev step handed out, while stepping goes on from it: the
  // next step must hand out one beyond it (btree.cpp, StepTo).
  std::string lastKey;
  int32_t lastRecord = 0;
  bool lastValid = false;
};

struct IsamTable {
  int32_t signature = 0;
  FileSlot dataFile, indexFile, dialogFile;
  uint8_t keyCount = 0;
  int32_t groupLength = 0;
  int32_t groupsAllocated = 0;
  std::vector<KeyDescriptor> descriptors;  // 0..keyCount
  bool modified = false;
  // Raised by every change this station makes and by every refresh that finds another
  // station's changes (Engine::ChangeCount).
  uint32_t changeCount = 0;
  // Raised only by the refreshes that find changes another station announced
  // (Engine::OthersChangeCount).
  uint32_t othersChangeCount = 0;
  bool readOnly = false;
  bool journaled = false;
  std::unique_ptr<NetState> netState;  // net.cpp; none unless opened for network use
  DeletedSlots deleted;  // records (alloc.cpp)
  PoolLists pool;        // pool.cpp
};

struct EngineState {
  explicit EngineState(Host& h) : host(h) {}
  Host& host;

  // Result of the current operation.
  bool succeeded = true;
  int16_t status = 0;
  void Clear() { succeeded = true; status = 0; }
  // Records a failure; the first failure of an operation stands.
  void Fail(int code) {
    if (succeeded || status == 0) status = int16_t(code);
    succeeded = false;
  }

  bool started = false;
  NetKind netKind = NetNone;
  bool singleUser = true;
  int maxStations = 0;
  bool commitAvailable = true;
  bool driveNotReady = false;
  bool criticalError = false;

  PoolState pool;  // pool.cpp

  // Open tables in open order; the engine owns them.
  std::list<std::unique_ptr<IsamTable>> openList;

  OpJournal op;  // journal.cpp: the operation under way

  // Network driver selected at start.
  bool driverActive = false;
};

// Keeps the current result across a clean-up call whose own failure must not replace it:
// the result as it stood when the guard was made is restored when the guard goes.
class KeepResult {
 public:
  explicit KeepResult(EngineState& st) : st_(st), succeeded_(st.succeeded), status_(st.status) {}
  ~KeepResult() {
    st_.succeeded = succeeded_;
    st_.status = status_;
  }
  KeepResult(const KeepResult&) = delete;
  KeepResult& operator=(const KeepResult&) = delete;

 private:
  EngineState& st_;
  bool succeeded_;
  int16_t status_;
};

// True when the table has no NetState or the engine is single-user: only then does the
// engine flush files to disk.
inline bool NonNetOrSingleUser(const EngineState& st, const IsamTable& t) {
  return !t.netState || st.netKind == NetNone;
}

}  // namespace bx::isam
