// Region locks belong to one open handle, as on DOS, and hold against other processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/host.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

class RegionLocks : public ::testing::Test {
 protected:
  void SetUp() override { testing::WriteFile(path_, std::string(64, 'x')); }
  FileHandle OpenHandle(Access access = Access::kReadWrite) {
    FileHandle h = kNoHandle;
    EXPECT_EQ(host_.Open(path_, access, &h), 0);
    return h;
  }
  // Runs this test program again to try a lock from another process; returns its result.
  int LockFromChild(uint32_t offset, uint32_t length) {
    testing::ProcessOptions options;
    options.env["BX_LOCK_CHILD"] = path_ + "|" + std::to_string(offset) + "|" + std::to_string(length);
    testing::ProcessResult r = testing::Run(
        {host_.ProgramPath(), "--gtest_filter=LockChild.TryLock"}, options);
    size_t at = r.out.find("lock result=");
    if (at == std::string::npos) return -1;
    return std::atoi(r.out.c_str() + at + 12);
  }

  testing::TempDir dir_;
  std::string path_ = dir_ / "shared.dat";
  Host& host_ = SystemHost();
};

TEST_F(RegionLocks, TwoHandlesOfOneProcessExcludeEachOther) {
  FileHandle a = OpenHandle();
  FileHandle b = OpenHandle(Access::kReadOnly);  // read-only handles lock exclusively too
  ASSERT_EQ(host_.LockRegion(a, 10, 5), 0);
  EXPECT_EQ(host_.LockRegion(b, 14, 1), kDosLockViolation);
  EXPECT_EQ(host_.LockRegion(b, 15, 5), 0);  // the neighbouring bytes are free
  EXPECT_EQ(host_.LockRegion(a, 17, 1), kDosLockViolation);
  EXPECT_EQ(host_.UnlockRegion(a, 10, 5), 0);
  EXPECT_EQ(host_.LockRegion(b, 10, 5), 0);
  EXPECT_EQ(host_.Close(a), 0);
  EXPECT_EQ(host_.Close(b), 0);
}

TEST_F(RegionLocks, ClosingOneHandleKeepsTheOthersLocks) {
  FileHandle a = OpenHandle();
  FileHandle b = OpenHandle();
  FileHandle c = OpenHandle();
  ASSERT_EQ(host_.LockRegion(a, 0, 1), 0);
  ASSERT_EQ(host_.LockRegion(b, 1, 1), 0);
  EXPECT_EQ(host_.Close(b), 0);  // drops b's lock only
  EXPECT_EQ(host_.LockRegion(c, 0, 1), kDosLockViolation);
  EXPECT_EQ(host_.LockRegion(c, 1, 1), 0);
  EXPECT_EQ(host_.Close(a), 0);
  EXPECT_EQ(host_.LockRegion(c, 0, 1), 0);
  EXPECT_EQ(host_.Close(c), 0);
}

TEST_F(RegionLocks, DosRulesWithinOneHandle) {
  FileHandle a = OpenHandle();
  ASSERT_EQ(host_.LockRegion(a, 100, 10), 0);      // beyond the end of the file is fine
  EXPECT_EQ(host_.LockRegion(a, 105, 10), kDosLockViolation);  // overlaps its own lock
  EXPECT_EQ(host_.UnlockRegion(a, 100, 5), kDosLockViolation); // not the locked region
  EXPECT_EQ(host_.UnlockRegion(a, 0, 1), kDosLockViolation);   // nothing locked there
  // The highest offsets the engine uses (its station claims) work.
  EXPECT_EQ(host_.LockRegion(a, 2147483647u - 250u, 1), 0);
  EXPECT_EQ(host_.UnlockRegion(a, 2147483647u - 250u, 1), 0);
  // A duplicate shares the open file and so its locks.
  FileHandle d = kNoHandle;
  ASSERT_EQ(host_.Duplicate(a, &d), 0);
  EXPECT_EQ(host_.UnlockRegion(d, 100, 10), 0);
  EXPECT_EQ(host_.UnlockRegion(a, 100, 10), kDosLockViolation);
  EXPECT_EQ(host_.LockRegion(12345, 0, 1), kDosInvalidHandle);
  EXPECT_TRUE(host_.RegionLocksSupported());
  EXPECT_EQ(host_.Close(d), 0);
  EXPECT_EQ(host_.Close(a), 0);
}

TEST_F(RegionLocks, AnotherProcessIsExcluded) {
  FileHandle a = OpenHandle(Access::kReadOnly);
  ASSERT_EQ(host_.LockRegion(a, 20, 4), 0);
  EXPECT_EQ(LockFromChild(22, 1), kDosLockViolation);
  EXPECT_EQ(LockFromChild(24, 1), 0);
  EXPECT_EQ(host_.UnlockRegion(a, 20, 4), 0);
  EXPECT_EQ(LockFromChild(22, 1), 0);
  EXPECT_EQ(host_.Close(a), 0);
}

// The other side of AnotherProcessIsExcluded: runs only in the child it starts.
TEST(LockChild, TryLock) {
  const char* request = std::getenv("BX_LOCK_CHILD");
  if (!request) GTEST_SKIP() << "runs only as the child of a lock test";
  std::string r = request;
  size_t bar1 = r.find('|'), bar2 = r.rfind('|');
  std::string path = r.substr(0, bar1);
  auto offset = uint32_t(std::stoul(r.substr(bar1 + 1, bar2 - bar1 - 1)));
  auto length = uint32_t(std::stoul(r.substr(bar2 + 1)));
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Open(path, Access::kReadWrite, &h), 0);
  std::printf("lock result=%d\n", host.LockRegion(h, offset, length));
  host.Close(h);
}

}  // namespace
}  // namespace bx
