// The fault-injecting host and the recording console (see faulty_host.h for the contract).
//
// Counted faults count only the calls they can hit: a write fault armed for "MSG" counts
// the writes (and truncates) of handles whose path contains "MSG". Each handle's path is
// remembered as the program passed it at open or create (and carried over by Duplicate).
//
// After the crash point (CrashAfterWrites) nothing further reaches the disk: writes,
// truncates, commits, stamps, attributes, modes, renames, deletes and new directories are
// reported as done and dropped. A create is dropped too but still hands out a handle: an
// existing file is opened without being truncated, and a new file gets a handle on the null
// device, so the program carries on as a machine would in its last moments while the disk
// keeps what it had at the crash.
#include "testhost/faulty_host.h"

#include <algorithm>
#include <functional>

#include <map>
#include <unordered_map>

#include "platform/paths.h"

namespace bx::testing {
namespace {

bool PathMatches(std::string_view path, const std::string& part) {
  if (part.empty()) return true;
  if (part.size() > path.size()) return false;
  for (size_t i = 0; i + part.size() <= path.size(); ++i) {
    if (SameNameIgnoringCase(path.substr(i, part.size()), part)) return true;
  }
  return false;
}

// A fault that strikes once, at the n-th matching call from the moment it was armed.
struct NthCallFault {
  bool armed = false;
  bool onward = false;  // every matching call from the n-th on fails, not only the n-th
  int remaining = 0;
  int error = 0;
  std::string part;

  void Arm(int n, int e, std::string p, bool fromThenOn = false) {
    armed = true;
    onward = fromThenOn;
    remaining = n > 0 ? n : 1;  // "from now" starts at the next call
    error = e;
    part = std::move(p);
  }
  // Counts one matching call; returns the error when this call is one to fail.
  int Count(std::string_view path) {
    if (!armed || !PathMatches(path, part)) return 0;
    if (--remaining > 0) return 0;
    remaining = 0;
    armed = onward;
    return error;
  }
};

// A fault that strikes the next `count` matching calls (-1 = all of them).
struct RepeatedFault {
  int count = 0;
  int error = 0;
  std::string part;

  void Arm(int c, int e, std::string p = {}) {
    count = c;
    error = e;
    part = std::move(p);
  }
  int Count(std::string_view path) {
    if (count == 0 || !PathMatches(path, part)) return 0;
    if (count > 0) --count;
    return error;
  }
};

}  // namespace

struct FaultyHost::State {
  NthCallFault writeFault;
  NthCallFault readFault;
  size_t cutSize = 0, cutKeep = 0;  // CutNextWriteOf; size 0 = not armed
  bool skipCommits = false;
  bool diskFullArmed = false;
  int64_t diskBytesLeft = 0;
  std::string diskPart;
  bool crashArmed = false;
  int crashWritesLeft = 0;
  bool crashed = false;
  std::vector<RepeatedFault> openFaults;
  std::vector<RepeatedFault> createFaults;
  RepeatedFault commitFault;
  RepeatedFault seekFault;
  RepeatedFault closeFault;
  RepeatedFault getStampFault;
  RepeatedFault setStampFault;
  RepeatedFault renameFault;
  int refuseLocks = 0;
  int lockCountdown = 0;        // lock requests until refusals start; 0 = none armed
  int lockRefusalsArmed = 0;    // how many then (-1 endless)
  NthCallFault openFault;
  int refuseUnlocks = 0;
  int allocationCountdown = 0;  // requests until the first refusal; 0 = none armed
  int allocationFailures = 0;   // refusals still to come once refusing (-1 = endless)
  bool allocationRefusing = false;
  std::optional<bool> regionLocks;
  bool instantSleep = false;
  uint64_t virtualMs = 0;
  uint64_t totalSleptMs = 0;
  std::map<std::string, std::optional<std::string>, std::less<>> env;
  std::optional<LocalTime> now;
  std::optional<bool> localeUtf8;
  Console* console = nullptr;
  int writeCount = 0;
  int lockCount = 0;
  int openCount = 0;
  int allocationCount = 0;
  std::vector<std::string> mappedPaths;
  std::unordered_map<FileHandle, std::string> paths;
  bool catchingStops = false;
  int stopSignal = 0;
  NthCallFault stopAfterWrites;  // its "error" is the signal to raise
  NthCallFault stopAtPause;
  std::function<void()> atPause;

