// The settings block in the executable: finding the program, searching the block, patching
// it through a copy, and the /N operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "execonfig/execonfig.h"
#include "support/home.h"
#include "support/run_end.h"
#include "system/errorlog.h"

namespace bx {
namespace {

using namespace bx::testing;

std::string Identifier() {
  execonfig::ExeConfigBlock b = execonfig::LoadedExeConfig();
  return std::string(reinterpret_cast<const char*>(b.Identifier()), execonfig::ExeConfigBlock::kIdentifierSize);
}

std::string BlockBytes(const execonfig::ExeConfigBlock& b) {
  return std::string(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
}

size_t CountOccurrences(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Filler that cannot form the identifier.
std::string Filler(size_t n) { return std::string(n, 'z'); }

TEST(ExeConfigBlock, DefaultsAndNameField) {
  execonfig::ExeConfigBlock b = execonfig::LoadedExeConfig();
  EXPECT_EQ(b.bytes[0], 8);
  EXPECT_EQ(b.ProgramFileName(), "bulletix");
  b.SetProgramFileName("A_VERY_LONG_NAME.EXE");
  EXPECT_EQ(b.ProgramFileName(), "A_VERY_LONG_");
  EXPECT_EQ(Identifier(), BlockBytes(execonfig::LoadedExeConfig()).substr(0, 9));
}

TEST(ExeConfigBlock, IdentifierOccursExactlyOnceInTheBuiltProgram) {
  std::string exe = ReadFile(BULLETIX_EXE);
  ASSERT_GT(exe.size(), 10000u);
  EXPECT_EQ(CountOccurrences(exe, Identifier()), 1u);
}

TEST(FindOnPath, NameProgramDirectoryThenPath) {
  TempDir d;
  TestHost host(d / "prog");
  std::filesystem::create_directories(d / "prog");
  std::filesystem::create_directories(d / "bin1");
  std::filesystem::create_directories(d / "bin2/tool");  // a directory is not a file
  WriteFile(d / "bin2/target", "x");
  WriteFile(d / "prog/mine", "x");
  host.SetEnv("PATH", ":" + d / "missing" + "::" + d / "bin1" + ":" + d / "bin2/");

  execonfig::PathSearch r = execonfig::FindOnPath(host, d / "bin2/target");  // as given
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.fullPath, d / "bin2/target");
  r = execonfig::FindOnPath(host, "mine");  // the program's directory
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.fullPath, d / "prog/mine");
  r = execonfig::FindOnPath(host, "target");  // along PATH, "/" not doubled
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.fullPath, d / "bin2/target");
  r = execonfig::FindOnPath(host, "tool");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.fullPath, "tool");
  EXPECT_FALSE(execonfig::FindOnPath(host, "").found);
}

// A patcher over a file made of the given bytes; returns the found position or -1.
int64_t Find(const std::string& bytes, int32_t skip = 0, size_t buffer = 4096) {
  TempDir d;
  TestHost host(d.path());
  WriteFile(d / "EXE", bytes);
  execonfig::ExePatcher p(host);
  EXPECT_TRUE(p.Open(d / "EXE", 0, buffer));
  std::string id = Identifier();
  bool found = p.FindIdentifier(reinterpret_cast<const uint8_t*>(id.data()), id.size(), skip);
  EXPECT_EQ(p.TakeLastError(), 0);
  return found ? p.FoundPosition() : -1;
}

TEST(ExePatcher, FindIdentifierAcrossChunks) {
  const std::string id = Identifier();
  struct Case {
    size_t before, after;
  };
  // Positions around the chunk boundaries of a backward search in 4096-byte chunks that
  // overlap by 9 bytes: chunk 1 starts at size - 4096, chunk 2 another 4087 bytes earlier.
  const Case cases[] = {
      {0, 0},       {0, 5000},    {100, 0},      {4000, 1},     {5000, 4096 - 9},
      {5000, 4092}, {5000, 4090}, {5000, 4087},  {5000, 4086},  {9000, 4096 + 4087 - 3},
      {1, 20000},   {3, 4096 * 3}, {4091, 4096}, {17, 12000},
  };
  for (const Case& c : cases) {
    std::string file = Filler(c.before) + id + Filler(c.after);
    EXPECT_EQ(Find(file), int64_t(c.before)) << c.before << "+" << c.after;
  }
  EXPECT_EQ(Find(Filler(20000)), -1);
  EXPECT_EQ(Find(""), -1);
  // The chunk nearest the end wins.
  EXPECT_EQ(Find(id + Filler(10000) + id + Filler(50)), 10009);
  // skip leaves the last bytes of the file out of the search.
  EXPECT_EQ(Find(id + Filler(10000) + id + Filler(50), 60), 0);
}

