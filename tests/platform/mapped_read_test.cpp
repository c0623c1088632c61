// The system host's reads from a view of a file (MapForReading): what they return after this
// process's writes, past the view's end, after the file was cut short under it, and that
// closing a handle ends its view.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host.h"
#include "platform/mapped_copy.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

// Bytes that differ from offset to offset, so that a read from the wrong place shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
  return s;
}

struct Got {
  int error = -1;
  std::string bytes;
  bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Got& got) {
  return out << "error " << got.error << ", " << got.bytes.size() << " bytes";
}

Got ReadAt(Host& host, FileHandle h, int64_t offset, size_t n) {
  std::string buffer(n, '?');
  size_t done = 0;
  Got got;
  got.error = host.ReadAtOffset(h, offset, buffer.data(), n, &done);
  got.bytes = buffer.substr(0, done);
  return got;
}

Got Expect(const std::string& file, int64_t offset, size_t n) {
  return {0, offset < int64_t(file.size()) ? file.substr(size_t(offset), n) : std::string()};
}

// The mappings of a file this process has (lines of /proc/self/maps that name it).
int MappingsOf(const std::string& path) {
  const std::string real = std::filesystem::canonical(path).string();
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(real) != std::string::npos) ++count;
  }
  return count;
}

class MappedReads : public ::testing::Test {
 protected:
  FileHandle OpenMapped() {
    FileHandle h = kNoHandle;
    EXPECT_EQ(host.Open(path, Access::kReadWrite, &h), 0);
    EXPECT_EQ(host.MapForReading(h), 0);
    return h;
  }
  FileHandle OpenPlain() {
    FileHandle h = kNoHandle;
    EXPECT_EQ(host.Open(path, Access::kReadWrite, &h), 0);
    return h;
  }
  void Write(FileHandle h, int64_t offset, const std::string& bytes) {
    size_t done = 0;
    ASSERT_EQ(host.WriteAtOffset(h, offset, bytes.data(), bytes.size(), &done), 0);
    ASSERT_EQ(done, bytes.size());
    file.replace(size_t(offset), bytes.size(), bytes);
  }

  testing::TempDir dir;
  Host& host = SystemHost();
  std::string path = dir / "USERS.DAT";
  std::string file;
};

TEST_F(MappedReads, SeeWhatThisProcessWroteAfterTheViewWasMade) {
  file = Pattern(3 * 4096 + 100);
  testing::WriteFile(path, file);
  FileHandle mapped = OpenMapped();
  FileHandle other = OpenPlain();
  EXPECT_EQ(ReadAt(host, mapped, 4090, 20), Expect(file, 4090, 20));

  Write(mapped, 4094, "through the same handle");
  EXPECT_EQ(ReadAt(host, mapped, 4090, 40), Expect(file, 4090, 40));
  Write(other, 10, "through another handle");
  EXPECT_EQ(ReadAt(host, mapped, 0, 40), Expect(file, 0, 40));
  size_t done = 0;
  ASSERT_EQ(host.Seek(other, 8200, Whence::kBegin, nullptr), 0);
  ASSERT_EQ(host.Write(other, "by a plain write", 16, &done), 0);
  file.replace(8200, 16, "by a plain write");
  EXPECT_EQ(ReadAt(host, mapped, 8190, 40), Expect(file, 8190, 40));
  EXPECT_EQ(ReadAt(host, mapped, 0, file.size()), Expect(file, 0, file.size()));
  host.Close(other);
  host.Close(mapped);
}

// Beyond the length the view was made at, a read gives what a read of a handle without a
// view gives: the bytes the file has grown by, a short count, nothing.
TEST_F(MappedReads, ReadsReachingPastTheViewGoAsBefore) {
  file = Pattern(10000);
  testing::WriteFile(path, file);
  FileHandle mapped = OpenMapped();
  size_t done = 0;
  const std::string more = Pattern(300).substr(100);
  ASSERT_EQ(host.Append(mapped, more.data(), more.size(), &done), 0);
  file += more;
  FileHandle plain = OpenPlain();
  const struct {
    int64_t offset;
    size_t n;
  } kCases[] = {{0, 0}, {9990, 10}, {9990, 20}, {10000, 50}, {10150, 100}, {10200, 5}, {20000, 5}};
  for (auto c : kCases) {
    const Got want = ReadAt(host, plain, c.offset, c.n);
    EXPECT_EQ(want, Expect(file, c.offset, c.n)) << c.offset << "+" << c.n;
    EXPECT_EQ(ReadAt(host, mapped, c.offset, c.n), want) << c.offset << "+" << c.n;
  }
  host.Close(plain);
  host.Close(mapped);
}

