// The fault-injecting host does what each fault says, and nothing more.
#include "testhost/faulty_host.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
using bx::testing::FaultyHost;
using bx::testing::RecordingConsole;
namespace {

// Wraps the real system host in a fault-injecting one and drives it through actual files in a
// temporary directory. A test arms a fault, makes the calls that should meet it, and checks the
// returned DOS error number, often together with the bytes left on disk once the handle is closed.
// Make and Put go through the same host, so their creates and writes meet armed faults and are
// counted too. Every test gets a fresh fixture, so no fault, crash or write count carries over
// from one to the next.
class Faults : public ::testing::Test {
 protected:
  // gtest's ASSERT macros return without a value, so a helper that returns a handle has to use
  // EXPECT; after a failed create the test goes on and its later calls fail as well.
  FileHandle Make(const std::string& name) {
    FileHandle h = kNoHandle;
    EXPECT_EQ(host_.Create(dir_ / name, &h), 0);
    return h;
  }
  // The return value is the error number alone. A short write also returns 0, so a test about a
  // full disk must look at done.
  int Put(FileHandle h, const std::string& bytes, size_t* done = nullptr) {
    size_t n = 0;
    int e = host_.Write(h, bytes.data(), bytes.size(), &n);
    if (done) *done = n;
    return e;
  }

  // Declared before host_, so it is destroyed after it and the directory outlasts the host that
  // has files open in it.
  testing::TempDir dir_;
  FaultyHost host_{SystemHost()};
};

TEST_F(Faults, NthWriteFailsOnlyOnMatchingPaths) {
  FileHandle data = Make("MSG1.DAT");
  FileHandle other = Make("OTHER.DAT");
  // Counts matching writes from the moment of arming: "o" goes to OTHER.DAT and is passed over,
  // "1" is the first, "2" the second and fails.
  host_.FailWriteAfter(2, kDosWriteFault, "msg1");  // case-blind substring
  EXPECT_EQ(Put(other, "o"), 0);                    // does not count
  EXPECT_EQ(Put(data, "1"), 0);
  size_t done = 9;
  EXPECT_EQ(Put(data, "2", &done), kDosWriteFault);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Put(data, "3"), 0);  // a one-time fault
  // The total ignores the path filter and takes in the failed write: "o", "1", "2" and "3" make 4.
  EXPECT_EQ(host_.WriteCount(), 4);
  host_.Close(data);
  host_.Close(other);
  // The failed write left no gap, so "3" landed directly after "1".
  EXPECT_EQ(testing::ReadFile(dir_ / "MSG1.DAT"), "13");
}

TEST_F(Faults, TruncateCountsAsAWrite) {
  FileHandle h = Make("f");
  EXPECT_EQ(Put(h, "abc"), 0);
  // Armed after "abc" was written, so that write is not counted and the truncate is number 1.
  host_.FailWriteAfter(1, kDosAccessDenied);
  EXPECT_EQ(host_.Truncate(h, 0), kDosAccessDenied);
  host_.Close(h);
  EXPECT_EQ(testing::ReadFile(dir_ / "f"), "abc");
}

TEST_F(Faults, DiskFullWritesWhatFits) {
  FileHandle h = Make("f");
  // The five bytes are used up across calls: "abc" takes 3, "defg" gets the last 2, "h" gets none.
  // As on DOS, a full disk shows as a short count with error 0.
  host_.DiskFullAfterBytes(5);
  size_t done = 0;
  EXPECT_EQ(Put(h, "abc", &done), 0);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(Put(h, "defg", &done), 0);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(Put(h, "h", &done), 0);
  EXPECT_EQ(done, 0u);
  host_.Close(h);
  EXPECT_EQ(testing::ReadFile(dir_ / "f"), "abcde");
}

