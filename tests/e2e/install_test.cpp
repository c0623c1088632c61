// `cmake --install` into a scratch prefix, and the installed programs used from there as a
// sysop would: the installed directory is not where the logs go, BULLETIX_LOG_DIR is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

TEST(Install, ProgramsAndManPagesAndLogsInTheConfiguredDirectory) {
  testing::TempDir tmp;
  const std::string prefix = tmp / "prefix";
  testing::ProcessResult r =
      testing::Run({BULLETIX_CMAKE, "--install", BULLETIX_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* program : {"bulletix", "bulletix-sample", "bulletix-inspect"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix + "/bin/" + program)) << program;
    // The page compressed, and whole: it unpacks to the page of the sources.
    const std::string page = prefix + "/share/man/man1/" + std::string(program) + ".1.gz";
    testing::ProcessResult unpacked = testing::Run({"/bin/gzip", "-dc", page});
    EXPECT_EQ(unpacked.exitCode, 0) << page;
    EXPECT_EQ(unpacked.out, testing::ReadFile(std::string(BULLETIX_SOURCE_DIR) + "/man/" + program + ".1")) << page;
  }
  EXPECT_TRUE(fs::is_regular_file(prefix + "/share/doc/bulletix/copyright"));

  const std::string home = tmp / "bbs";
  r = testing::Run({prefix + "/bin/bulletix-sample", home, "--generate", "5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::create_directory(home + "/logs");
  testing::WriteFile(home + "/NEWS.TXT", "Hello @FIRST@,\r\n");

  testing::ProcessOptions o;
  o.cwd = home;
  o.env = testing::ProgramEnv({{"WCHOME", home}, {"WCNODEID", "1"}});
  o.env["BULLETIX_LOG_DIR"] = home + "/logs";
  r = testing::Run({prefix + "/bin/bulletix", "/I:NEWS.TXT", "/C:1", "/S:Installed"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Elapsed time = "), std::string::npos) << r.out;

  o.env["WCNODEID"] = std::nullopt;  // an error, to see where the error log goes
  r = testing::Run({prefix + "/bin/bulletix", "/I:NEWS.TXT"}, o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(fs::exists(home + "/logs/BULLETIX.err"));
  EXPECT_FALSE(fs::exists(prefix + "/bin/BULLETIX.err"));
  EXPECT_FALSE(fs::exists(prefix + "/bin/BULLETIX.log"));
}

// The Debian package as CPack makes it: lintian finds no error in it (compressed manual pages,
// a copyright file, a change log, a maintainer address).
TEST(Install, TheDebianPackageHasNoLintianError) {
  for (const char* tool : {"/usr/bin/lintian", "/usr/bin/dpkg-shlibdeps"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages lintian and dpkg-dev)";
  }
  testing::TempDir tmp;
  testing::ProcessResult r = testing::Run(
      {BULLETIX_CPACK, "-G", "DEB", "--config", std::string(BULLETIX_BINARY_DIR) + "/CPackConfig.cmake", "-B", tmp.path()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string deb;
  for (const fs::directory_entry& e : fs::directory_iterator(tmp.path()))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << r.out;
  r = testing::Run({"/usr/bin/dpkg-deb", "--contents", deb});
  for (const char* file : {"./usr/share/man/man1/bulletix.1.gz", "./usr/share/doc/bulletix/copyright"})
    EXPECT_NE(r.out.find(file), std::string::npos) << file << "\n" << r.out;
  r = testing::Run({"/usr/bin/lintian", "--fail-on", "error", deb});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace bx