TEST(ExePatcher, NoFalseMatchWhereTheFirstChunkIsCutShort) {
  // File of 4096 + 100 bytes: the second step starts at 0 and must read only the 100 bytes
  // before the first chunk. Reading a full step there would put bytes 4082..4086 directly
  // before the saved bytes 100..103 and "find" an identifier made of the two.
  const std::string id = Identifier();
  std::string file = Filler(4196);
  file.replace(100, 4, id.substr(5));   // tail of the identifier
  file.replace(4082, 5, id.substr(0, 5));  // head of the identifier
  EXPECT_EQ(Find(file), -1);
}

TEST(ExePatcher, StoreAndCloseReplaceTheFileKeepingModeSizeAndTimeOfDay) {
  TempDir d;
  TestHost host(d.path());
  const std::string id = Identifier();
  WriteFile(d / "EXE", Filler(5000) + id + Filler(3000));
  std::filesystem::permissions(d / "EXE", std::filesystem::perms(0751));
  {
    FileHandle h = kNoHandle;
    ASSERT_EQ(host.Open(d / "EXE", Access::kReadWrite, &h), 0);
    ASSERT_EQ(host.SetStamp(h, FileStamp{2001, 2, 3, 4, 5, 6}), 0);
    host.Close(h);
  }
  host.SetNow(LocalTime{2024, 6, 30, 12, 0, 0, 0, 0});
  execonfig::ExePatcher p(host);
  ASSERT_TRUE(p.Open(d / "EXE", 1, 4096));
  ASSERT_TRUE(p.FindIdentifier(reinterpret_cast<const uint8_t*>(id.data()), id.size(), 0));
  p.Store(p.FoundPosition() + 9, reinterpret_cast<const uint8_t*>("NEW"), 3);
  EXPECT_EQ(p.TakeLastError(), 0);
  EXPECT_EQ(ReadFile(d / "EXE"), Filler(5000) + id + Filler(3000));  // untouched until Close
  p.Close();
  EXPECT_EQ(p.TakeLastError(), 0);

  EXPECT_EQ(ReadFile(d / "EXE"), Filler(5000) + id + "NEW" + Filler(2997));
  EXPECT_EQ(std::filesystem::status(d / "EXE").permissions(), std::filesystem::perms(0751));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);  // no copy left
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Open(d / "EXE", Access::kReadOnly, &h), 0);
  FileStamp stamp;
  host.GetStamp(h, &stamp);
  host.Close(h);
  EXPECT_EQ(stamp.year, 2024);
  EXPECT_EQ(stamp.month, 6);
  EXPECT_EQ(stamp.day, 30);
  EXPECT_EQ(stamp.hour, 4);
  EXPECT_EQ(stamp.minute, 5);
}

TEST(ExePatcher, FailuresLeaveTheOriginalAlone) {
  const std::string content = Filler(100) + Identifier() + Filler(100);
  {  // a failed write is the last error, 10000 + the I/O error
    TempDir d;
    TestHost host(d.path());
    WriteFile(d / "EXE", content);
    execonfig::ExePatcher p(host);
    ASSERT_TRUE(p.Open(d / "EXE", 1, 4096));
    host.FailWriteAfter(1, kDosWriteFault);
    p.Store(100, reinterpret_cast<const uint8_t*>("X"), 1);
    EXPECT_EQ(p.TakeLastError(), 10000 + kDosWriteFault);
    EXPECT_EQ(p.TakeLastError(), 0);
  }
  // A failed close, or a copy that cannot take the program's place, leaves the original as
  // it was, and no copy behind.
  struct CloseCase {
    const char* what;
    std::function<void(TestHost&)> arm;
    int error;  // the last error; -1: any but 0
  };
  const CloseCase closeCases[] = {
      {"a failed close", [](TestHost& host) { host.FailClose(kDosGeneralFailure, 1); }, -1},
      {"a failed rename", [](TestHost& host) { host.FailRename(kDosAccessDenied, 1); }, kDosAccessDenied},
  };
  for (const CloseCase& c : closeCases) {
    TempDir d;
    TestHost host(d.path());
    WriteFile(d / "EXE", content);
    execonfig::ExePatcher p(host);
    ASSERT_TRUE(p.Open(d / "EXE", 1, 4096)) << c.what;
    p.Store(100, reinterpret_cast<const uint8_t*>("X"), 1);
    c.arm(host);
    p.Close();
    if (c.error < 0) {
      EXPECT_NE(p.TakeLastError(), 0) << c.what;
    } else {
      EXPECT_EQ(p.TakeLastError(), c.error) << c.what;
    }
    EXPECT_EQ(ReadFile(d / "EXE"), content) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1) << c.what;
  }
  {  // a read-only file, a missing file, no memory
    TempDir d;
    TestHost host(d.path());
    WriteFile(d / "EXE", content);
    std::filesystem::permissions(d / "EXE", std::filesystem::perms(0444));
    execonfig::ExePatcher p(host);
    EXPECT_FALSE(p.Open(d / "EXE", 1, 4096));
    EXPECT_EQ(p.TakeLastError(), kDosAccessDenied);
    EXPECT_FALSE(p.Open(d / "NONE", 1, 4096));
    EXPECT_EQ(p.TakeLastError(), kDosFileNotFound);
    host.FailAllocationAfter(1);
    EXPECT_FALSE(p.Open(d / "EXE", 1, 4096));
    EXPECT_EQ(p.TakeLastError(), kDosNoMemory);
  }
}

