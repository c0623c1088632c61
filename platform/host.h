// The host layer: everything the program asks of the operating system.
//
// The program was designed for DOS, so its callers speak DOS: file handles, DOS error
// numbers, region locks that belong to one open file, case-blind paths with drive letters,
// a text console with colour attributes. This interface gives them exactly that on Linux.
// Only platform/ includes operating-system headers; every other folder reaches the system
// through a Host reference, so tests can hand in a FaultyHost (tests/testhost/faulty_host.h) that fails
// on request.
//
// Conventions
// - Every call that can fail returns a DOS error number (0 = success); see DosError.
// - Paths are given as the program built them: DOS form (C:\WC\MSGS\MSG1.IX, drive letters
//   mapped through BULLETIX_DRIVE_<letter>) or host form (/srv/wc/MSGS/MSG1.IX). See
//   ResolvePath in paths.h.
// - Sharing modes of DOS opens (deny-none, compatibility) have no meaning on POSIX; they are
//   accepted by the callers and dropped here. Concurrency is carried by region locks alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

// DOS error numbers, plus the language run time's I/O results for short transfers.
enum DosError : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNoMemory = 8,
  kDosInvalidAccess = 12,
  kDosInvalidData = 13,
  kDosNotReady = 21,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosFileExists = 80,
  kDosShortRead = 100,   // a read returned fewer bytes than asked (end of file)
  kDosShortWrite = 101,  // a write wrote fewer bytes than asked (disk full)
};

using FileHandle = int;  // small non-negative numbers, as DOS hands them out
constexpr FileHandle kNoHandle = -1;

enum class Access { kReadOnly, kReadWrite };
enum class Whence { kBegin, kCurrent, kEnd };

// File date and time as DOS keeps them (two-second resolution is not imposed here). The
// host also carries the fraction of the second, so that a stamp read from one file and set
// on another gives both the same modification time to the nanosecond.
struct FileStamp {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int nanosecond = 0;
  bool operator==(const FileStamp&) const = default;
};

// DOS attribute bits. Only read-only is carried by the host (as the write permission
// bits); hidden, system and archive read back as 0 and setting them is accepted and ignored.
enum FileAttribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  int dayOfWeek = 0;                 // 0 = Sunday
  uint32_t SecondsSinceMidnight() const { return uint32_t(hour * 3600 + minute * 60 + second); }
};

// The attribute a DOS console starts in and comes back to: light grey on black, shown as the
// terminal's own colours.
inline constexpr uint8_t kDosNormalAttribute = 7;