  void RaiseStop(int signal) {
    if (stopSignal == 0) stopSignal = signal;
  }

  std::string PathOf(FileHandle h) const {
    auto it = paths.find(h);
    return it == paths.end() ? std::string() : it->second;
  }
  // Counts a write that reached the disk towards the crash point.
  void WriteSucceeded() {
    if (crashArmed && !crashed && --crashWritesLeft <= 0) crashed = true;
  }
};

FaultyHost::FaultyHost(Host& inner)
    : ForwardingHost(inner), inner_(inner), state_(std::make_unique<State>()) {}
FaultyHost::~FaultyHost() = default;

// ---- Faults.

void FaultyHost::FailWriteAfter(int n, int error, std::string pathPart) {
  state_->writeFault.Arm(n, error, std::move(pathPart));
}

void FaultyHost::DiskFullAfterBytes(int64_t bytes, std::string pathPart) {
  state_->diskFullArmed = true;
  state_->diskBytesLeft = bytes < 0 ? 0 : bytes;
  state_->diskPart = std::move(pathPart);
}

void FaultyHost::CutNextWriteOf(size_t size, size_t keep) {
  state_->cutSize = size;
  state_->cutKeep = std::min(keep, size);
}

void FaultyHost::SkipCommits(bool skip) { state_->skipCommits = skip; }

void FaultyHost::CrashAfterWrites(int n) {
  state_->crashArmed = true;
  state_->crashWritesLeft = n;
  state_->crashed = n <= 0;
}

bool FaultyHost::Crashed() const { return state_->crashed; }

void FaultyHost::FailReadAfter(int n, int error, std::string pathPart) {
  state_->readFault.Arm(n, error, std::move(pathPart));
}

void FaultyHost::FailReadsFrom(int n, int error, std::string pathPart) {
  state_->readFault.Arm(n, error, std::move(pathPart), true);
}

void FaultyHost::FailOpen(std::string pathPart, int error, int count) {
  state_->openFaults.emplace_back().Arm(count, error, std::move(pathPart));
}

void FaultyHost::FailCreate(std::string pathPart, int error, int count) {
  state_->createFaults.emplace_back().Arm(count, error, std::move(pathPart));
}

void FaultyHost::FailCommit(int error, int count) { state_->commitFault.Arm(count, error); }

void FaultyHost::FailSeek(int error, int count, std::string pathPart) {
  state_->seekFault.Arm(count, error, std::move(pathPart));
}

void FaultyHost::FailClose(int error, int count) { state_->closeFault.Arm(count, error); }
void FaultyHost::FailGetStamp(int error, int count, std::string pathPart) {
  state_->getStampFault.Arm(count, error, std::move(pathPart));
}
void FaultyHost::FailSetStamp(int error, int count, std::string pathPart) {
  state_->setStampFault.Arm(count, error, std::move(pathPart));
}
void FaultyHost::FailRename(int error, int count) { state_->renameFault.Arm(count, error); }

void FaultyHost::RefuseLocks(int count) { state_->refuseLocks = count; }
void FaultyHost::RefuseLockAfter(int n, int count) {
  state_->lockCountdown = n > 0 ? n : 1;
  state_->lockRefusalsArmed = count;
}
void FaultyHost::FailOpenAfter(int n, int error) { state_->openFault.Arm(n, error, {}); }
void FaultyHost::RefuseUnlocks(int count) { state_->refuseUnlocks = count; }

void FaultyHost::FailAllocationAfter(int n, int count) {
  state_->allocationCountdown = count == 0 ? 0 : (n > 0 ? n : 1);
  state_->allocationFailures = count;
  state_->allocationRefusing = false;
}

void FaultyHost::SetRegionLocksSupported(bool supported) { state_->regionLocks = supported; }

void FaultyHost::SetInstantSleep(bool instant) { state_->instantSleep = instant; }
uint64_t FaultyHost::TotalSleptMs() const { return state_->totalSleptMs; }

void FaultyHost::SetEnv(std::string name, std::optional<std::string> value) {
  state_->env[std::move(name)] = std::move(value);
}

void FaultyHost::SetNow(std::optional<LocalTime> now) { state_->now = now; }

void FaultyHost::SetLocaleUtf8(std::optional<bool> utf8) { state_->localeUtf8 = utf8; }

void FaultyHost::RaiseStop(int signal) { state_->RaiseStop(signal); }

void FaultyHost::RaiseStopAfterWrites(int n, int signal, std::string pathPart) {
  state_->stopAfterWrites.Arm(n, signal, std::move(pathPart));
}

void FaultyHost::RaiseStopAtPause(int n, int signal) { state_->stopAtPause.Arm(n, signal, {}); }

void FaultyHost::AtPause(std::function<void()> f) { state_->atPause = std::move(f); }

bool FaultyHost::CatchingStopSignals() const { return state_->catchingStops; }

void FaultyHost::ClearFaults() {
  State& s = *state_;
  s.writeFault = {};
  s.readFault = {};
  s.diskFullArmed = false;
  s.cutSize = 0;
  s.crashArmed = false;
  s.crashed = false;
  s.openFaults.clear();
  s.createFaults.clear();
  s.commitFault = {};
  s.seekFault = {};
  s.closeFault = {};
  s.getStampFault = {};
  s.setStampFault = {};
  s.renameFault = {};
  s.refuseLocks = 0;
  s.lockCountdown = 0;
  s.lockRefusalsArmed = 0;
  s.openFault = {};
  s.refuseUnlocks = 0;
  s.allocationCountdown = 0;
  s.allocationFailures = 0;
  s.allocationRefusing = false;
  s.regionLocks.reset();
  s.stopAfterWrites = {};
  s.stopAtPause = {};
  s.atPause = {};
}

void FaultyHost::SetConsole(Console* console) { state_->console = console; }

int FaultyHost::WriteCount() const { return state_->writeCount; }
int FaultyHost::LockCount() const { return state_->lockCount; }
int FaultyHost::OpenCount() const { return state_->openCount; }
int FaultyHost::AllocationCount() const { return state_->allocationCount; }
const std::vector<std::string>& FaultyHost::MappedPaths() const { return state_->mappedPaths; }

// ---- Paths. A drive mapping set through SetEnv is applied here, so that a test can place a
// DOS drive without changing the process environment; everything else is the inner host's.

namespace {

// The path to hand to the inner host, or an error for a drive the overrides unmap.
int MapDrive(const std::map<std::string, std::optional<std::string>, std::less<>>& env,
             std::string_view path, std::string* mapped) {
  *mapped = std::string(path);
  if (path.size() < 2 || path[1] != ':') return 0;
  std::string setting = DriveSettingOf(path);
  if (setting.empty()) return 0;
  auto it = env.find(setting);
  if (it == env.end()) return 0;
  if (!it->second || it->second->empty()) return kDosPathNotFound;
  *mapped = *it->second + "/" + std::string(path.substr(2));
  return 0;
}

}  // namespace

// ---- Host.

int FaultyHost::Open(std::string_view path, Access access, FileHandle* out) {
  *out = kNoHandle;
  ++state_->openCount;
  if (int e = state_->openFault.Count(path)) return e;
  for (RepeatedFault& f : state_->openFaults) {
    if (int e = f.Count(path)) return e;
  }
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  int e = inner_.Open(mapped, access, out);
  if (e == 0) state_->paths[*out] = std::string(path);
  return e;
}

int FaultyHost::Create(std::string_view path, FileHandle* out) {
  *out = kNoHandle;
  ++state_->openCount;
  if (int e = state_->openFault.Count(path)) return e;
  for (RepeatedFault& f : state_->createFaults) {
    if (int e = f.Count(path)) return e;
  }
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  int e = 0;
  if (state_->crashed) {
    e = inner_.FileExists(mapped) ? inner_.Open(mapped, Access::kReadWrite, out)
                                  : inner_.Open("/dev/null", Access::kReadWrite, out);
  } else {
    e = inner_.Create(mapped, out);
  }
  if (e == 0) state_->paths[*out] = std::string(path);
  return e;
}

int FaultyHost::CreateUnique(std::string_view dir, std::string* name, FileHandle* out) {
  *out = kNoHandle;
  ++state_->openCount;
  if (int e = state_->openFault.Count(dir)) return e;
  for (RepeatedFault& f : state_->createFaults) {
    if (int e = f.Count(dir)) return e;
  }
  std::string mapped;
  if (int e = MapDrive(state_->env, dir, &mapped)) return e;
  int e = 0;
  if (state_->crashed) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string fresh(8, 'A');
    for (char& c : fresh) c = kAlphabet[inner_.Random(36)];
    e = inner_.Open("/dev/null", Access::kReadWrite, out);
    if (e == 0) *name = fresh;
  } else {
    e = inner_.CreateUnique(mapped, name, out);
  }
  if (e == 0) {
    state_->paths[*out] = WithSeparator(dir, '\\') + *name;
  }
  return e;
}

