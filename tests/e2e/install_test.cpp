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
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/man/man1/" + std::string(program) + ".1")) << program;
  }

  const std::string home = tmp / "bbs";
  r = testing::Run({prefix + "/bin/bulletix-sample", home, "--generate", "5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::create_directory(home + "/logs");
  testing::WriteFile(home + "/NEWS.TXT", "Hello @FIRST@,\r\n");

  testing::ProcessOptions o;
  o.cwd = home;
  o.env["WCHOME"] = home;
  o.env["WCNODEID"] = "1";
  o.env["BULLETIX_LOG_DIR"] = home + "/logs";
  o.env["BULLETIX_CHARSET"] = std::nullopt;
  o.env["BULLETIX_CASE_MAP"] = std::nullopt;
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

}  // namespace
}  // namespace bx
