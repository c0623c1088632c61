// Resolving DOS and host paths against an in-memory directory tree, and against the disk.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "platform/host.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

// A directory tree of host paths; directories end in "/" in the list given to the constructor.
struct FakeTree {
  std::set<std::string> entries;
  std::map<std::string, std::string> env;

  explicit FakeTree(std::initializer_list<const char*> paths) {
    for (std::string p : paths) {
      if (!p.empty() && p.back() == '/') p.pop_back();
      entries.insert(p);
    }
  }

  PathView View() const {
    PathView v;
    v.getEnv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    v.exists = [this](const std::string& p) { return entries.count(p) > 0; };
    v.list = [this](const std::string& dir) -> std::optional<std::vector<std::string>> {
      std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
      std::vector<std::string> names;
      for (const std::string& e : entries) {
        if (e.size() > prefix.size() && e.compare(0, prefix.size(), prefix) == 0 &&
            e.find('/', prefix.size()) == std::string::npos) {
          names.push_back(e.substr(prefix.size()));
        }
      }
      return names;
    };
    return v;
  }
};

struct PathCase {
  const char* path;
  int error;
  const char* want;
};

TEST(ResolvePath, Cases) {
  FakeTree tree{"/srv/", "/srv/wc/", "/srv/wc/MSGS/", "/srv/wc/MSGS/msg1.ix", "/srv/wc/Users/",
                "/srv/wc/Users/ALLUSERS.DAT", "/srv/wc/Users/allusers.dat",
                "/srv/wc/Users/AllUsers.Dat", "/srv/wc/twin/", "/srv/wc/twin/b.txt",
                "/srv/wc/twin/B.TXT", "/d/", "/d/ROOT.TXT", "rel/", "rel/Sub/", "rel/Sub/x.dat"};
  tree.env["BULLETIX_DRIVE_C"] = "/srv";
  tree.env["BULLETIX_DRIVE_E"] = "/d/";
  const PathCase kCases[] = {
      // Mapped drive, with wrong letter case at every level and a lower-case drive letter.
      {"C:\\WC\\MSGS\\MSG1.IX", 0, "/srv/wc/MSGS/msg1.ix"},
      {"c:\\wc\\msgs\\msg1.ix", 0, "/srv/wc/MSGS/msg1.ix"},
      {"C:WC\\MSGS\\MSG1.IX", 0, "/srv/wc/MSGS/msg1.ix"},  // drive-relative
      {"C:\\", 0, "/srv"},
      {"E:\\root.txt", 0, "/d/ROOT.TXT"},
      // Unmapped drive, and a climb above a drive's root.
      {"D:\\WC\\MAKEWILD.DAT", 3, ""},
      {"C:\\..\\etc\\passwd", 3, ""},
      {"C:\\WC\\..\\..\\x", 3, ""},
      // Several case-insensitive matches: the exact name, else the first in byte order.
      {"C:\\WC\\USERS\\AllUsers.Dat", 0, "/srv/wc/Users/AllUsers.Dat"},
      {"C:\\WC\\USERS\\ALLUSERS.dat", 0, "/srv/wc/Users/ALLUSERS.DAT"},
      {"/srv/wc/twin/b.txt", 0, "/srv/wc/twin/b.txt"},
      // Host paths: absolute ones as given (case-matched), relative ones below the current
      // directory; "/" and "\" both separate.
      {"/SRV/WC/MSGS/MSG1.IX", 0, "/srv/wc/MSGS/msg1.ix"},
      {"REL\\SUB\\X.DAT", 0, "rel/Sub/x.dat"},
      {"rel/sub/", 0, "rel/Sub"},
      // A name that does not exist is kept as written (the name a create uses); so is
      // everything below a missing directory.
      {"C:\\WC\\MSGS\\New.Dat", 0, "/srv/wc/MSGS/New.Dat"},
      {"C:\\WC\\NOPE\\Users\\X", 0, "/srv/wc/NOPE/Users/X"},
  };
  for (const PathCase& c : kCases) {
    std::string got = "unset";
    int e = ResolvePath(c.path, tree.View(), &got);
    EXPECT_EQ(e, c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(got, c.want) << c.path;
    }
  }
}