TEST_F(Faults, CrashKeepsTheDiskAsItWas) {
  testing::WriteFile(dir_ / "keep", "kept");
  FileHandle h = Make("f");
  // The second write still reaches the disk; the crash sets in right after it, so Crashed turns
  // true between "2" and "lost".
  host_.CrashAfterWrites(2);
  EXPECT_EQ(Put(h, "1"), 0);
  EXPECT_FALSE(host_.Crashed());
  EXPECT_EQ(Put(h, "2"), 0);
  EXPECT_TRUE(host_.Crashed());
  size_t done = 0;
  // From here calls report success and do nothing, so a caller runs on as if all were well while
  // the disk stays frozen.
  EXPECT_EQ(Put(h, "lost", &done), 0);  // reported as written
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(host_.Truncate(h, 0), 0);
  EXPECT_EQ(host_.Commit(h), 0);
  EXPECT_EQ(host_.Close(h), 0);
  EXPECT_EQ(testing::ReadFile(dir_ / "f"), "12");

  // Nothing else reaches the disk either, yet creates still give usable handles.
  EXPECT_EQ(host_.Delete(dir_ / "keep"), 0);
  EXPECT_EQ(host_.Rename(dir_ / "f", dir_ / "g"), 0);
  EXPECT_EQ(host_.MakeDirectory(dir_ / "sub"), 0);
  EXPECT_EQ(host_.SetAttributes(dir_ / "f", kAttrReadOnly), 0);
  FileHandle again = kNoHandle;
  // A create normally empties an existing file. The check further down that "keep" still reads
  // "kept" shows that this one never touched it.
  ASSERT_EQ(host_.Create(dir_ / "keep", &again), 0);
  EXPECT_EQ(Put(again, "x"), 0);
  EXPECT_EQ(host_.Close(again), 0);
  ASSERT_EQ(host_.Create(dir_ / "fresh", &again), 0);
  EXPECT_EQ(host_.Close(again), 0);
  std::string name;
  ASSERT_EQ(host_.CreateUnique(dir_.path(), &name, &again), 0);
  EXPECT_EQ(name.size(), 8u);
  EXPECT_EQ(host_.Close(again), 0);
  EXPECT_EQ(testing::ReadFile(dir_ / "keep"), "kept");
  // The queries tell the state of the real disk, not the pretended one: the rename returned 0, yet
  // "f" is there and "g" is not.
  EXPECT_TRUE(host_.FileExists(dir_ / "f"));
  EXPECT_FALSE(host_.FileExists(dir_ / "g") || host_.FileExists(dir_ / "fresh") ||
               host_.FileExists(dir_ / name) || host_.DirectoryExists(dir_ / "sub"));
  uint8_t attributes = 0;
  EXPECT_EQ(host_.GetAttributes(dir_ / "f", &attributes), 0);
  // The read-only attribute set after the crash was dropped as well.
  EXPECT_EQ(attributes, 0);
}

TEST_F(Faults, OpensCreatesReadsSeeksClosesAndCommits) {
  testing::WriteFile(dir_ / "a.dat", "abc");
  FileHandle h = kNoHandle;
  // The last argument is how many opens fail: two are refused and the third goes through. The name
  // matches case-blind.
  host_.FailOpen("A.DAT", kDosSharingViolation, 2);
  EXPECT_EQ(host_.Open(dir_ / "a.dat", Access::kReadOnly, &h), kDosSharingViolation);
  EXPECT_EQ(host_.Open(dir_ / "a.dat", Access::kReadOnly, &h), kDosSharingViolation);
  ASSERT_EQ(host_.Open(dir_ / "a.dat", Access::kReadWrite, &h), 0);

  host_.FailReadAfter(2, kDosReadFault);
  char buffer[4];
  size_t done = 0;
  EXPECT_EQ(host_.Read(h, buffer, 1, &done), 0);
  EXPECT_EQ(host_.Read(h, buffer, 1, &done), kDosReadFault);
  EXPECT_EQ(host_.Read(h, buffer, 1, &done), 0);
  EXPECT_EQ(buffer[0], 'b');  // the failed read moved nothing

  // This fault names another path, so the seek on a.dat passes. The next one is armed without a
  // path and hits any file.
  host_.FailSeek(kDosGeneralFailure, 1, "other");
  EXPECT_EQ(host_.Seek(h, 0, Whence::kBegin, nullptr), 0);
  host_.FailSeek(kDosGeneralFailure, 1);
  EXPECT_EQ(host_.Seek(h, 0, Whence::kBegin, nullptr), kDosGeneralFailure);
  host_.FailCommit(kDosWriteFault);
  EXPECT_EQ(host_.Commit(h), kDosWriteFault);
  EXPECT_EQ(host_.Commit(h), kDosWriteFault);  // -1 = always
  host_.FailClose(kDosInvalidHandle, 1);
  EXPECT_EQ(host_.Close(h), kDosInvalidHandle);
  EXPECT_EQ(host_.Close(h), 0);  // the failed close left it open

  host_.FailCreate("new", kDosAccessDenied, 1);
  EXPECT_EQ(host_.Create(dir_ / "new", &h), kDosAccessDenied);
  EXPECT_EQ(h, kNoHandle);
  std::string name;
  // CreateUnique picks its own name but still meets the create faults.
  host_.FailCreate("", kDosTooManyOpenFiles, 1);
  EXPECT_EQ(host_.CreateUnique(dir_.path(), &name, &h), kDosTooManyOpenFiles);
  host_.ClearFaults();
  EXPECT_EQ(host_.Create(dir_ / "new", &h), 0);
  EXPECT_EQ(host_.Close(h), 0);
}