int FaultyHost::Close(FileHandle h) {
  // A failed close leaves the handle open, as the caller may try again.
  if (int e = state_->closeFault.Count(state_->PathOf(h))) return e;
  state_->paths.erase(h);
  return inner_.Close(h);
}

int FaultyHost::Delete(std::string_view path) {
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  if (state_->crashed) return kDosOk;
  return inner_.Delete(mapped);
}

int FaultyHost::Rename(std::string_view from, std::string_view to) {
  std::string mappedFrom, mappedTo;
  if (int e = MapDrive(state_->env, from, &mappedFrom)) return e;
  if (int e = MapDrive(state_->env, to, &mappedTo)) return e;
  if (state_->crashed) return kDosOk;
  if (int e = state_->renameFault.Count(from)) return e;
  return inner_.Rename(mappedFrom, mappedTo);
}

int FaultyHost::ReplaceFile(std::string_view from, std::string_view to) {
  std::string mappedFrom, mappedTo;
  if (int e = MapDrive(state_->env, from, &mappedFrom)) return e;
  if (int e = MapDrive(state_->env, to, &mappedTo)) return e;
  if (state_->crashed) return kDosOk;
  if (int e = state_->renameFault.Count(from)) return e;
  return inner_.ReplaceFile(mappedFrom, mappedTo);
}

