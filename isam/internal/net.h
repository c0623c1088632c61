// Network stations (net.cpp): the drivers, station claims, read and write locks, refresh and
// change sets, and the state a networked table keeps for them. Not for use outside the
// engine; the dialog file's station form and lock ranges are stated at the top of net.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "isam/isam.h"
#include "platform/host.h"

namespace bx::isam {

struct EngineState;
struct IsamTable;

// What a table opened for network use keeps.
struct NetState {
  bool writeLocked = false;
  bool temporaryReadLock = false;
  bool readHeld = false;  // ReadHoldBegin took the read lock for the reads until ReadHoldEnd
  bool noLocking = false;
  bool refreshIncomplete = false;
  bool announceAll = false;
  // Write-locked journaled table whose dialog file still holds the station form: the hold
  // has journaled nothing yet. The station form reads as an empty journal (its clean marker
  // at offset 1 is the end entry), so the cut back to the filler byte waits for the hold's
  // first entry (JournalCommit clears the mark).
  bool stationFormKept = false;
  // Under the write lock: the dialog file from offset 0 as the lock's refresh read it (the
  // whole station form, where it fits the one read of the marker and the own bitmap), kept
  // in step with this station's own writes to it. Empty when not known, and from the cut of
  // a journal on (JournalCommit). The unlock's announcement is not written again when it
  // would leave these bytes as they are.
  std::vector<uint8_t> heldForm;
  std::vector<uint8_t> publishChunk;  // Publish's buffer, kept so that a hold allocates nothing
  int32_t stationAreaLength = 0;  // (MaxStations + 1) * BitmapLength
  uint16_t bitmapLength = 0;
  uint16_t stationNumber = 0;     // 1..MaxStations; 0 = no slot held
};

bool NetDriverStart(EngineState& st, NetKind kind);  // 10310 on failure; sets maxStations
bool NetDriverEnd(EngineState& st);
bool DriverLock(EngineState& st, FileHandle h, int32_t offset, int32_t length, int32_t timeoutMs,
                int32_t retryDelayMs);
bool DriverUnlock(EngineState& st, FileHandle h, int32_t offset, int32_t length);
void PauseMs(EngineState& st, uint32_t milliseconds);  // cut to one hour
bool NetClaimStation(EngineState& st, IsamTable& t);    // 10306
bool NetReleaseStation(EngineState& st, IsamTable& t);  // 10341
// Operation frame, last check before the work: a temporary read lock and a refresh of what
// other stations changed (sets the temporary mark).
bool NetFrameRefresh(EngineState& st, IsamTable& t);
// Operation frame, finish: releases the temporary read lock if taken (10341).
bool NetFrameRelease(EngineState& st, IsamTable& t);
// Read holds (Engine::ReadHoldBegin/End): the frame's read lock and refresh, kept.
bool NetReadHoldBegin(EngineState& st, IsamTable& t);
bool NetReadHoldEnd(EngineState& st, IsamTable& t);  // 10341
// Publishes an all-ones change set to every station (open repair; writes the clean marker).
bool NetAnnounceAll(EngineState& st, IsamTable& t);
void DoTableLock(EngineState& st, IsamTable& t);
void DoTableUnlock(EngineState& st, IsamTable& t);  // also used by close (10322 there)

}  // namespace bx::isam