// ---- /N.

struct NameFixture : TestHome {
  execonfig::ExeConfigBlock block = execonfig::LoadedExeConfig();
  NameFixture() { ctx.logBaseName = "BULLETIX"; }
  int Change(std::string_view argument) {
    return EndOf([&] { ChangeProgramName(ctx, block, argument); });
  }
};

TEST(ChangeProgramName, StoresTheFileNamePartAndRewritesTheBlock) {
  NameFixture f;
  // A program file with its block (under the old name) in the middle.
  WriteFile(f.dir / "MAILER.EXE", Filler(7000) + BlockBytes(f.block) + Filler(7000));
  EXPECT_EQ(f.Change("C:\\TOOLS\\MAILER.EXE"), 0);
  EXPECT_EQ(f.block.ProgramFileName(), "MAILER.EXE");
  std::string patched = ReadFile(f.dir / "MAILER.EXE");
  EXPECT_EQ(patched.size(), 14022u);
  EXPECT_EQ(patched.substr(7000, 22), BlockBytes(f.block));
  EXPECT_NE(f.host.console.text.find("\nName change was successful!\n"), std::string::npos);
  // A second change finds the block again under its stored contents.
  EXPECT_EQ(f.Change("/srv/bbs/MAILER.EXE"), 0);
}

TEST(ChangeProgramName, NameEqualToTheIdentifierText) {
  // Stored name "Bulletix" puts a second identifier right after the first; whatever the
  // chunk boundaries, the block is rewritten where it starts.
  for (size_t before : {size_t(0), size_t(4000), size_t(5000), size_t(9000)}) {
    for (size_t after = 4080; after <= 4100; ++after) {
      NameFixture f;
      execonfig::ExeConfigBlock stored = f.block;
      stored.SetProgramFileName(Identifier().substr(1));
      const std::string name = stored.ProgramFileName();
      WriteFile(f.dir / name, Filler(before) + BlockBytes(stored) + Filler(after));
      f.block = stored;
      ASSERT_EQ(f.Change(name), 0) << before << "+" << after;
      std::string patched = ReadFile(f.dir / name);
      EXPECT_EQ(patched, Filler(before) + BlockBytes(stored) + Filler(after)) << before << "+" << after;
    }
  }
}

TEST(ChangeProgramName, Failures) {
  {
    NameFixture f;
    EXPECT_EQ(f.Change("NOWHERE"), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Program not found or name was changed\r\n"), std::string::npos);
  }
  {
    NameFixture f;
    WriteFile(f.dir / "OTHER", Filler(3000));
    EXPECT_EQ(f.Change("OTHER"), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Configuration data not found. Operation failed.\r\n"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()), {}), 2);  // OTHER and the log
  }
  {
    NameFixture f;
    WriteFile(f.dir / "RO", BlockBytes(f.block));
    std::filesystem::permissions(f.dir / "RO", std::filesystem::perms(0555));
    EXPECT_EQ(f.Change("RO"), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Unable to modify EXE file.\r\n"), std::string::npos);
  }
  {
    NameFixture f;
    WriteFile(f.dir / "EXE", BlockBytes(f.block) + Filler(10));
    f.host.FailWriteAfter(2, kDosWriteFault);  // 1: the copy, 2: the block written into it
    EXPECT_EQ(f.Change("EXE"), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Unable to write changes to " + f.dir / "EXE" + "\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(f.dir / "EXE"), BlockBytes(execonfig::LoadedExeConfig()) + Filler(10));
  }
}

}  // namespace
}  // namespace bx
