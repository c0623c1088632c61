// A Host that forwards to another Host and fails on request, so that every failure path of
// the program can be driven from a test: failed or short writes, a full disk, failed opens,
// refused locks, memory shortage, and a "crash" after which no further write reaches disk.
//
// Counting: "the n-th write from now" counts calls of Write (and Truncate, which changes the
// file too) after the call that arms the fault, starting at 1. A ReadAtOffset meets the
// faults of the seek and the read it stands for (it counts as one of each), then the inner
// host reads as it does, from a view of the file where it has one (MapForReading). Paths are matched as
// substrings of the path as the program passed it (case-insensitive), empty = every path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forwarding_host.h"
#include "platform/host.h"

namespace bx::testing {

class FaultyHost : public ForwardingHost {
 public:
  explicit FaultyHost(Host& inner);
  ~FaultyHost() override;

  // ---- Faults to arm.
  // The n-th write from now fails with error e (nothing is written).
  void FailWriteAfter(int n, int error, std::string pathPart = {});
  // The disk holds only `bytes` more bytes: a write that would grow the files past that
  // writes what fits and reports a short count (a full disk). Overwriting bytes a file
  // already has still works, as on a real full disk.
  void DiskFullAfterBytes(int64_t bytes, std::string pathPart = {});
  // The next write of exactly `size` bytes writes only its first `keep` bytes and reports
  // that short count (a disk that fills up in the middle of one write).
  void CutNextWriteOf(size_t size, size_t keep);
  // Commits return at once without forcing anything to disk (thousands of journaled
  // operations would otherwise spend their time in fsync); the order of writes is unchanged.
  void SkipCommits(bool skip);
  // After n more writes succeed, every later write, truncate and commit is silently dropped
  // (reported as success) - the disk as a machine that stopped would leave it.
  void CrashAfterWrites(int n);
  bool Crashed() const;
  // The n-th read from now fails with error e (nothing is read).
  void FailReadAfter(int n, int error, std::string pathPart = {});
  // The n-th read from now and every one after it fail with error e (until cleared).
  void FailReadsFrom(int n, int error, std::string pathPart = {});
  // Opens (and creates) of matching paths fail with error e, `count` times (-1 = always).
  void FailOpen(std::string pathPart, int error, int count = -1);
  void FailCreate(std::string pathPart, int error, int count = -1);
  // The n-th open from now (Open, Create and CreateUnique alike) fails with error e.
  void FailOpenAfter(int n, int error);
  void FailCommit(int error, int count = -1);
  void FailSeek(int error, int count = -1, std::string pathPart = {});
  void FailClose(int error, int count = -1);
  // Reading or setting a file's date/time stamp fails with error e, `count` times (-1 = always).
  void FailGetStamp(int error, int count = -1, std::string pathPart = {});
  void FailSetStamp(int error, int count = -1, std::string pathPart = {});
  // Renames and file replacements fail with error e, `count` times (-1 = always).
  void FailRename(int error, int count = -1);
  // The next `count` lock requests are refused with 33 (-1 = always).
  void RefuseLocks(int count = -1);
  // The n-th lock request from now and the `count` - 1 after it are refused with 33
  // (count -1: that one and every later one).
  void RefuseLockAfter(int n, int count = 1);
  void RefuseUnlocks(int count = -1);
  // The n-th allocation request from now is refused (count = how many in a row, -1 always).
  void FailAllocationAfter(int n, int count = 1);
  // Pretend the host has no region locks (for the network driver check).
  void SetRegionLocksSupported(bool supported);
  // Pauses do not sleep; they only advance a virtual clock (MonotonicMs).
  void SetInstantSleep(bool instant);
  uint64_t TotalSleptMs() const;
  // Environment overrides seen by GetEnv (nullopt value = unset).
  void SetEnv(std::string name, std::optional<std::string> value);
  // Fixed clock for Now() (until cleared).
  void SetNow(std::optional<LocalTime> now);
  // The answer of LocaleIsUtf8 (nullopt: the inner host's).
  void SetLocaleUtf8(std::optional<bool> utf8);
  // Stop signals as the real host's handler notes them (CatchStopSignals installs no handler
  // here; it is only recorded). A stop signal arrives now; after the n-th write from now (of
  // paths matching pathPart) has been done; or during the n-th pause from now. The first
  // signal is kept, as by the real handler. ClearFaults leaves a signal that has arrived.
  void RaiseStop(int signal);
  void RaiseStopAfterWrites(int n, int signal, std::string pathPart = {});
  void RaiseStopAtPause(int n, int signal);
  // Runs `f` at every pause from now (before the pause), until cleared: what another station
  // does while this one waits for a lock. An empty `f` clears it.
  void AtPause(std::function<void()> f);
  bool CatchingStopSignals() const;
  void ClearFaults();
  // Screen() returns this console instead of the inner host's (nullptr = the inner one's).
  void SetConsole(Console* console);

