// The stamped copy of an attachment: its eight results, through the fault-injecting host.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/process.h"
#include "support/tempdir.h"
#include "system/errorlog.h"
#include "system/filecopy.h"
#include "support/home.h"
#include "support/run_end.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using namespace bx::testing;

// Checks on files in a temporary directory that a copy carries its source's data, modification
// time and permissions, and that a failing step gives its own result. The tests make a source with
// a fixed time, copy it through a TestHost and then look at the disk again. CopyFileStamped is
// called both with a destination name alone and with a handle already open, while faults armed on
// the host make chosen steps fail. CopyAttachment is tested one level up, where a failure ends the
// run: EndOf catches that end, and the message is read from the recorded console text.
testing::DiskStamp MTime(const std::string& path) { return testing::StampOf(path); }

// A source with a known modification time, to the nanosecond.
void MakeSource(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  // Set after the write, which would itself move the time. The nonzero nanoseconds expose a copy
  // that keeps whole seconds only.
  testing::SetModificationTime(path, 765432100, 123456789);
}

TEST(CopyFileStamped, CopiesDataStampAndPermissions) {
  for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(100000)}) {
    TempDir d;
    TestHost host(d.path());
    std::string bytes(size, '\0');
    // 7 is odd, so the pattern passes through all 256 byte values (3, 10, 17, ...), zero and line
    // ends among them.
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + 3);
    MakeSource(d / "SRC", bytes);
    fs::permissions(d / "SRC", fs::perms(0640));
    // Longer than the 0 and 1 byte sources, so old text would show behind the copy if the
    // destination were not cut.
    WriteFile(d / "DEST", "an empty unique file would be here, longer than some sources");
    uint8_t buffer[system::kCopyBufferSize];
    ASSERT_EQ(system::CopyFileStamped(host, d / "SRC", d / "DEST", buffer, system::kCopyBufferSize), system::kCopyOk) << size;
    EXPECT_EQ(ReadFile(d / "DEST"), bytes) << size;
    testing::DiskStamp src = MTime(d / "SRC"), dst = MTime(d / "DEST");
    EXPECT_EQ(dst.seconds, src.seconds);
    EXPECT_EQ(dst.nanoseconds, src.nanoseconds);
    EXPECT_EQ(fs::status(d / "DEST").permissions(), fs::perms(0640));
    EXPECT_EQ(ReadFile(d / "SRC"), bytes);  // the source is never changed
  }
}

// The attachment's file is made exclusively and copied into while still open: a link put
// in its name's place in the meantime (the directory may be writable by others) is never
// written through, and the file it names keeps its data and permissions.
TEST(CopyFileStamped, ACopyIntoTheFileMadeIgnoresALinkPutAtItsName) {
  TempDir d;
  TestHost host(d.path());
  MakeSource(d / "SRC", "attached data");
  fs::permissions(d / "SRC", fs::perms(0444));
  WriteFile(d / "VICTIM", "keep");
  // Differs from the source's 0444, so a permission change made through the link would show.
  fs::permissions(d / "VICTIM", fs::perms(0640));
  fs::create_directory(d / "attach");
  std::string name;
  FileHandle made = kNoHandle;
  ASSERT_EQ(host.CreateUnique(d / "attach", &name, &made), 0);
  const std::string unique = d / ("attach/" + name);
  // Only the name goes: the open handle still reaches the file made, and the copy must follow the
  // handle, not the path.
  fs::remove(unique);
  fs::create_symlink(d / "VICTIM", unique);
  uint8_t buffer[16];
  EXPECT_EQ(system::CopyFileStamped(host, d / "SRC", unique, buffer, sizeof buffer, made), system::kCopyOk);
  EXPECT_EQ(ReadFile(d / "VICTIM"), "keep");
  EXPECT_EQ(fs::status(d / "VICTIM").permissions(), fs::perms(0640));

  // Without the link the copy is in place, with the source's stamp and read-only bits.
  ASSERT_EQ(host.CreateUnique(d / "attach", &name, &made), 0);
  EXPECT_EQ(system::CopyFileStamped(host, d / "SRC", d / ("attach/" + name), buffer, sizeof buffer, made), system::kCopyOk);
  EXPECT_EQ(ReadFile(d / ("attach/" + name)), "attached data");
  EXPECT_EQ(fs::status(d / ("attach/" + name)).permissions(), fs::perms(0444));
  EXPECT_EQ(MTime(d / ("attach/" + name)).nanoseconds, 123456789);
}

// The copy ends up read-only and still has its data and exact time, so taking over the permissions
// must not get in the way of either.
TEST(CopyFileStamped, ReadOnlySourceGivesReadOnlyCopy) {
  TempDir d;
  TestHost host(d.path());
  MakeSource(d / "SRC", "data");
  fs::permissions(d / "SRC", fs::perms(0444));
  uint8_t buffer[16];
  ASSERT_EQ(system::CopyFileStamped(host, d / "SRC", d / "DEST", buffer, sizeof buffer), system::kCopyOk);
  EXPECT_EQ(fs::status(d / "DEST").permissions(), fs::perms(0444));
  EXPECT_EQ(ReadFile(d / "DEST"), "data");
  EXPECT_EQ(MTime(d / "DEST").nanoseconds, 123456789);
}