int FaultyHost::Read(FileHandle h, void* buffer, size_t n, size_t* done) {
  *done = 0;
  if (int e = state_->readFault.Count(state_->PathOf(h))) return e;
  return inner_.Read(h, buffer, n, done);
}

namespace {

// Raises a stop signal when the call it guards returns (the write it counts is done then).
struct StopAfterReturn {
  std::function<void()> raise;
  ~StopAfterReturn() {
    if (raise) raise();
  }
};

}  // namespace

int FaultyHost::Write(FileHandle h, const void* buffer, size_t n, size_t* done) {
  State& s = *state_;
  *done = 0;
  ++s.writeCount;
  StopAfterReturn stop;
  if (int signal = s.stopAfterWrites.Count(s.PathOf(h))) stop.raise = [&s, signal] { s.RaiseStop(signal); };
  if (s.crashed) {
    *done = n;
    return kDosOk;
  }
  std::string path = s.PathOf(h);
  if (int e = s.writeFault.Count(path)) return e;
  size_t allowed = n;
  if (s.cutSize != 0 && n == s.cutSize) {
    s.cutSize = 0;
    allowed = s.cutKeep;
  }
  if (s.diskFullArmed && PathMatches(path, s.diskPart)) {
    // A full disk refuses new bytes only: overwriting bytes the file already has still works.
    int64_t position = 0, size = 0;
    if (inner_.Seek(h, 0, Whence::kCurrent, &position) == 0 && inner_.Size(h, &size) == 0) {
      int64_t inPlace = std::clamp<int64_t>(size - position, 0, int64_t(allowed));
      int64_t growth = int64_t(allowed) - inPlace;
      int64_t grant = std::min(growth, s.diskBytesLeft);
      allowed = size_t(inPlace + grant);
      s.diskBytesLeft -= grant;
    }
  }
  int e = allowed > 0 ? inner_.Write(h, buffer, allowed, done) : 0;
  if (e == 0) s.WriteSucceeded();
  return e;
}