// The text console: code page 437 text, DOS colour attributes, a cursor, a keyboard.
// Escape sequences and bells are sent only when standard output is a terminal and NO_COLOR
// is unset; otherwise text comes out as plain lines. Text is converted from code page 437 to UTF-8 when
// the locale's character set is UTF-8; bytes pass unchanged otherwise.
class Console {
 public:
  virtual ~Console() = default;
  virtual void Write(std::string_view cp437Text) = 0;   // no implicit line end
  void WriteLine(std::string_view cp437Text = {}) { Write(cp437Text); Write("\n"); }
  virtual void SetAttribute(uint8_t attribute) = 0;     // DOS attribute: 3 cyan, 14 yellow, ...
  virtual uint8_t Attribute() const = 0;                // the attribute in force
  virtual void HideCursor() = 0;
  virtual void ShowCursor() = 0;
  // Saves the cells of a screen row range so that DrawAt can be undone by RestoreCells.
  // Returns false when the cells cannot be saved (then nothing should be drawn).
  virtual bool SaveCells(int row, int firstColumn, int count) = 0;
  virtual void RestoreCells() = 0;
  // Writes text at a fixed position (1-based row and column) in the given attribute,
  // leaving the cursor where it was. Without a terminal this is a no-op.
  virtual void DrawAt(int row, int column, uint8_t attribute, std::string_view cp437Text) = 0;
  virtual void Tone(int hertz, int milliseconds) = 0;   // the terminal bell on a terminal
  // True when the output is a terminal, where a line can be rewritten in place; false when it
  // goes to a file or a pipe, which should receive whole lines only.
  virtual bool IsTerminal() const { return false; }
  virtual bool HasKeyboard() const = 0;                 // false when stdin is not a terminal
  virtual bool KeyPressed() = 0;
  virtual int ReadKey() = 0;                            // -1 when there is no keyboard
  virtual void FlushKeys() = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // ---- Files. All take paths as the program built them (see header comment).
  // A read-only handle refuses writes (5) but takes exclusive region locks like any other.
  // What is not a regular file (a pipe, /dev/stdin) is only ever read from: it is opened
  // for reading alone, so that its end is seen, and its locks are shared ones.
  virtual int Open(std::string_view path, Access access, FileHandle* out) = 0;
  // Creates or truncates, normal attributes, opened read/write.
  virtual int Create(std::string_view path, FileHandle* out) = 0;
  // Creates a new file with a fresh name of 8 upper-case letters or digits (no extension)
  // in directory dir (which may or may not end in a separator), with exclusive create.
  // *name receives the bare file name.
  virtual int CreateUnique(std::string_view dir, std::string* name, FileHandle* out) = 0;
  virtual int Close(FileHandle h) = 0;
  virtual int Delete(std::string_view path) = 0;
  virtual int Rename(std::string_view from, std::string_view to) = 0;  // never replaces
  // Renames from over to, replacing an existing file in one atomic step (so that a reader of
  // `to` sees either the old file or the new one, never none). Both in one directory.
  virtual int ReplaceFile(std::string_view from, std::string_view to) = 0;
  // Read and write transfer up to n bytes at the current position; *done receives the count.
  // Reaching end of file is not an error (the count is short); a disk-full write is not an
  // error either (the count is short). Callers turn short counts into 100/101 as they need.
  virtual int Read(FileHandle h, void* buffer, size_t n, size_t* done) = 0;
  virtual int Write(FileHandle h, const void* buffer, size_t n, size_t* done) = 0;
  virtual int Seek(FileHandle h, int64_t offset, Whence whence, int64_t* position) = 0;
  // A Seek to offset followed by a Read or Write, in one call where the system has one.
  // The file position afterwards is unspecified: callers that go on with Read or Write
  // seek first. The forms here take the two steps, so a host that fails Seek, Read or Write
  // on request fails these too.
  virtual int ReadAtOffset(FileHandle h, int64_t offset, void* buffer, size_t n, size_t* done) {
    *done = 0;
    int64_t position = 0;
    if (int e = Seek(h, offset, Whence::kBegin, &position)) return e;
    return Read(h, buffer, n, done);
  }
  virtual int WriteAtOffset(FileHandle h, int64_t offset, const void* buffer, size_t n, size_t* done) {
    *done = 0;
    int64_t position = 0;
    if (int e = Seek(h, offset, Whence::kBegin, &position)) return e;
    return Write(h, buffer, n, done);
  }
  // Writes at the end of the file as it is at the moment of writing (a Seek to the end and a
  // Write; the system host makes the handle append-only, so that it is one call and the end
  // is never another process's stale one). A handle appended to this way writes nowhere else.
  virtual int Append(FileHandle h, const void* buffer, size_t n, size_t* done) {
    *done = 0;
    int64_t position = 0;
    if (int e = Seek(h, 0, Whence::kEnd, &position)) return e;
    return Write(h, buffer, n, done);
  }
  // Asks that ReadAtOffset on h be served from a read-only view of the file as long as it is
  // at this moment, without a system call per read. The view follows this process's own
  // writes through any handle. Reads that reach past the length at the time of the call, and
  // every other call on h, go on as before; Close ends the view. A second call takes the
  // file's length anew. 0 when the view is made; a host without such views, or one that
  // cannot keep this file's view current (below), answers kDosInvalidFunction, and the reads
  // stay as they are.
  //
  // kThisProgramOnly: no other program changes the file while it is open. A file another
  // program shortens all the same reads back as the host can tell (a short read where the
  // cut reaches past a whole page of the view; see the system host).
  // kLockedWriters: other programs write the file too, each change under a region lock
  // this program takes as well before it reads what the change touched. The view is made
  // only where every program's writes land in the very pages the view shows (a local file
  // system; not a network one, whose client keeps pages of its own). A file other programs
  // cut back (an add taken back) must be read only within a length learnt under the lock.
  enum class ViewSharing : uint8_t { kThisProgramOnly, kLockedWriters };
  virtual int MapForReading(FileHandle, ViewSharing = ViewSharing::kThisProgramOnly) { return kDosInvalidFunction; }
  virtual int Size(FileHandle h, int64_t* size) = 0;
  virtual int Truncate(FileHandle h, int64_t size) = 0;
  virtual int Duplicate(FileHandle h, FileHandle* out) = 0;
  virtual int Commit(FileHandle h) = 0;  // fsync
  // True only for an existing entry that is not a directory.
  virtual bool FileExists(std::string_view path) = 0;
  virtual bool DirectoryExists(std::string_view path) = 0;
  virtual int GetStamp(FileHandle h, FileStamp* stamp) = 0;
  virtual int SetStamp(FileHandle h, const FileStamp& stamp) = 0;
  virtual int GetAttributes(std::string_view path, uint8_t* attributes) = 0;
  virtual int SetAttributes(std::string_view path, uint8_t attributes) = 0;
  // Permission bits of an existing file (for copies that must keep them, e.g. /N).
  virtual int GetMode(std::string_view path, uint32_t* mode) = 0;
  virtual int SetMode(std::string_view path, uint32_t mode) = 0;
  // The same for an open file: changes that file, whatever its name has come to name since.
  virtual int SetModeOf(FileHandle h, uint32_t mode) = 0;
  // The host path of the file that path names, with every symbolic link followed: the file
  // to rewrite when the program's file is a link to it (the link must stay a link).
  virtual int RealPath(std::string_view path, std::string* hostPath) = 0;
  virtual int MakeDirectory(std::string_view path) = 0;