// The one-call transfers at an offset go through the same seek, read and write faults (and
// the same write count) as the two steps they stand for.
TEST_F(Faults, TransfersAtAnOffsetMeetTheSameFaults) {
  FileHandle h = Make("f");
  size_t done = 0;
  char buffer[4];
  // A read at an offset meets the seek fault before any read fault, as Seek followed by Read
  // would.
  host_.FailSeek(kDosGeneralFailure, 1);
  EXPECT_EQ(host_.ReadAtOffset(h, 0, buffer, 1, &done), kDosGeneralFailure);
  host_.FailReadAfter(1, kDosReadFault);
  EXPECT_EQ(host_.ReadAtOffset(h, 0, buffer, 1, &done), kDosReadFault);
  const int writes = host_.WriteCount();
  host_.FailWriteAfter(1, kDosWriteFault);
  EXPECT_EQ(host_.WriteAtOffset(h, 0, "x", 1, &done), kDosWriteFault);
  EXPECT_EQ(host_.WriteCount(), writes + 1);
  // With 0 the crash is in force at once, so not even the next write gets through, though it
  // reports success.
  host_.CrashAfterWrites(0);
  EXPECT_EQ(host_.WriteAtOffset(h, 0, "y", 1, &done), 0);
  host_.Close(h);
  EXPECT_EQ(testing::ReadFile(dir_ / "f"), "");  // the failed write and the lost one left nothing
}