int FaultyHost::Seek(FileHandle h, int64_t offset, Whence whence, int64_t* position) {
  if (int e = state_->seekFault.Count(state_->PathOf(h))) return e;
  return inner_.Seek(h, offset, whence, position);
}

// The seek's faults first, then the read's, as when the positioned read was the two calls;
// the inner host then reads in one call (or from its view of the file).
int FaultyHost::ReadAtOffset(FileHandle h, int64_t offset, void* buffer, size_t n, size_t* done) {
  *done = 0;
  const std::string path = state_->PathOf(h);
  if (int e = state_->seekFault.Count(path)) return e;
  if (int e = state_->readFault.Count(path)) return e;
  return inner_.ReadAtOffset(h, offset, buffer, n, done);
}

int FaultyHost::MapForReading(FileHandle h, ViewSharing sharing) {
  int e = inner_.MapForReading(h, sharing);
  if (e == 0) state_->mappedPaths.push_back(state_->PathOf(h));
  return e;
}

int FaultyHost::Truncate(FileHandle h, int64_t size) {
  State& s = *state_;
  ++s.writeCount;
  StopAfterReturn stop;
  if (int signal = s.stopAfterWrites.Count(s.PathOf(h))) stop.raise = [&s, signal] { s.RaiseStop(signal); };
  if (s.crashed) return kDosOk;
  if (int e = s.writeFault.Count(s.PathOf(h))) return e;
  int e = inner_.Truncate(h, size);
  if (e == 0) s.WriteSucceeded();
  return e;
}

int FaultyHost::Duplicate(FileHandle h, FileHandle* out) {
  int e = inner_.Duplicate(h, out);
  if (e == 0) state_->paths[*out] = state_->PathOf(h);
  return e;
}

int FaultyHost::Commit(FileHandle h) {
  if (state_->crashed || state_->skipCommits) return kDosOk;
  if (int e = state_->commitFault.Count(state_->PathOf(h))) return e;
  return inner_.Commit(h);
}

bool FaultyHost::FileExists(std::string_view path) {
  std::string mapped;
  if (MapDrive(state_->env, path, &mapped) != 0) return false;
  return inner_.FileExists(mapped);
}

bool FaultyHost::DirectoryExists(std::string_view path) {
  std::string mapped;
  if (MapDrive(state_->env, path, &mapped) != 0) return false;
  return inner_.DirectoryExists(mapped);
}

int FaultyHost::GetStamp(FileHandle h, FileStamp* stamp) {
  if (int e = state_->getStampFault.Count(state_->PathOf(h))) return e;
  return inner_.GetStamp(h, stamp);
}

int FaultyHost::SetStamp(FileHandle h, const FileStamp& stamp) {
  if (int e = state_->setStampFault.Count(state_->PathOf(h))) return e;
  if (state_->crashed) return kDosOk;
  return inner_.SetStamp(h, stamp);
}

int FaultyHost::GetAttributes(std::string_view path, uint8_t* attributes) {
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  return inner_.GetAttributes(mapped, attributes);
}

int FaultyHost::SetAttributes(std::string_view path, uint8_t attributes) {
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  if (state_->crashed) return kDosOk;
  return inner_.SetAttributes(mapped, attributes);
}

int FaultyHost::RealPath(std::string_view path, std::string* hostPath) {
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  return inner_.RealPath(mapped, hostPath);
}

int FaultyHost::GetMode(std::string_view path, uint32_t* mode) {
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  return inner_.GetMode(mapped, mode);
}

int FaultyHost::SetMode(std::string_view path, uint32_t mode) {
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  if (state_->crashed) return kDosOk;
  return inner_.SetMode(mapped, mode);
}

int FaultyHost::SetModeOf(FileHandle h, uint32_t mode) {
  if (state_->crashed) return kDosOk;
  return inner_.SetModeOf(h, mode);
}

int FaultyHost::MakeDirectory(std::string_view path) {
  std::string mapped;
  if (int e = MapDrive(state_->env, path, &mapped)) return e;
  if (state_->crashed) return kDosOk;
  return inner_.MakeDirectory(mapped);
}

