// The system host's files: DOS error numbers, read-only handles and attributes, short
// transfers, unique names, renames and stamps.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "platform/dos_errors.h"
#include "platform/host.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

// Checks that the system host turns POSIX file behaviour into what a DOS program expects: calls
// return 0 or a DOS error number and hand back handles, byte counts and positions through
// pointers. The first test covers the errno tables alone, the last the clock, random numbers and
// program path; those between work on real files, each in its own temporary directory. They share
// one SystemHost object, so a test closes what it opens. Contents are read back at the end to show
// that a refused call changed nothing.
TEST(DosErrors, FromErrno) {
  // Several errno values fold into one DOS number: 5 covers every kind of refusal, from missing
  // permission to a directory used as a file.
  const std::pair<int, int> kCases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4}, {EACCES, 5}, {EPERM, 5},
      {EROFS, 5},   {ETXTBSY, 5}, {EISDIR, 5},  {EBADF, 6},  {EEXIST, 80}, {EINVAL, 12},
      {EIO, 31},
  };
  for (auto [e, dos] : kCases) EXPECT_EQ(DosErrorFromErrno(e), dos) << e;
  // A lock call may report a region held by someone else as EACCES, so here it becomes 33, a lock
  // violation, where the general table gives 5.
  for (int e : {EAGAIN, EACCES, EDEADLK}) EXPECT_EQ(DosLockErrorFromErrno(e), 33) << e;
  EXPECT_EQ(DosLockErrorFromErrno(EBADF), 6);
}

TEST(SystemHostFiles, ErrorsOfPathCalls) {
  testing::TempDir dir;
  testing::WriteFile(dir / "file", "x");
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  EXPECT_EQ(host.Open(dir / "missing", Access::kReadOnly, &h), kDosFileNotFound);
  // POSIX reports ENOENT both for a missing file and for a missing directory on the way. DOS tells
  // them apart, so the errno table alone, which gives 2, is not enough here.
  EXPECT_EQ(host.Open(dir / "nodir/missing", Access::kReadOnly, &h), kDosPathNotFound);
  EXPECT_EQ(host.Open(dir / "file/below", Access::kReadOnly, &h), kDosPathNotFound);
  // POSIX lets a directory be opened for reading, so this refusal has to come from the host
  // itself.
  EXPECT_EQ(host.Open(dir.path(), Access::kReadOnly, &h), kDosAccessDenied);
  EXPECT_EQ(host.Create(dir / "nodir/new", &h), kDosPathNotFound);
  EXPECT_EQ(host.Create(dir.path(), &h), kDosAccessDenied);
  // None of the failed opens and creates above stored anything in the handle.
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(host.Delete(dir / "missing"), kDosFileNotFound);
  EXPECT_EQ(host.Delete(dir.path()), kDosAccessDenied);
  EXPECT_EQ(host.MakeDirectory(dir / "nodir/sub"), kDosPathNotFound);
  uint8_t attributes = 0;
  EXPECT_EQ(host.GetAttributes(dir / "missing", &attributes), kDosFileNotFound);
  // A number that belongs to no open handle is refused with an error, here and in the read below.
  EXPECT_EQ(host.Close(12345), kDosInvalidHandle);
  size_t done = 0;
  char byte = 0;
  EXPECT_EQ(host.Read(12345, &byte, 1, &done), kDosInvalidHandle);
  // FileExists means a plain file: a directory has a call of its own.
  EXPECT_FALSE(host.FileExists(dir.path()));
  EXPECT_TRUE(host.DirectoryExists(dir.path()));
}