  // ---- Counters for assertions.
  int WriteCount() const;
  int LockCount() const;
  int OpenCount() const;        // Open, Create and CreateUnique calls
  int AllocationCount() const;  // AllocationAllowed calls
  // The paths (as the program passed them) of the handles MapForReading made a view of.
  const std::vector<std::string>& MappedPaths() const;

  // ---- Host.
  int Open(std::string_view path, Access access, FileHandle* out) override;
  int Create(std::string_view path, FileHandle* out) override;
  int CreateUnique(std::string_view dir, std::string* name, FileHandle* out) override;
  int Close(FileHandle h) override;
  int Delete(std::string_view path) override;
  int Rename(std::string_view from, std::string_view to) override;
  int ReplaceFile(std::string_view from, std::string_view to) override;
  int Read(FileHandle h, void* buffer, size_t n, size_t* done) override;
  int Write(FileHandle h, const void* buffer, size_t n, size_t* done) override;
  int Seek(FileHandle h, int64_t offset, Whence whence, int64_t* position) override;
  int ReadAtOffset(FileHandle h, int64_t offset, void* buffer, size_t n, size_t* done) override;
  int MapForReading(FileHandle h, ViewSharing sharing = ViewSharing::kThisProgramOnly) override;
  int Truncate(FileHandle h, int64_t size) override;
  int Duplicate(FileHandle h, FileHandle* out) override;
  int Commit(FileHandle h) override;
  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  int GetStamp(FileHandle h, FileStamp* stamp) override;
  int SetStamp(FileHandle h, const FileStamp& stamp) override;
  int GetAttributes(std::string_view path, uint8_t* attributes) override;
  int SetAttributes(std::string_view path, uint8_t attributes) override;
  int GetMode(std::string_view path, uint32_t* mode) override;
  int RealPath(std::string_view path, std::string* hostPath) override;
  int SetMode(std::string_view path, uint32_t mode) override;
  int SetModeOf(FileHandle h, uint32_t mode) override;
  int MakeDirectory(std::string_view path) override;
  int LockRegion(FileHandle h, uint32_t offset, uint32_t length) override;
  int UnlockRegion(FileHandle h, uint32_t offset, uint32_t length) override;
  bool RegionLocksSupported() override;
  std::optional<std::string> GetEnv(std::string_view name) override;
  bool LocaleIsUtf8() override;
  LocalTime Now() override;
  uint64_t MonotonicMs() override;
  void SleepMs(uint32_t milliseconds) override;
  uint32_t Random(uint32_t bound) override;
  uint64_t LargestFreeBlock() override;
  bool AllocationAllowed(size_t bytes) override;
  Console& Screen() override;
  void CatchStopSignals() override;
  int StopSignal() override;

 private:
  struct State;
  Host& inner_;
  std::unique_ptr<State> state_;
};

// A console that records everything for assertions instead of drawing it.
class RecordingConsole : public Console {
 public:
  std::string text;                 // everything written, as written (code page 437)
  std::vector<std::string> draws;   // "row,col,attr:text" of every DrawAt
  int tones = 0;
  bool canSaveCells = true;
  std::vector<int> pendingKeys;     // keys KeyPressed/ReadKey will deliver
  uint8_t attribute = kDosNormalAttribute;
  bool cursorHidden = false;
  bool terminal = false;            // what IsTerminal reports

  void Write(std::string_view t) override;
  void SetAttribute(uint8_t a) override;
  uint8_t Attribute() const override;
  void HideCursor() override;
  void ShowCursor() override;
  bool SaveCells(int row, int firstColumn, int count) override;
  void RestoreCells() override;
  void DrawAt(int row, int column, uint8_t attr, std::string_view t) override;
  void Tone(int hertz, int milliseconds) override;
  bool HasKeyboard() const override;
  bool IsTerminal() const override { return terminal; }
  bool KeyPressed() override;
  int ReadKey() override;
  void FlushKeys() override;
  bool saved = false;
};

}  // namespace bx::testing