TEST(ResolvePath, EmptyDriveSettingIsUnmapped) {
  FakeTree tree{"/x/"};
  tree.env["BULLETIX_DRIVE_C"] = "";
  std::string got;
  EXPECT_EQ(ResolvePath("C:\\X", tree.View(), &got), 3);
}

// The system host resolves every path argument: a file made under one spelling is found,
// listed and removed under another, and a create uses the name as written.
// Building paths: a directory and the name after it, and the parts of a path, with the
// separators kept as written.
TEST(BuiltPaths, SeparatorAndParts) {
  struct Case {
    const char* path;
    bool endsInSeparator;
    const char* withBackslash;  // WithSeparator(path, '\\')
    const char* withSlash;      // WithSeparator(path, '/')
    const char* fileName;
    const char* directory;
  };
  const Case cases[] = {
      {"", false, "", "", "", ""},  // the current directory stays empty
      {"C:\\WC\\MSGS", false, "C:\\WC\\MSGS\\", "C:\\WC\\MSGS/", "MSGS", "C:\\WC\\"},
      {"C:\\WC\\", true, "C:\\WC\\", "C:\\WC\\", "", "C:\\WC\\"},
      {"C:", true, "C:", "C:", "", "C:"},  // a drive's current directory takes a name as it is
      {"A:X.ZIP", false, "A:X.ZIP\\", "A:X.ZIP/", "X.ZIP", "A:"},
      {"\\", true, "\\", "\\", "", "\\"},
      {"/", true, "/", "/", "", "/"},
      {"/srv/wc/msgs/", true, "/srv/wc/msgs/", "/srv/wc/msgs/", "", "/srv/wc/msgs/"},
      {"/srv/wc\\msgs", false, "/srv/wc\\msgs\\", "/srv/wc\\msgs/", "msgs", "/srv/wc\\"},  // mixed: the last one cuts
      {"MSG3.IX", false, "MSG3.IX\\", "MSG3.IX/", "MSG3.IX", ""},
      {"..\\wc", false, "..\\wc\\", "..\\wc/", "wc", "..\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndsInSeparator(c.path), c.endsInSeparator) << c.path;
    EXPECT_EQ(WithSeparator(c.path, '\\'), c.withBackslash) << c.path;
    EXPECT_EQ(WithSeparator(c.path, '/'), c.withSlash) << c.path;
    EXPECT_EQ(FileNamePart(c.path), c.fileName) << c.path;
    EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
    EXPECT_EQ(DirectoryPart(c.path) + FileNamePart(c.path), c.path) << c.path;
  }
}

TEST(SystemHostPaths, CaseBlindDrivePaths) {
  testing::TempDir dir;
  testing::WriteFile(dir / "Data.Txt", "abc");
  ::setenv("BULLETIX_DRIVE_Q", dir.path().c_str(), 1);
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  ASSERT_EQ(host.Open("Q:\\DATA.TXT", Access::kReadOnly, &h), 0);
  int64_t size = 0;
  EXPECT_EQ(host.Size(h, &size), 0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(host.Close(h), 0);
  EXPECT_TRUE(host.FileExists("q:data.txt"));
  EXPECT_TRUE(host.DirectoryExists("Q:\\"));

  ASSERT_EQ(host.Create("Q:\\New.Log", &h), 0);
  EXPECT_EQ(host.Close(h), 0);
  EXPECT_EQ(testing::ReadFile(dir / "New.Log"), "");
  // Creating over an existing name in another case truncates that file, as DOS would.
  ASSERT_EQ(host.Create("Q:\\DATA.TXT", &h), 0);
  EXPECT_EQ(host.Close(h), 0);
  EXPECT_EQ(testing::ReadFile(dir / "Data.Txt"), "");
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // Data.Txt and New.Log, no second spelling

  EXPECT_EQ(host.Open("R:\\DATA.TXT", Access::kReadOnly, &h), kDosPathNotFound);
  EXPECT_EQ(h, kNoHandle);
  ::unsetenv("BULLETIX_DRIVE_Q");
  EXPECT_EQ(host.Open("Q:\\DATA.TXT", Access::kReadOnly, &h), kDosPathNotFound);
}

}  // namespace
}  // namespace bx
