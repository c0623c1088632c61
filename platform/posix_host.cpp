// The host of this machine: DOS-style file, lock, clock and console services over POSIX.
//
// Handles are the file descriptors themselves, all opened close-on-exec (the DOS
// "not inherited" bit). Per handle the host keeps:
// - whether it was opened read-only (writes then fail with 5, as on DOS). A read-only open
//   still opens the file read/write when the permissions allow it, so that an exclusive
//   region lock can be taken on it as on DOS; only when that is refused is the file opened
//   truly read-only (and its locks are then shared read locks);
// - the regions it has locked. Region locks are Linux open-file-description locks, so they
//   belong to one open file as DOS locks do: two handles of one process exclude each other,
//   closing one handle never drops another handle's locks, and they also conflict with the
//   classic record locks of other programs. DOS refuses a lock that overlaps one the same
//   handle already holds and an unlock that does not name a locked region exactly, while
//   POSIX would merge or split them silently; the host keeps the regions to refuse both.
//   Duplicated handles share one open file description and therefore one region list;
// - the file's identity (device and inode), when the host has it without asking (Open's
//   check of the file tells it; a new file's is learnt when it is needed);
// - a read view, when MapForReading asked for one: the file, as long as it was then, mapped
//   shared and read-only. ReadAtOffset copies a range that lies wholly inside it from the
//   mapping, with no system call; any other range takes pread as before. The mapping needs
//   no care for this process's own writes: a shared file mapping is the page cache's pages
//   of the file themselves, and write and pwrite (through any handle of the file) change
//   those same pages, so the mapping shows each write the moment the call returns. A file
//   cut shorter through this host shortens the views of that file (the pages past the new
//   end would fault, or read as zeros in the page the end falls in); a file another program
//   cuts short is caught by the guard of mapped_copy.cpp, which drops the view so that
//   pread reports the short read. Only the handle that asked has the view: a duplicate
//   starts without one. Close unmaps it. A file other programs write too (a networked
//   home's shared files) is viewed only on a local file system: there their writes change
//   the same page cache pages, and a read made after taking the lock they wrote under sees
//   what they wrote before giving it up, exactly as pread would.
//
// Stop signals (SIGINT, SIGTERM, SIGHUP) are caught only when the program asks for it: the
// handler notes the first of them in a flag and does nothing else (it may call nothing that
// is not async-signal-safe), and the program reads the flag where it can end cleanly. The
// flag is the process's one piece of mutable state outside a run: a handler reaches nothing
// else.
//
// The read-only attribute of DOS is carried by the write permission bits: a file without any
// write bit cannot be opened for writing, created over or deleted (error 5), even when the
// process could (as the superuser can).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/host.h"
#include "platform/mapped_copy.h"
#include "platform/paths.h"
#include "platform/terminal_console.h"