  // ---- Region locks: a lock belongs to one open handle, as on DOS. Two handles of one
  // process exclude each other; closing one handle never drops another handle's locks.
  // A refused lock or unlock is kDosLockViolation (33). Offsets up to 2147483647.
  virtual int LockRegion(FileHandle h, uint32_t offset, uint32_t length) = 0;
  virtual int UnlockRegion(FileHandle h, uint32_t offset, uint32_t length) = 0;
  virtual bool RegionLocksSupported() = 0;

  // ---- Environment and program.
  virtual std::optional<std::string> GetEnv(std::string_view name) = 0;
  // True when the character set of the user's locale (LC_ALL, LC_CTYPE, LANG) is UTF-8.
  virtual bool LocaleIsUtf8() = 0;
  // Full path of the running executable (its real location), and its directory.
  virtual std::string ProgramPath() = 0;
  virtual std::string ProgramDirectory() = 0;

  // ---- Clock, pauses, randomness.
  virtual LocalTime Now() = 0;
  virtual uint64_t MonotonicMs() = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
  virtual uint32_t Random(uint32_t bound) = 0;  // uniform in [0, bound), 0 when bound is 0

  // ---- Heap. "Largest free block" has no meaning on Linux; the host reports a large value.
  // Callers whose allocations may fail for want of memory ask AllocationAllowed first, so a
  // test can simulate a shortage.
  virtual uint64_t LargestFreeBlock() = 0;
  virtual bool AllocationAllowed(size_t bytes) = 0;

  // ---- Console.
  virtual Console& Screen() = 0;

  // ---- Stop signals. Once CatchStopSignals has been called, SIGINT, SIGTERM and SIGHUP no
  // longer end the process at once: their handler only notes the first of them, and the
  // program asks StopSignal at the points where it can end cleanly. A signal that was set to
  // be ignored when the process started (nohup) stays ignored. Further signals change
  // nothing: the first one is kept and the program goes on ending as it had begun to.
  virtual void CatchStopSignals() = 0;
  // The number of the first stop signal received since CatchStopSignals; 0 when none.
  virtual int StopSignal() = 0;
};

// "SIGINT", "SIGTERM", "SIGHUP"; any other number as "signal <n>".
std::string SignalName(int signal);

// The real host for this machine (POSIX). One per process is enough; tests may make more.
Host& SystemHost();

}  // namespace bx