// A cut through this host shortens the view at once, even where the new end falls inside a
// page (whose rest a view would read as zeros); a cut by another program, which the host
// does not see, is caught where it reaches past whole pages. Either way the reads are short,
// as they are without a view, and the run goes on; a second fault is caught as the first.
TEST_F(MappedReads, AFileCutShortUnderTheViewReadsShort) {
  file = Pattern(256 * 1024);
  testing::WriteFile(path, file);
  FileHandle mapped = OpenMapped();
  FileHandle cutter = OpenPlain();
  ASSERT_EQ(host.Truncate(cutter, 200 * 1024 + 5), 0);
  file.resize(200 * 1024 + 5);
  EXPECT_EQ(ReadAt(host, mapped, 200 * 1024, 20), Expect(file, 200 * 1024, 20));
  EXPECT_EQ(ReadAt(host, mapped, 210 * 1024, 20), Expect(file, 210 * 1024, 20));
  EXPECT_EQ(ReadAt(host, mapped, 100, 20), Expect(file, 100, 20));
  host.Close(cutter);

  FileHandle first = OpenMapped();
  FileHandle second = OpenMapped();
  std::filesystem::resize_file(path, 64 * 1024);  // as another program would
  file.resize(64 * 1024);
  EXPECT_EQ(ReadAt(host, first, 128 * 1024, 100), Expect(file, 128 * 1024, 100));
  EXPECT_EQ(ReadAt(host, first, 64 * 1024 - 10, 20), Expect(file, 64 * 1024 - 10, 20));
  EXPECT_EQ(ReadAt(host, second, 64 * 1024 - 10, 20), Expect(file, 64 * 1024 - 10, 20));
  EXPECT_EQ(ReadAt(host, second, 0, 64 * 1024), Expect(file, 0, 64 * 1024));

  // Created over: the file is empty, and so is every view of it.
  FileHandle created = kNoHandle;
  ASSERT_EQ(host.Create(path, &created), 0);
  EXPECT_EQ(ReadAt(host, mapped, 0, 10), (Got{0, ""}));
  for (FileHandle h : {created, mapped, first, second}) host.Close(h);
}

// A view belongs to the handle that asked for it: a duplicate reads without one, closing the
// handle unmaps it, and asking again makes a new view in place of the old.
TEST_F(MappedReads, CloseEndsTheViewAndADuplicateHasNone) {
  file = Pattern(5000);
  testing::WriteFile(path, file);
  FileHandle mapped = OpenMapped();
  EXPECT_EQ(MappingsOf(path), 1);
  EXPECT_EQ(host.MapForReading(mapped), 0);
  EXPECT_EQ(MappingsOf(path), 1);
  FileHandle duplicate = kNoHandle;
  ASSERT_EQ(host.Duplicate(mapped, &duplicate), 0);
  EXPECT_EQ(MappingsOf(path), 1);
  EXPECT_EQ(host.Close(mapped), 0);
  EXPECT_EQ(MappingsOf(path), 0);
  EXPECT_EQ(ReadAt(host, duplicate, 4990, 20), Expect(file, 4990, 20));
  EXPECT_EQ(host.Close(duplicate), 0);

  testing::WriteFile(dir / "EMPTY.DAT", "");
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Open(dir / "EMPTY.DAT", Access::kReadOnly, &h), 0);
  EXPECT_EQ(host.MapForReading(h), 0);  // nothing to map: every read is past the view
  EXPECT_EQ(ReadAt(host, h, 0, 10), (Got{0, ""}));
  EXPECT_EQ(host.Close(h), 0);
  ASSERT_EQ(host.Open("/dev/null", Access::kReadOnly, &h), 0);
  EXPECT_EQ(host.MapForReading(h), kDosInvalidFunction);
  EXPECT_EQ(host.Close(h), 0);
  EXPECT_EQ(host.MapForReading(12345), kDosInvalidHandle);
}

}  // namespace
// Files other programs write too are viewed only on file systems whose pages are the file's
// one copy in memory; a network or stacked file system keeps the reads as they are.
TEST(MappedRead, OnlyLocalFileSystemsKeepViewsOfSharedFiles) {
  const struct {
    int64_t type;
    bool current;
  } cases[] = {{0xEF53, true},      {0x58465342, true},  {0x9123683E, true}, {0x01021994, true},
               {0x6969, false},     {0xFF534D42, false}, {0xFE534D42, false}, {0x517B, false},
               {0x65735546, false}, {0x794C7630, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(ViewsStayCurrentOn(c.type), c.current) << std::hex << c.type;
}

}  // namespace bx