TEST(CopyFileStamped, EveryFailureHasItsResultAndNoPartialCopyStays) {
  struct Case {
    const char* what;
    // Sets up the one fault of the case on a fresh host.
    std::function<void(TestHost&)> arm;
    system::CopyResult want;
    // True where the copy fails before writing anything, and for a failed close, which comes after
    // the data is written; false where a partial or unstamped copy must be removed.
    bool destinationStays;
  };
  // Twice the 10000 bytes that the disk-full case lets through, so that write fails midway.
  const std::string big(20000, 'x');
  const Case cases[] = {
      {"source missing", [](TestHost& h) { h.FailOpen("SRC", kDosFileNotFound); }, system::kCopySourceUnopenable, true},
      {"destination refused", [](TestHost& h) { h.FailCreate("DEST", kDosAccessDenied); }, system::kCopyDestinationUncreatable,
       true},
      {"read error", [](TestHost& h) { h.FailReadAfter(2, kDosReadFault, "SRC"); }, system::kCopyReadError, false},
      {"write error", [](TestHost& h) { h.FailWriteAfter(1, kDosWriteFault, "DEST"); }, system::kCopyWriteError, false},
      {"disk full mid-copy", [](TestHost& h) { h.DiskFullAfterBytes(10000, "DEST"); }, system::kCopyWriteError, false},
      {"stamp unreadable", [](TestHost& h) { h.FailGetStamp(kDosInvalidHandle, 1, "SRC"); }, system::kCopyStampUnreadable, false},
      {"stamp unsettable", [](TestHost& h) { h.FailSetStamp(kDosAccessDenied, 1, "DEST"); }, system::kCopyStampUnsettable, false},
      {"close fails", [](TestHost& h) { h.FailClose(kDosWriteFault, 1); }, system::kCopyCloseError, true},
  };
  // Each case by name, and into the destination already open (as the attachment's unique
  // file is given), which the copy never creates.
  for (bool intoMade : {false, true}) {
    for (const Case& c : cases) {
      // With the destination already open there is no create step, so the armed fault would never
      // strike.
      if (intoMade && c.want == system::kCopyDestinationUncreatable) continue;
      SCOPED_TRACE(intoMade ? "into the file made" : "by name");
      TempDir d;
      TestHost host(d.path());
      MakeSource(d / "SRC", big);
      WriteFile(d / "DEST", "");  // the unique file made for the copy
      FileHandle made = kNoHandle;
      if (intoMade) {
        ASSERT_EQ(host.Open(d / "DEST", Access::kReadWrite, &made), 0);
      }
      // Armed only after the destination is open, so that the test's own open cannot use up the
      // fault.
      c.arm(host);
      uint8_t buffer[system::kCopyBufferSize];
      // In the by-name round `made` is still kNoHandle, and the copy opens the destination itself.
      EXPECT_EQ(system::CopyFileStamped(host, d / "SRC", d / "DEST", buffer, system::kCopyBufferSize, made), c.want) << c.what;
      EXPECT_EQ(fs::exists(d / "DEST"), c.destinationStays) << c.what;
      EXPECT_EQ(ReadFile(d / "SRC"), big) << c.what;
    }
  }
  {  // a source that does not exist at all: its attributes cannot be read
    TempDir d;
    TestHost host(d.path());
    uint8_t buffer[16];
    EXPECT_EQ(system::CopyFileStamped(host, d / "NONE", d / "DEST", buffer, sizeof buffer), system::kCopySourceUnopenable);
    // The source is tried first, so its failure leaves no new destination behind.
    EXPECT_FALSE(fs::exists(d / "DEST"));
  }
}

TEST(CopyAttachment, FailuresAreFatalWithTheirMessage) {
  TempDir d;
  TestHost host(d.path());
  system::RunContext ctx(host);
  // Gives the error log its name, BULLETIX.err, which the last check reads.
  ctx.logBaseName = "BULLETIX";
  MakeSource(d / "SRC", "abc");
  system::CopyAttachment(ctx, d / "SRC", d / "OK");
  EXPECT_EQ(ReadFile(d / "OK"), "abc");

  // Runs one failing copy under the fault that `arm` sets, and returns the screen lines of that
  // copy alone: the text is cleared before it and the faults after it.
  auto fatal = [&](const std::function<void()>& arm) {
    host.console.text.clear();
    arm();
    // A copy that returns gives 0 here, which the check for exit code 1 then reports.
    int code = EndOf([&] { system::CopyAttachment(ctx, d / "SRC", d / "DEST"); }, 0);
    host.ClearFaults();
    EXPECT_EQ(code, 1);
    return testing::Lines(host.console.text);
  };
  std::vector<std::string> lines = fatal([&] { host.DiskFullAfterBytes(1, "DEST"); });
  // back() needs at least one line, so the test stops here if nothing was written.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR! Error writing to destination file");
  EXPECT_FALSE(fs::exists(d / "DEST"));
  // CopyAttachment gets its own buffer, unlike CopyFileStamped, whose caller passes one in, so it
  // can also fail for lack of memory.
  lines = fatal([&] { host.FailAllocationAfter(1); });
  EXPECT_EQ(lines.back(), "ERROR! Not enough memory to allocate buffer - please correct and restart");
  lines = fatal([&] { host.FailReadAfter(1, kDosReadFault, "SRC"); });
  EXPECT_EQ(lines.back(), "ERROR! Error reading from source fil");
  EXPECT_NE(ReadFile(d / "BULLETIX.err").size(), 0u);
}

}  // namespace
}  // namespace bx