namespace bx {
namespace {

// "Largest free block" is a DOS notion: here the heap is bounded only by the machine. The
// host reports a fixed budget that is larger than anything the program asks for at once.
constexpr uint64_t kHeapBudget = 256ull * 1024 * 1024;

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

volatile sig_atomic_t stopSignal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void NoteStopSignal(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

struct Region {
  uint64_t offset;
  uint64_t length;
};

// A file mapped shared and read-only (MapForReading), unmapped when it goes. It serves the
// first `length` bytes of the file; the mapping itself may be longer (Limit).
class ReadView {
 public:
  ReadView() = default;
  ReadView(const uint8_t* base, size_t length) : base_(base), mapped_(length), length_(length) {}
  ReadView(ReadView&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        mapped_(std::exchange(other.mapped_, 0)),
        length_(std::exchange(other.length_, 0)) {}
  ReadView& operator=(ReadView&& other) noexcept {
    if (this != &other) {
      Drop();
      base_ = std::exchange(other.base_, nullptr);
      mapped_ = std::exchange(other.mapped_, 0);
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  ~ReadView() { Drop(); }

  bool Mapped() const { return base_ != nullptr; }
  // True when the n bytes at offset (>= 0) lie inside what the view serves.
  bool Holds(int64_t offset, size_t n) const {
    return base_ && uint64_t(offset) <= length_ && n <= length_ - size_t(offset);
  }
  const uint8_t* At(int64_t offset) const { return base_ + offset; }
  // The file now ends at `length` (or later): bytes past it are no longer served.
  void Limit(int64_t length) { length_ = std::min(length_, size_t(std::max<int64_t>(length, 0))); }
  void Drop() {
    if (base_) ::munmap(const_cast<uint8_t*>(base_), mapped_);
    base_ = nullptr;
    mapped_ = length_ = 0;
  }

 private:
  const uint8_t* base_ = nullptr;
  size_t mapped_ = 0;
  size_t length_ = 0;
};

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct HandleInfo {
  bool readOnly = false;       // opened for reading: writes fail with 5
  bool descriptorReadOnly = false;  // the descriptor itself is O_RDONLY (read locks only)
  bool appending = false;           // O_APPEND set by Append
  std::shared_ptr<std::vector<Region>> regions = std::make_shared<std::vector<Region>>();
  std::optional<FileIdentity> identity;
  ReadView view;

  // What a duplicate of the handle starts with: all but the view, which is this handle's.
  HandleInfo ForDuplicate() const {
    HandleInfo copy;
    copy.readOnly = readOnly;
    copy.descriptorReadOnly = descriptorReadOnly;
    copy.appending = appending;
    copy.regions = regions;
    copy.identity = identity;
    return copy;
  }
};

// The information of the descriptors this host has open, by descriptor. The system gives
// out the lowest free descriptor, so the numbers stay small and a table indexed by them
// finds a handle's entry without hashing (every read, write and lock looks its handle up).
class HandleTable {
 public:
  HandleInfo* Find(int fd) {
    if (fd < 0 || size_t(fd) >= slots_.size() || !slots_[size_t(fd)]) return nullptr;
    return &*slots_[size_t(fd)];
  }
  HandleInfo& Set(int fd, HandleInfo info) {  // fd >= 0
    if (size_t(fd) >= slots_.size()) slots_.resize(size_t(fd) + 1);
    return slots_[size_t(fd)].emplace(std::move(info));
  }
  void Erase(int fd) {
    if (Find(fd)) slots_[size_t(fd)].reset();
  }
  template <typename Visit>
  void ForEach(Visit visit) {
    for (std::optional<HandleInfo>& slot : slots_) {
      if (slot) visit(*slot);
    }
  }

 private:
  std::vector<std::optional<HandleInfo>> slots_;
};

bool IsDirectory(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS error for a failed call on a resolved path: a missing entry is "file not found"
// when its directory exists and "path not found" when it does not.
int PathError(int e, const std::string& hostPath) {
  if (e == ENOENT) {
    std::string parent = HostParentDirectory(hostPath);
    if (!IsDirectory(parent.empty() ? "." : parent)) return kDosPathNotFound;
  }
  return DosErrorFromErrno(e);
}

// The drive map is read through the host's own environment call, as every setting is.
PathView MakeHostPathView(Host& host) {
  PathView view;
  view.getEnv = [&host](const std::string& name) { return host.GetEnv(name); };
  view.exists = [](const std::string& hostPath) {
    struct stat st {};
    return ::lstat(hostPath.c_str(), &st) == 0;
  };
  view.list = [](const std::string& hostDir) -> std::optional<std::vector<std::string>> {
    DIR* dir = ::opendir(hostDir.empty() ? "." : hostDir.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
  };
  return view;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

class PosixHost final : public Host {
 public:
  PosixHost() : view_(MakeHostPathView(*this)), random_(std::random_device{}()) {}

  int Open(std::string_view path, Access access, FileHandle* out) override {
    *out = kNoHandle;
    std::string hp;
    if (int e = ResolvePath(path, view_, &hp)) return e;
    HandleInfo info;
    // A read-only handle still takes exclusive region locks, as on DOS, and POSIX gives
    // exclusive locks only to descriptors open for writing: a read-only open of a regular
    // file asks for read/write first. Anything else (a pipe, a terminal, /dev/stdin) is
    // opened for reading alone; opened for writing too, a pipe would never report its end.
    struct stat target {};
    bool plainRead = access == Access::kReadOnly &&
                     (::stat(hp.c_str(), &target) != 0 || !S_ISREG(target.st_mode));
    int fd = plainRead ? -1 : ::open(hp.c_str(), O_RDWR | O_CLOEXEC);
    if (plainRead) {
      fd = ::open(hp.c_str(), O_RDONLY | O_CLOEXEC);
      info.descriptorReadOnly = true;
    } else if (fd < 0 && access == Access::kReadOnly &&
               (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
      fd = ::open(hp.c_str(), O_RDONLY | O_CLOEXEC);
      info.descriptorReadOnly = true;
    }
    if (fd < 0) return PathError(errno, hp);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (access == Access::kReadWrite && (st.st_mode & kWriteBits) == 0)) {
      ::close(fd);
      return kDosAccessDenied;
    }
    info.readOnly = access == Access::kReadOnly;
    info.identity = FileIdentity{st.st_dev, st.st_ino};
    handles_.Set(fd, std::move(info));
    *out = fd;
    return kDosOk;
  }

  int Create(std::string_view path, FileHandle* out) override {
    *out = kNoHandle;
    std::string hp;
    if (int e = ResolvePath(path, view_, &hp)) return e;
    struct stat st {};
    const bool existed = ::stat(hp.c_str(), &st) == 0;
    if (existed && !S_ISDIR(st.st_mode) && (st.st_mode & kWriteBits) == 0) {
      return kDosAccessDenied;
    }
    int fd = ::open(hp.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return PathError(errno, hp);
    HandleInfo info;
    if (existed) {  // emptied: no view of it serves a byte any longer
      info.identity = FileIdentity{st.st_dev, st.st_ino};
      LimitViews(*info.identity, 0);
    }
    handles_.Set(fd, std::move(info));
    *out = fd;
    return kDosOk;
  }

  int CreateUnique(std::string_view dir, std::string* name, FileHandle* out) override {
    *out = kNoHandle;
    std::string hostDir(1, '.');  // an empty directory is the current one
    if (!dir.empty()) {
      if (int e = ResolvePath(dir, view_, &hostDir)) return e;
    }
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Collisions are rare (36^8 names); the bound only stops a directory that refuses
    // every name for a reason that looks like a collision.
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::string candidate(8, 'A');
      for (char& c : candidate) c = kAlphabet[Random(36)];
      std::string hp = JoinHost(hostDir, candidate);
      int fd = ::open(hp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
      if (fd >= 0) {
        handles_.Set(fd, HandleInfo{});
        *name = candidate;
        *out = fd;
        return kDosOk;
      }
      if (errno != EEXIST) return PathError(errno, hp);
    }
    return kDosFileExists;
  }

  int Close(FileHandle h) override {
    if (h < 0) return kDosInvalidHandle;
    handles_.Erase(h);
    if (::close(h) != 0 && errno == EBADF) return kDosInvalidHandle;
    // Any other close error (EINTR, EIO on a network file) still releases the descriptor.
    return kDosOk;
  }

  int Delete(std::string_view path) override {
    std::string hp;
    if (int e = ResolvePath(path, view_, &hp)) return e;
    struct stat st {};
    if (::lstat(hp.c_str(), &st) != 0) return PathError(errno, hp);
    if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & kWriteBits) == 0) return kDosAccessDenied;
    if (::unlink(hp.c_str()) != 0) return PathError(errno, hp);
    return kDosOk;
  }

  int Rename(std::string_view from, std::string_view to) override {
    std::string hostFrom, hostTo;
    if (int e = ResolvePath(from, view_, &hostFrom)) return e;
    if (int e = ResolvePath(to, view_, &hostTo)) return e;
    struct stat st {};
    if (::lstat(hostFrom.c_str(), &st) != 0) return PathError(errno, hostFrom);
    // Renaming onto a name that differs only in case names the same DOS file.
    if (hostFrom == hostTo) return kDosOk;
    // DOS never replaces an existing file by a rename: the target must not exist.
    if (::renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) == 0) {
      return kDosOk;
    }
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
      // A file system without exclusive rename: check first, then rename.
      if (::lstat(hostTo.c_str(), &st) == 0) return kDosAccessDenied;
      if (::rename(hostFrom.c_str(), hostTo.c_str()) == 0) return kDosOk;
      e = errno;
    }
    if (e == EEXIST || e == ENOTEMPTY) return kDosAccessDenied;
    if (e == EXDEV) return 17;  // DOS: not the same device
    return PathError(e, hostTo);
  }

  int ReplaceFile(std::string_view from, std::string_view to) override {
    std::string hostFrom, hostTo;
    if (int e = ResolvePath(from, view_, &hostFrom)) return e;
    if (int e = ResolvePath(to, view_, &hostTo)) return e;
    struct stat st {};
    if (::lstat(hostTo.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kDosAccessDenied;
    if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) {
      int e = errno;
      if (e == EXDEV) return 17;  // DOS: not the same device
      return PathError(e, hostTo);
    }
    return kDosOk;
  }

  int Read(FileHandle h, void* buffer, size_t n, size_t* done) override {
    *done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (*done < n) {
      ssize_t got = ::read(h, p + *done, n - *done);
      if (got < 0) {
        if (errno == EINTR) continue;
        return DosErrorFromErrno(errno);
      }
      if (got == 0) break;  // end of file: a short count, not an error
      *done += size_t(got);
    }
    return kDosOk;
  }

  int Write(FileHandle h, const void* buffer, size_t n, size_t* done) override {
    *done = 0;
    if (int e = CheckWritable(h)) return e;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (*done < n) {
      ssize_t put = ::write(h, p + *done, n - *done);
      if (put < 0) {
        if (errno == EINTR) continue;
        // A full disk is a short count, as DOS reports it.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
        return DosErrorFromErrno(errno);
      }
      if (put == 0) break;
      *done += size_t(put);
    }
    return kDosOk;
  }

  // pread/pwrite: one system call where Seek + Read takes two. What cannot be positioned
  // (a pipe) takes the two steps, and fails at the seek as it always did.
  int ReadAtOffset(FileHandle h, int64_t offset, void* buffer, size_t n, size_t* done) override {
    *done = 0;
    if (offset < 0) return Host::ReadAtOffset(h, offset, buffer, n, done);
    if (HandleInfo* info = handles_.Find(h); info && info->view.Holds(offset, n)) {
      if (CopyFromMapping(buffer, info->view.At(offset), n)) {
        *done = n;
        return kDosOk;
      }
      // The file was cut short under the view: without it, pread tells what the file holds.
      info->view.Drop();
    }
    auto* p = static_cast<uint8_t*>(buffer);
    while (*done < n) {
      ssize_t got = ::pread(h, p + *done, n - *done, off_t(offset + int64_t(*done)));
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == ESPIPE && *done == 0) return Host::ReadAtOffset(h, offset, buffer, n, done);
        return DosErrorFromErrno(errno);
      }
      if (got == 0) break;  // end of file: a short count, not an error
      *done += size_t(got);
    }
    return kDosOk;
  }

  int WriteAtOffset(FileHandle h, int64_t offset, const void* buffer, size_t n, size_t* done) override {
    *done = 0;
    if (offset < 0) return Host::WriteAtOffset(h, offset, buffer, n, done);
    if (int e = CheckWritable(h)) return e;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (*done < n) {
      ssize_t put = ::pwrite(h, p + *done, n - *done, off_t(offset + int64_t(*done)));
      if (put < 0) {
        if (errno == EINTR) continue;
        if (errno == ESPIPE && *done == 0) return Host::WriteAtOffset(h, offset, buffer, n, done);
        // A full disk is a short count, as DOS reports it.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
        return DosErrorFromErrno(errno);
      }
      if (put == 0) break;
      *done += size_t(put);
    }
    return kDosOk;
  }

  int Append(FileHandle h, const void* buffer, size_t n, size_t* done) override {
    *done = 0;
    if (h < 0) return Host::Append(h, buffer, n, done);  // no descriptor: the write fails as such
    if (int e = CheckWritable(h)) return e;
    HandleInfo& info = InfoOf(h);
    if (!info.appending) {
      const int flags = ::fcntl(h, F_GETFL);
      if (flags < 0 || ::fcntl(h, F_SETFL, flags | O_APPEND) != 0) return Host::Append(h, buffer, n, done);
      info.appending = true;
    }
    return Write(h, buffer, n, done);
  }

  int Seek(FileHandle h, int64_t offset, Whence whence, int64_t* position) override {
    int how = whence == Whence::kBegin ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
    off_t at = ::lseek(h, off_t(offset), how);
    if (at < 0) return DosErrorFromErrno(errno);
    if (position) *position = int64_t(at);
    return kDosOk;
  }

  // The length is fstat's: once per mapping, so the finer timestamp it may cost the file's
  // next write (see Size) is not a cost per message.
  int MapForReading(FileHandle h, ViewSharing sharing = ViewSharing::kThisProgramOnly) override {
    HandleInfo* known = Known(h);
    if (!known) return kDosInvalidHandle;
    if (!MappedCopyReady()) return kDosInvalidFunction;
    struct stat st {};
    if (::fstat(h, &st) != 0) return DosErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return kDosInvalidFunction;
    if (sharing == ViewSharing::kLockedWriters) {
      struct statfs fs {};
      if (::fstatfs(h, &fs) != 0 || !ViewsStayCurrentOn(int64_t(fs.f_type))) return kDosInvalidFunction;
    }
    HandleInfo& info = *known;
    info.identity = FileIdentity{st.st_dev, st.st_ino};
    info.view.Drop();
    if (st.st_size == 0) return kDosOk;  // nothing to map: every read goes past the view
    void* base = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, h, 0);
    if (base == MAP_FAILED) return DosErrorFromErrno(errno);
    info.view = ReadView(static_cast<const uint8_t*>(base), size_t(st.st_size));
    return kDosOk;
  }

  // The size comes from seeking to the end and back, not from fstat: on file systems with
  // fine-grained timestamps a stat of a file makes its next write take a fresh timestamp
  // from the fine clock, and on ext4 that costs a journal transaction per write. An add asks
  // the size of a file it then appends to, so fstat here would tax every message.
  int Size(FileHandle h, int64_t* size) override {
    const off_t at = ::lseek(h, 0, SEEK_CUR);
    if (at < 0) return DosErrorFromErrno(errno);
    const off_t end = ::lseek(h, 0, SEEK_END);
    const int endErrno = errno;
    if (::lseek(h, at, SEEK_SET) < 0) return DosErrorFromErrno(errno);
    if (end < 0) return DosErrorFromErrno(endErrno);
    *size = int64_t(end);
    return kDosOk;
  }

  int Truncate(FileHandle h, int64_t size) override {
    if (int e = CheckWritable(h)) return e;
    if (size < 0) return kDosInvalidAccess;
    while (::ftruncate(h, off_t(size)) != 0) {
      if (errno != EINTR) return DosErrorFromErrno(errno);
    }
    if (AnyView()) {
      if (std::optional<FileIdentity> identity = IdentityOf(h)) LimitViews(*identity, size);
    }
    return kDosOk;
  }

  int Duplicate(FileHandle h, FileHandle* out) override {
    *out = kNoHandle;
    int fd = ::fcntl(h, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return DosErrorFromErrno(errno);
    handles_.Set(fd, InfoOf(h).ForDuplicate());
    *out = fd;
    return kDosOk;
  }

  int Commit(FileHandle h) override {
    if (::fsync(h) != 0) {
      // A descriptor that cannot be synchronised (a pipe, a terminal) has nothing to commit.
      if (errno == EINVAL || errno == EROFS) return kDosOk;
      return DosErrorFromErrno(errno);
    }
    return kDosOk;
  }

  bool FileExists(std::string_view path) override {
    struct stat st {};
    return StatPath(path, &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool DirectoryExists(std::string_view path) override {
    struct stat st {};
    return StatPath(path, &st) == 0 && S_ISDIR(st.st_mode);
  }

  int GetStamp(FileHandle h, FileStamp* stamp) override {
    struct stat st {};
    if (::fstat(h, &st) != 0) return DosErrorFromErrno(errno);
    struct tm local {};
    time_t t = st.st_mtim.tv_sec;
    if (!::localtime_r(&t, &local)) return kDosGeneralFailure;
    stamp->year = local.tm_year + 1900;
    stamp->month = local.tm_mon + 1;
    stamp->day = local.tm_mday;
    stamp->hour = local.tm_hour;
    stamp->minute = local.tm_min;
    stamp->second = local.tm_sec;
    stamp->nanosecond = int(st.st_mtim.tv_nsec);
    return kDosOk;
  }

  int SetStamp(FileHandle h, const FileStamp& stamp) override {
    struct tm local {};
    local.tm_year = stamp.year - 1900;
    local.tm_mon = stamp.month - 1;
    local.tm_mday = stamp.day;
    local.tm_hour = stamp.hour;
    local.tm_min = stamp.minute;
    local.tm_sec = stamp.second;
    local.tm_isdst = -1;
    time_t t = ::mktime(&local);
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;  // keep the access time
    times[1].tv_sec = t;
    times[1].tv_nsec = stamp.nanosecond >= 0 && stamp.nanosecond < 1000000000 ? stamp.nanosecond : 0;
    if (::futimens(h, times) != 0) return DosErrorFromErrno(errno);
    return kDosOk;
  }

  int GetAttributes(std::string_view path, uint8_t* attributes) override {
    *attributes = 0;
    struct stat st {};
    if (int e = StatPath(path, &st)) return e;
    if (S_ISDIR(st.st_mode)) *attributes |= kAttrDirectory;
    if ((st.st_mode & kWriteBits) == 0) *attributes |= kAttrReadOnly;
    return kDosOk;
  }

  int SetAttributes(std::string_view path, uint8_t attributes) override {
    std::string hp;
    if (int e = ResolvePath(path, view_, &hp)) return e;
    struct stat st {};
    if (::stat(hp.c_str(), &st) != 0) return PathError(errno, hp);
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    if (attributes & kAttrReadOnly) {
      wanted = mode & ~kWriteBits;
    } else if ((mode & kWriteBits) == 0) {
      wanted = mode | S_IWUSR;
    }
    // Hidden, system and archive have no counterpart here and are accepted as they are.
    if (wanted != mode && ::chmod(hp.c_str(), wanted) != 0) return PathError(errno, hp);
    return kDosOk;
  }

  int GetMode(std::string_view path, uint32_t* mode) override {
    *mode = 0;
    struct stat st {};
    if (int e = StatPath(path, &st)) return e;
    *mode = uint32_t(st.st_mode & 07777);
    return kDosOk;
  }

  int RealPath(std::string_view path, std::string* hostPath) override {
    std::string hp;
    if (int e = ResolvePath(path, view_, &hp)) return e;
    char* real = ::realpath(hp.c_str(), nullptr);
    if (!real) return PathError(errno, hp);
    *hostPath = real;
    std::free(real);
    return kDosOk;
  }

  int SetMode(std::string_view path, uint32_t mode) override {
    std::string hp;
    if (int e = ResolvePath(path, view_, &hp)) return e;
    if (::chmod(hp.c_str(), mode_t(mode & 07777)) != 0) return PathError(errno, hp);
    return kDosOk;
  }

  int SetModeOf(FileHandle h, uint32_t mode) override {
    if (::fchmod(h, mode_t(mode & 07777)) != 0) return DosErrorFromErrno(errno);
    return kDosOk;
  }

  int MakeDirectory(std::string_view path) override {
    std::string hp;
    if (int e = ResolvePath(path, view_, &hp)) return e;
    if (::mkdir(hp.c_str(), 0777) != 0) return PathError(errno, hp);
    return kDosOk;
  }

  int LockRegion(FileHandle h, uint32_t offset, uint32_t length) override {
    HandleInfo* known = Known(h);
    if (!known) return kDosInvalidHandle;
    HandleInfo& info = *known;
    if (length == 0) return kDosOk;  // an empty region conflicts with nothing
    for (const Region& r : *info.regions) {
      if (offset < r.offset + r.length && r.offset < uint64_t(offset) + length) {
        return kDosLockViolation;
      }
    }
    struct flock fl {};
    fl.l_type = info.descriptorReadOnly ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;
    if (::fcntl(h, F_OFD_SETLK, &fl) != 0) return DosLockErrorFromErrno(errno);
    info.regions->push_back(Region{offset, length});
    return kDosOk;
  }

  int UnlockRegion(FileHandle h, uint32_t offset, uint32_t length) override {
    HandleInfo* known = Known(h);
    if (!known) return kDosInvalidHandle;
    HandleInfo& info = *known;
    if (length == 0) return kDosOk;
    std::vector<Region>& regions = *info.regions;
    auto it = regions.begin();
    while (it != regions.end() && !(it->offset == offset && it->length == length)) ++it;
    if (it == regions.end()) return kDosLockViolation;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    fl.l_pid = 0;
    if (::fcntl(h, F_OFD_SETLK, &fl) != 0) return DosLockErrorFromErrno(errno);
    regions.erase(it);
    return kDosOk;
  }

  bool RegionLocksSupported() override {
    if (!regionLocks_) regionLocks_ = ProbeRegionLocks();
    return *regionLocks_;
  }

  std::optional<std::string> GetEnv(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  bool LocaleIsUtf8() override { return LocaleCharsetIsUtf8(); }

  std::string ProgramPath() override {
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return {};
    buffer.resize(size_t(n));
    return buffer;
  }

  std::string ProgramDirectory() override { return HostParentDirectory(ProgramPath()); }

  // The local time is worked out once per second of the clock: within the same second
  // only the hundredths differ (a run asks for the time for every message it writes).
  LocalTime Now() override {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (!nowKnown_ || ts.tv_sec != nowSecond_) {
      struct tm local {};
      time_t t = ts.tv_sec;
      ::localtime_r(&t, &local);
      LocalTime& now = now_;
      now.year = local.tm_year + 1900;
      now.month = local.tm_mon + 1;
      now.day = local.tm_mday;
      now.hour = local.tm_hour;
      now.minute = local.tm_min;
      now.second = std::min(local.tm_sec, 59);  // a leap second still reads as a valid time
      now.dayOfWeek = local.tm_wday;
      nowSecond_ = ts.tv_sec;
      nowKnown_ = true;
    }
    LocalTime now = now_;
    now.hundredths = int(ts.tv_nsec / 10000000);
    return now;
  }

  uint64_t MonotonicMs() override {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  }

  void SleepMs(uint32_t milliseconds) override {
    struct timespec want {};
    want.tv_sec = time_t(milliseconds / 1000);
    want.tv_nsec = long(milliseconds % 1000) * 1000000L;
    struct timespec left {};
    while (::nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
  }

  uint32_t Random(uint32_t bound) override {
    if (bound == 0) return 0;
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random_);
  }

  uint64_t LargestFreeBlock() override { return kHeapBudget; }
  bool AllocationAllowed(size_t) override { return true; }

  Console& Screen() override {
    if (!console_) console_ = MakeTerminalConsole(GetEnv("NO_COLOR").has_value());
    return *console_;
  }

  void CatchStopSignals() override {
    struct sigaction caught {};
    caught.sa_handler = NoteStopSignal;
    // One stop signal never interrupts the handler of another; interrupted system calls
    // (a write to the terminal) are resumed rather than failed.
    sigemptyset(&caught.sa_mask);
    for (int s : kStopSignals) sigaddset(&caught.sa_mask, s);
    caught.sa_flags = SA_RESTART;
    for (int s : kStopSignals) {
      struct sigaction before {};
      if (::sigaction(s, nullptr, &before) != 0) continue;
      // Ignored when the process started (nohup, a background job): it stays ignored.
      if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;
      ::sigaction(s, &caught, nullptr);
    }
  }

  int StopSignal() override { return int(stopSignal); }

 private:
  // A handle this host opened and has not closed is open; any other descriptor is asked of
  // the system (a lock is taken often, and the question costs a system call).
  // The handle's information when it is an open descriptor (one lookup for a handle this
  // host opened); nullptr otherwise.
  HandleInfo* Known(FileHandle h) {
    if (HandleInfo* info = handles_.Find(h)) return info;
    if (::fcntl(h, F_GETFD) < 0) return nullptr;
    return &InfoOf(h);
  }

  // The entry of a descriptor that is open (h >= 0).
  HandleInfo& InfoOf(FileHandle h) {
    if (HandleInfo* info = handles_.Find(h)) return *info;
    // A descriptor this host did not open (a standard stream): learn its access mode.
    HandleInfo info;
    int flags = ::fcntl(h, F_GETFL);
    info.descriptorReadOnly = flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
    return handles_.Set(h, std::move(info));
  }

  bool AnyView() {
    bool any = false;
    handles_.ForEach([&any](HandleInfo& info) { any = any || info.view.Mapped(); });
    return any;
  }

  // The views of one file serve no byte past `length`: the file was cut there.
  void LimitViews(const FileIdentity& file, int64_t length) {
    handles_.ForEach([&](HandleInfo& info) {
      if (info.view.Mapped() && info.identity == file) info.view.Limit(length);
    });
  }

  std::optional<FileIdentity> IdentityOf(FileHandle h) {
    HandleInfo* info = Known(h);
    if (info && info->identity) return info->identity;
    struct stat st {};
    if (::fstat(h, &st) != 0) return std::nullopt;
    FileIdentity identity{st.st_dev, st.st_ino};
    if (info) info->identity = identity;
    return identity;
  }

  int CheckWritable(FileHandle h) {
    const HandleInfo* info = handles_.Find(h);
    if (info && info->readOnly) return kDosAccessDenied;
    return kDosOk;
  }

  int StatPath(std::string_view path, struct stat* st) {
    std::string hp;
    if (int e = ResolvePath(path, view_, &hp)) return e;
    if (::stat(hp.c_str(), st) != 0) return PathError(errno, hp);
    return kDosOk;
  }

  static bool ProbeRegionLocks() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bulletix-lock-XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return true;  // cannot probe: Linux has the locks, assume them
    ::unlink(pattern.c_str());
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fl.l_pid = 0;
    bool supported = ::fcntl(fd, F_OFD_GETLK, &fl) == 0;
    ::close(fd);
    return supported;
  }

  PathView view_;
  HandleTable handles_;
  std::optional<bool> regionLocks_;
  std::mt19937 random_;
  std::unique_ptr<Console> console_;
  // Now(): the local time of the clock's second nowSecond_ (hundredths not kept).
  bool nowKnown_ = false;
  time_t nowSecond_ = 0;
  LocalTime now_;
};

}  // namespace

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

Host& SystemHost() {
  static PosixHost host;
  return host;
}

}  // namespace bx