int FaultyHost::LockRegion(FileHandle h, uint32_t offset, uint32_t length) {
  ++state_->lockCount;
  if (state_->lockCountdown > 0 && --state_->lockCountdown == 0) state_->refuseLocks = state_->lockRefusalsArmed;
  if (state_->refuseLocks != 0) {
    if (state_->refuseLocks > 0) --state_->refuseLocks;
    return kDosLockViolation;
  }
  return inner_.LockRegion(h, offset, length);
}

int FaultyHost::UnlockRegion(FileHandle h, uint32_t offset, uint32_t length) {
  if (state_->refuseUnlocks != 0) {
    if (state_->refuseUnlocks > 0) --state_->refuseUnlocks;
    return kDosLockViolation;
  }
  return inner_.UnlockRegion(h, offset, length);
}

bool FaultyHost::RegionLocksSupported() {
  if (state_->regionLocks) return *state_->regionLocks;
  return inner_.RegionLocksSupported();
}

std::optional<std::string> FaultyHost::GetEnv(std::string_view name) {
  auto it = state_->env.find(name);
  if (it != state_->env.end()) return it->second;
  return inner_.GetEnv(name);
}

bool FaultyHost::LocaleIsUtf8() { return state_->localeUtf8.value_or(inner_.LocaleIsUtf8()); }


LocalTime FaultyHost::Now() {
  if (state_->now) return *state_->now;
  return inner_.Now();
}

uint64_t FaultyHost::MonotonicMs() { return inner_.MonotonicMs() + state_->virtualMs; }

void FaultyHost::SleepMs(uint32_t milliseconds) {
  if (state_->atPause) state_->atPause();
  if (int signal = state_->stopAtPause.Count({})) state_->RaiseStop(signal);
  state_->totalSleptMs += milliseconds;
  if (state_->instantSleep) {
    state_->virtualMs += milliseconds;
  } else {
    inner_.SleepMs(milliseconds);
  }
}

uint32_t FaultyHost::Random(uint32_t bound) { return inner_.Random(bound); }

uint64_t FaultyHost::LargestFreeBlock() { return inner_.LargestFreeBlock(); }

bool FaultyHost::AllocationAllowed(size_t bytes) {
  State& s = *state_;
  ++s.allocationCount;
  if (s.allocationCountdown > 0 && --s.allocationCountdown == 0) s.allocationRefusing = true;
  if (s.allocationRefusing) {
    if (s.allocationFailures > 0) --s.allocationFailures;
    if (s.allocationFailures == 0) s.allocationRefusing = false;
    return false;
  }
  return inner_.AllocationAllowed(bytes);
}

Console& FaultyHost::Screen() { return state_->console ? *state_->console : inner_.Screen(); }

// The test process keeps its own signal handling: nothing is installed, the call is noted.
void FaultyHost::CatchStopSignals() { state_->catchingStops = true; }
int FaultyHost::StopSignal() { return state_->stopSignal; }

// ---- RecordingConsole.

void RecordingConsole::Write(std::string_view t) { text += t; }
void RecordingConsole::SetAttribute(uint8_t a) { attribute = a; }
uint8_t RecordingConsole::Attribute() const { return attribute; }
void RecordingConsole::HideCursor() { cursorHidden = true; }
void RecordingConsole::ShowCursor() { cursorHidden = false; }

bool RecordingConsole::SaveCells(int, int, int) {
  if (canSaveCells) saved = true;
  return canSaveCells;
}

void RecordingConsole::RestoreCells() { saved = false; }

void RecordingConsole::DrawAt(int row, int column, uint8_t attr, std::string_view t) {
  draws.push_back(std::to_string(row) + "," + std::to_string(column) + "," +
                  std::to_string(attr) + ":" + std::string(t));
}

void RecordingConsole::Tone(int, int) { ++tones; }
// The recording console has a keyboard while keys are queued for it, so that a program
// under test never waits for a key nobody will press.
bool RecordingConsole::HasKeyboard() const { return !pendingKeys.empty(); }
bool RecordingConsole::KeyPressed() { return !pendingKeys.empty(); }

int RecordingConsole::ReadKey() {
  if (pendingKeys.empty()) return -1;
  int key = pendingKeys.front();
  pendingKeys.erase(pendingKeys.begin());
  return key;
}

void RecordingConsole::FlushKeys() { pendingKeys.clear(); }

}  // namespace bx::testing