TEST(SystemHostFiles, ShortTransfersAndPositions) {
  testing::TempDir dir;
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Create(dir / "f", &h), 0);
  size_t done = 0;
  ASSERT_EQ(host.Write(h, "0123456789", 10, &done), 0);
  EXPECT_EQ(done, 10u);
  int64_t pos = -1;
  // Four back from the end of ten bytes is position 6, so the read that follows finds only "6789"
  // for its 16-byte request.
  ASSERT_EQ(host.Seek(h, -4, Whence::kEnd, &pos), 0);
  EXPECT_EQ(pos, 6);
  char buffer[16] = {};
  // Reading past the end is a short count, not an error.
  EXPECT_EQ(host.Read(h, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "6789");
  EXPECT_EQ(host.Read(h, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(host.Truncate(h, 3), 0);
  int64_t size = 0;
  EXPECT_EQ(host.Size(h, &size), 0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(host.Commit(h), 0);

  FileHandle d = kNoHandle;
  ASSERT_EQ(host.Duplicate(h, &d), 0);
  EXPECT_NE(d, h);
  EXPECT_EQ(host.Close(h), 0);
  // The truncate left three bytes, so reading from the start gives "012".
  EXPECT_EQ(host.Seek(d, 0, Whence::kBegin, &pos), 0);  // the duplicate outlives the original
  EXPECT_EQ(host.Read(d, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "012");
  EXPECT_EQ(host.Close(d), 0);
}

// The one-call forms read and write at an offset like Seek + Read/Write: short counts at the
// end, growth past it, the read-only refusal.
TEST(SystemHostFiles, TransfersAtAnOffset) {
  testing::TempDir dir;
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Create(dir / "f", &h), 0);
  size_t done = 0;
  // Written beyond the end of an empty file, this leaves a gap at 0 to 3, which the next write
  // fills without cutting off the tail.
  ASSERT_EQ(host.WriteAtOffset(h, 4, "4567", 4, &done), 0);
  EXPECT_EQ(done, 4u);
  ASSERT_EQ(host.WriteAtOffset(h, 0, "0123", 4, &done), 0);
  char buffer[16] = {};
  // Of the 16 bytes asked for at offset 2, the eight-byte file has 6.
  EXPECT_EQ(host.ReadAtOffset(h, 2, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "234567");
  EXPECT_EQ(host.ReadAtOffset(h, 20, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(host.Close(h), 0);
  EXPECT_EQ(testing::ReadFile(dir / "f"), "01234567");

  ASSERT_EQ(host.Open(dir / "f", Access::kReadOnly, &h), 0);
  // A value no refused write could give, so the 0 below proves that the count was set and not just
  // left alone.
  done = 7;
  EXPECT_EQ(host.WriteAtOffset(h, 0, "x", 1, &done), kDosAccessDenied);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(host.ReadAtOffset(h, 7, buffer, 1, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "7");
  EXPECT_EQ(host.Close(h), 0);
  EXPECT_EQ(testing::ReadFile(dir / "f"), "01234567");
}

// Append writes at the end as it is when writing: what another handle (another node) added
// since is kept, not overwritten.
TEST(SystemHostFiles, AppendGoesAfterWhatOthersAdded) {
  testing::TempDir dir;
  testing::WriteFile(dir / "log", "a");
  Host& host = SystemHost();
  FileHandle mine = kNoHandle, other = kNoHandle;
  ASSERT_EQ(host.Open(dir / "log", Access::kReadWrite, &mine), 0);
  ASSERT_EQ(host.Open(dir / "log", Access::kReadWrite, &other), 0);
  size_t done = 0;
  EXPECT_EQ(host.Append(mine, "b", 1, &done), 0);
  EXPECT_EQ(done, 1u);
  int64_t pos = 0;
  // The other handle now adds "c" at offset 2, exactly where the last append through mine ended.
  ASSERT_EQ(host.Seek(other, 0, Whence::kEnd, &pos), 0);
  ASSERT_EQ(host.Write(other, "c", 1, &done), 0);
  // Going on from its own last position would put "d" over the "c" and give "abd"; the end has to
  // be found anew for each append.
  EXPECT_EQ(host.Append(mine, "d", 1, &done), 0);
  host.Close(mine);
  host.Close(other);
  EXPECT_EQ(testing::ReadFile(dir / "log"), "abcd");

  ASSERT_EQ(host.Open(dir / "log", Access::kReadOnly, &mine), 0);
  EXPECT_EQ(host.Append(mine, "x", 1, &done), kDosAccessDenied);
  host.Close(mine);
}

TEST(SystemHostFiles, ReadOnlyHandlesAndAttribute) {
  testing::TempDir dir;
  testing::WriteFile(dir / "f", "data");
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Open(dir / "f", Access::kReadOnly, &h), 0);
  size_t done = 7;
  EXPECT_EQ(host.Write(h, "x", 1, &done), kDosAccessDenied);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(host.Truncate(h, 0), kDosAccessDenied);
  EXPECT_EQ(host.Close(h), 0);
  EXPECT_EQ(testing::ReadFile(dir / "f"), "data");

  // Read-only is the absence of write permission; it holds even for the superuser.
  ASSERT_EQ(host.SetAttributes(dir / "f", kAttrReadOnly | kAttrArchive), 0);
  uint8_t attributes = 0;
  EXPECT_EQ(host.GetAttributes(dir / "f", &attributes), 0);
  // The archive bit has no counterpart in the permission bits, so it is dropped without an error
  // and only read-only comes back.
  EXPECT_EQ(attributes, kAttrReadOnly);
  uint32_t mode = 0;
  EXPECT_EQ(host.GetMode(dir / "f", &mode), 0);
  // Write permission is gone for owner, group and others alike.
  EXPECT_EQ(mode & 0222, 0u);
  EXPECT_EQ(host.Open(dir / "f", Access::kReadWrite, &h), kDosAccessDenied);
  EXPECT_EQ(host.Create(dir / "f", &h), kDosAccessDenied);
  // On POSIX deleting depends on the directory's permissions, not the file's, so the host must
  // check the attribute itself to refuse as DOS does.
  EXPECT_EQ(host.Delete(dir / "f"), kDosAccessDenied);
  ASSERT_EQ(host.Open(dir / "f", Access::kReadOnly, &h), 0);
  EXPECT_EQ(host.Close(h), 0);

  ASSERT_EQ(host.SetAttributes(dir / "f", 0), 0);
  EXPECT_EQ(host.GetMode(dir / "f", &mode), 0);
  // Clearing the attribute gives at least the owner write permission again; the other write bits
  // are not checked.
  EXPECT_NE(mode & 0200, 0u);
  EXPECT_EQ(host.SetMode(dir / "f", 0640), 0);
  EXPECT_EQ(host.GetMode(dir / "f", &mode), 0);
  EXPECT_EQ(mode, 0640u);
  EXPECT_EQ(host.GetAttributes(dir.path(), &attributes), 0);
  // Only the directory bit is compared, so other attributes may be set too.
  EXPECT_EQ(attributes & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(host.Delete(dir / "f"), 0);
}

// A handle's information (read-only, appending, its locks) is kept by descriptor: a descriptor
// closed and given out again starts afresh, and a handle that is none is refused.
TEST(SystemHostFiles, ADescriptorGivenOutAgainStartsAfresh) {
  testing::TempDir dir;
  testing::WriteFile(dir / "r", "data");
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Open(dir / "r", Access::kReadOnly, &h), 0);
  // Left held on purpose: the close below has to drop the lock along with the rest of what is
  // known about the handle.
  ASSERT_EQ(host.LockRegion(h, 0, 1), 0);
  const FileHandle first = h;
  EXPECT_EQ(host.Close(h), 0);
  ASSERT_EQ(host.Create(dir / "w", &h), 0);
  EXPECT_EQ(h, first);  // the lowest free descriptor again
  size_t done = 0;
  // If the read-only mark had stayed with the descriptor number, this write and the append after
  // it would be refused.
  EXPECT_EQ(host.Write(h, "x", 1, &done), 0);
  EXPECT_EQ(host.Append(h, "y", 1, &done), 0);
  EXPECT_EQ(host.LockRegion(h, 0, 1), 0);  // the old handle's lock is not this one's
  EXPECT_EQ(host.UnlockRegion(h, 0, 1), 0);
  EXPECT_EQ(host.Close(h), 0);
  EXPECT_EQ(testing::ReadFile(dir / "w"), "xy");
  EXPECT_NE(host.Append(kNoHandle, "z", 1, &done), 0);
  // The count was 1 from the append of "y", so the refused call must have reset it.
  EXPECT_EQ(done, 0u);
}

TEST(SystemHostFiles, CreateUniqueGivesFreshNames) {
  testing::TempDir dir;
  Host& host = SystemHost();
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string name;
    FileHandle h = kNoHandle;
    // Odd rounds pass the directory with a trailing slash, even ones without. Both must work, and
    // the name comes back without the directory.
    ASSERT_EQ(host.CreateUnique(dir.path() + (i % 2 ? "/" : ""), &name, &h), 0);
    EXPECT_EQ(host.Close(h), 0);
    ASSERT_EQ(name.size(), 8u);
    // Eight capitals or digits with no extension make a name that is valid on DOS.
    for (char c : name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << name;
    EXPECT_TRUE(host.FileExists(dir / name));
    names.insert(name);
  }
  // A set drops duplicates, so 20 entries mean 20 different names. The files stay in place, so
  // each new name also had to avoid the earlier ones.
  EXPECT_EQ(names.size(), 20u);
  std::string name;
  FileHandle h = kNoHandle;
  EXPECT_EQ(host.CreateUnique(dir / "nodir", &name, &h), kDosPathNotFound);
}

TEST(SystemHostFiles, RenameNeverReplaces) {
  testing::TempDir dir;
  testing::WriteFile(dir / "a", "A");
  testing::WriteFile(dir / "B", "B");
  Host& host = SystemHost();
  // A plain POSIX rename would replace an existing target silently, and on a case-sensitive disk
  // it would see "b" as free beside "B". The host has to look for the name first.
  EXPECT_EQ(host.Rename(dir / "a", dir / "b"), kDosAccessDenied);  // B exists, case-blind
  EXPECT_EQ(testing::ReadFile(dir / "B"), "B");
  EXPECT_EQ(host.Rename(dir / "missing", dir / "c"), kDosFileNotFound);
  EXPECT_EQ(host.Rename(dir / "a", dir / "c"), 0);
  EXPECT_EQ(testing::ReadFile(dir / "c"), "A");
  EXPECT_FALSE(host.FileExists(dir / "a"));
}

TEST(SystemHostFiles, ReplaceFileTakesTheExistingNameCaseBlind) {
  testing::TempDir dir;
  testing::WriteFile(dir / "new", "N");
  testing::WriteFile(dir / "PROG", "old");
  Host& host = SystemHost();
  EXPECT_EQ(host.ReplaceFile(dir / "new", dir / "prog"), 0);  // replaces PROG, as DOS names it
  // The new contents sit under the spelling that was there before, PROG, not the one passed in.
  EXPECT_EQ(testing::ReadFile(dir / "PROG"), "N");
  EXPECT_FALSE(host.FileExists(dir / "new"));
  EXPECT_EQ(host.ReplaceFile(dir / "missing", dir / "PROG"), kDosFileNotFound);
}

TEST(SystemHostFiles, StampRoundTripsInLocalTime) {
  testing::TempDir dir;
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Create(dir / "f", &h), 0);
  // The second is even, so it would survive even the two-second steps of a DOS file time.
  FileStamp stamp{1994, 3, 7, 21, 5, 8};
  ASSERT_EQ(host.SetStamp(h, stamp), 0);
  FileStamp back;
  // Read back through the same open handle; the stamp after closing is not checked here.
  ASSERT_EQ(host.GetStamp(h, &back), 0);
  EXPECT_EQ(back, stamp);
  EXPECT_EQ(host.Close(h), 0);
}

TEST(SystemHostServices, ClockRandomAndProgram) {
  Host& host = SystemHost();
  LocalTime now = host.Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.hundredths >= 0 && now.hundredths < 100);
  uint64_t before = host.MonotonicMs();
  host.SleepMs(2);
  // A sleep may last longer than asked but never shorter, hence the lower bound alone.
  EXPECT_GE(host.MonotonicMs(), before + 2);
  // Results lie below the limit, so 1 leaves only 0. A limit of 0 leaves no range at all and also
  // gives 0.
  EXPECT_EQ(host.Random(0), 0u);
  EXPECT_EQ(host.Random(1), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_LT(host.Random(500), 500u);
  std::string program = host.ProgramPath();
  // 15 is the length of "/platform_tests", slash included. The test therefore depends on the name
  // of its own program, and a path shorter than that would make substr throw.
  EXPECT_EQ(program.substr(program.size() - 15), "/platform_tests");
  // The directory comes without a trailing slash.
  EXPECT_EQ(host.ProgramDirectory() + "/platform_tests", program);
  // An unset variable gives nullopt, which a caller can tell from one that is set but empty.
  EXPECT_EQ(host.GetEnv("BULLETIX_SURELY_UNSET_SETTING"), std::nullopt);
}

}  // namespace
}  // namespace bx