// A positioned read of a handle the inner host has a view of meets the faults it meets
// without one; the fault host notes the handles viewed.
TEST_F(Faults, ReadsFromAViewMeetTheSameFaults) {
  FileHandle h = Make("USERS.DAT");
  ASSERT_EQ(Put(h, "0123456789"), 0);
  ASSERT_EQ(host_.MapForReading(h), 0);
  EXPECT_EQ(host_.MappedPaths(), std::vector<std::string>{dir_ / "USERS.DAT"});
  char buffer[4] = {};
  size_t done = 0;
  // A view needs no real seek, but the armed seek fault has to strike all the same.
  host_.FailSeek(kDosGeneralFailure, 1);
  EXPECT_EQ(host_.ReadAtOffset(h, 2, buffer, 3, &done), kDosGeneralFailure);
  // Reads are counted from here: the one at offset 2 gives "234", the second fails, and the same
  // read tried again gives "567".
  host_.FailReadAfter(2, kDosReadFault, "users");
  EXPECT_EQ(host_.ReadAtOffset(h, 2, buffer, 3, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "234");
  EXPECT_EQ(host_.ReadAtOffset(h, 5, buffer, 3, &done), kDosReadFault);
  // The count was 3 from the read before, so a failing read must reset it.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(host_.ReadAtOffset(h, 5, buffer, 3, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "567");
  host_.Close(h);
}

TEST_F(Faults, LocksAllocationAndLockSupport) {
  FileHandle h = Make("f");
  host_.RefuseLocks(1);
  EXPECT_EQ(host_.LockRegion(h, 0, 1), kDosLockViolation);
  EXPECT_EQ(host_.LockRegion(h, 0, 1), 0);
  host_.RefuseUnlocks(1);
  EXPECT_EQ(host_.UnlockRegion(h, 0, 1), kDosLockViolation);
  EXPECT_EQ(host_.UnlockRegion(h, 0, 1), 0);
  EXPECT_EQ(host_.LockCount(), 2);
  host_.Close(h);

  // Arguments are the first request to fail and how many fail from there: of five, numbers 2 and 3
  // are refused. With -1 the refusals do not run out.
  host_.FailAllocationAfter(2, 2);
  std::vector<bool> allowed;
  for (int i = 0; i < 5; ++i) allowed.push_back(host_.AllocationAllowed(100));
  EXPECT_EQ(allowed, (std::vector<bool>{true, false, false, true, true}));
  host_.FailAllocationAfter(1, -1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(host_.AllocationAllowed(1));

  EXPECT_TRUE(host_.RegionLocksSupported());
  host_.SetRegionLocksSupported(false);
  EXPECT_FALSE(host_.RegionLocksSupported());
}

// A stop signal arrives when asked: after a counted write has been done (of matching paths),
// during a counted pause, or at once; the first one is kept, and no handler is installed.
TEST_F(Faults, StopSignalsArriveWhereAsked) {
  FileHandle ix = Make("MSG1.IX");
  FileHandle other = Make("OTHER.DAT");
  host_.CatchStopSignals();
  EXPECT_TRUE(host_.CatchingStopSignals());
  // Arguments are the number of matching writes, the signal to report and the path filter.
  // StopSignal gives 0 until one has arrived.
  host_.RaiseStopAfterWrites(2, 15, "msg1.ix");
  EXPECT_EQ(Put(other, "o"), 0);  // does not count
  EXPECT_EQ(Put(ix, "1"), 0);
  EXPECT_EQ(host_.StopSignal(), 0);
  EXPECT_EQ(Put(ix, "2"), 0);  // written, and then the signal
  EXPECT_EQ(host_.StopSignal(), 15);
  host_.RaiseStop(2);  // a second signal: the first is kept
  EXPECT_EQ(host_.StopSignal(), 15);
  host_.Close(ix);
  host_.Close(other);
  EXPECT_EQ(testing::ReadFile(dir_ / "MSG1.IX"), "12");

  // A second host is needed because host_ already holds signal 15 and would keep it, hiding a new
  // one.
  FaultyHost paused(SystemHost());
  paused.SetInstantSleep(true);
  // Signal 1 comes with the second pause. It arrives although CatchStopSignals was never called on
  // this host.
  paused.RaiseStopAtPause(2, 1);
  paused.SleepMs(10);
  EXPECT_EQ(paused.StopSignal(), 0);
  paused.SleepMs(10);
  EXPECT_EQ(paused.StopSignal(), 1);
  EXPECT_FALSE(paused.CatchingStopSignals());
}

TEST_F(Faults, VirtualClockEnvironmentAndConsole) {
  host_.SetInstantSleep(true);
  uint64_t before = host_.MonotonicMs();
  host_.SleepMs(60000);
  // At least, not exactly, since real time may pass on top of the virtual minute; TotalSleptMs
  // counts only what was asked for.
  EXPECT_GE(host_.MonotonicMs(), before + 60000);
  EXPECT_EQ(host_.TotalSleptMs(), 60000u);

  LocalTime fixed;
  fixed.year = 1994;
  fixed.hour = 21;
  host_.SetNow(fixed);
  EXPECT_EQ(host_.Now().year, 1994);
  // Passing nullopt gives the real clock back.
  host_.SetNow(std::nullopt);
  EXPECT_GE(host_.Now().year, 2020);

  host_.SetEnv("WCNODEID", "7");
  EXPECT_EQ(host_.GetEnv("WCNODEID"), "7");
  host_.SetEnv("PATH", std::nullopt);
  EXPECT_EQ(host_.GetEnv("PATH"), std::nullopt);

  // A drive placed through SetEnv is seen by every path call of this host alone.
  testing::WriteFile(dir_ / "MAKEWILD.DAT", "m");
  host_.SetEnv("BULLETIX_DRIVE_W", dir_.path());
  EXPECT_TRUE(host_.FileExists("W:\\makewild.dat"));
  EXPECT_FALSE(SystemHost().FileExists("W:\\makewild.dat"));
  host_.SetEnv("BULLETIX_DRIVE_W", std::nullopt);
  FileHandle h = kNoHandle;
  // Once the drive is gone the path itself is unknown, hence path not found and not file not
  // found.
  EXPECT_EQ(host_.Open("W:\\MAKEWILD.DAT", Access::kReadOnly, &h), kDosPathNotFound);

  RecordingConsole screen;
  host_.SetConsole(&screen);
  host_.Screen().WriteLine("hello");
  host_.Screen().DrawAt(1, 65, 0x1F, " LockRetry #0");
  EXPECT_EQ(screen.text, "hello\n");
  // The attribute is recorded in decimal, 0x1F as 31, and the blank after the colon belongs to the
  // drawn text.
  EXPECT_EQ(screen.draws, (std::vector<std::string>{"1,65,31: LockRetry #0"}));
  screen.canSaveCells = false;
  EXPECT_FALSE(host_.Screen().SaveCells(1, 64, 17));
  // ReadKey takes keys off this queue and returns -1 when it is empty.
  screen.pendingKeys = {'y'};
  EXPECT_TRUE(host_.Screen().KeyPressed());
  EXPECT_EQ(host_.Screen().ReadKey(), 'y');
  EXPECT_EQ(host_.Screen().ReadKey(), -1);
  // The console is a local that dies before host_ does, so it must be detached before the test
  // returns.
  host_.SetConsole(nullptr);
  EXPECT_NE(&host_.Screen(), &screen);
}

}  // namespace
}  // namespace bx
