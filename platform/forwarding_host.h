// A Host that hands every call to another Host unchanged. Wrappers that change a few calls
// (the fault-injecting host, a host that maps a drive letter) derive from it and override
// only those calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace bx {

// ReadAtOffset, WriteAtOffset and Append are not overridden here, so they run in Host's two-step
// form on this object. ReadAtOffset at 512 calls this object's Seek to 512 and then its Read, and
// so passes through whatever a derived class does in those two.
class ForwardingHost : public Host {
 public:
  // Keeps a reference and takes no ownership: the inner host must outlive this object.
  explicit ForwardingHost(Host& inner) : inner_(inner) {}

  int Open(std::string_view path, Access access, FileHandle* out) override {
    return inner_.Open(path, access, out);
  }
  int Create(std::string_view path, FileHandle* out) override { return inner_.Create(path, out); }
  // The inner host does its own creating here, without coming back to a derived Create. A wrapper
  // that must act on every new file overrides both.
  int CreateUnique(std::string_view dir, std::string* name, FileHandle* out) override {
    return inner_.CreateUnique(dir, name, out);
  }
  // Handle numbers are the inner host's own, passed through untranslated in both directions.
  int Close(FileHandle h) override { return inner_.Close(h); }
  int Delete(std::string_view path) override { return inner_.Delete(path); }
  int Rename(std::string_view from, std::string_view to) override { return inner_.Rename(from, to); }
  int ReplaceFile(std::string_view from, std::string_view to) override {
    return inner_.ReplaceFile(from, to);
  }
  int Read(FileHandle h, void* buffer, size_t n, size_t* done) override {
    return inner_.Read(h, buffer, n, done);
  }
  int Write(FileHandle h, const void* buffer, size_t n, size_t* done) override {
    return inner_.Write(h, buffer, n, done);
  }
  int Seek(FileHandle h, int64_t offset, Whence whence, int64_t* position) override {
    return inner_.Seek(h, offset, whence, position);
  }
  // Host has a body for this call that answers kDosInvalidFunction, so without this override the
  // code would still compile but the inner host would never be asked for a view. The default
  // argument is repeated because C++ takes it from the static type of the call; keep it equal to
  // Host's.
  int MapForReading(FileHandle h, ViewSharing sharing = ViewSharing::kThisProgramOnly) override {
    return inner_.MapForReading(h, sharing);
  }
  int Size(FileHandle h, int64_t* size) override { return inner_.Size(h, size); }
  int Truncate(FileHandle h, int64_t size) override { return inner_.Truncate(h, size); }
  int Duplicate(FileHandle h, FileHandle* out) override { return inner_.Duplicate(h, out); }
  int Commit(FileHandle h) override { return inner_.Commit(h); }
  bool FileExists(std::string_view path) override { return inner_.FileExists(path); }
  bool DirectoryExists(std::string_view path) override { return inner_.DirectoryExists(path); }
  int GetStamp(FileHandle h, FileStamp* stamp) override { return inner_.GetStamp(h, stamp); }
  int SetStamp(FileHandle h, const FileStamp& stamp) override { return inner_.SetStamp(h, stamp); }
  int GetAttributes(std::string_view path, uint8_t* attributes) override {
    return inner_.GetAttributes(path, attributes);
  }
  int SetAttributes(std::string_view path, uint8_t attributes) override {
    return inner_.SetAttributes(path, attributes);
  }
  int GetMode(std::string_view path, uint32_t* mode) override { return inner_.GetMode(path, mode); }
  int SetMode(std::string_view path, uint32_t mode) override { return inner_.SetMode(path, mode); }
  int SetModeOf(FileHandle h, uint32_t mode) override { return inner_.SetModeOf(h, mode); }
  int RealPath(std::string_view path, std::string* hostPath) override {
    return inner_.RealPath(path, hostPath);
  }
  int MakeDirectory(std::string_view path) override { return inner_.MakeDirectory(path); }
  int LockRegion(FileHandle h, uint32_t offset, uint32_t length) override {
    return inner_.LockRegion(h, offset, length);
  }
  int UnlockRegion(FileHandle h, uint32_t offset, uint32_t length) override {
    return inner_.UnlockRegion(h, offset, length);
  }
  bool RegionLocksSupported() override { return inner_.RegionLocksSupported(); }
  std::optional<std::string> GetEnv(std::string_view name) override { return inner_.GetEnv(name); }
  bool LocaleIsUtf8() override { return inner_.LocaleIsUtf8(); }
  std::string ProgramPath() override { return inner_.ProgramPath(); }
  std::string ProgramDirectory() override { return inner_.ProgramDirectory(); }
  // Now, MonotonicMs and SleepMs are forwarded separately: a wrapper that replaces one leaves the
  // other two on the inner host's clock.
  LocalTime Now() override { return inner_.Now(); }
  uint64_t MonotonicMs() override { return inner_.MonotonicMs(); }
  void SleepMs(uint32_t milliseconds) override { inner_.SleepMs(milliseconds); }
  uint32_t Random(uint32_t bound) override { return inner_.Random(bound); }
  uint64_t LargestFreeBlock() override { return inner_.LargestFreeBlock(); }
  bool AllocationAllowed(size_t bytes) override { return inner_.AllocationAllowed(bytes); }
  // Hands out the inner host's console itself, so what is written to it does not pass through this
  // object. Changing console output takes an override that returns another Console.
  Console& Screen() override { return inner_.Screen(); }
  void CatchStopSignals() override { inner_.CatchStopSignals(); }
  int StopSignal() override { return inner_.StopSignal(); }

 protected:
  // For overrides in derived classes: inner().Open(...) makes the real call, while a plain
  // Open(...) inside an Open override would call itself again.
  Host& inner() { return inner_; }

 private:
  // A reference is bound once, so a wrapper stays with one host for life and cannot be assigned
  // to.
  Host& inner_;
};

}  // namespace bx
