// scripts/deps.sh, the package check of the demo and test scripts, on a pretend machine:
// dpkg-query, id and apt-get are stand-ins that say which packages are missing, whether the
// user is root, and record what would have been installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

struct Machine {
  testing::TempDir tmp;
  std::string bin = tmp / "bin";
  std::string aptLog = tmp / "apt.log";

  // missing: packages dpkg-query reports as not installed; refused: a package whose install
  // fails (apt-get then fails for any line naming it).
  Machine(const std::string& missing, bool root, const std::string& refused = "none") {
    std::filesystem::create_directory(bin);
    Script("dpkg-query",
           "for p in " + missing + "; do [ \"$3\" = \"$p\" ] && { echo 'unknown ok not-installed'; exit 0; }; done\n"
           "echo 'install ok installed'\n");
    Script("id", std::string("echo ") + (root ? "0" : "1000") + "\n");
    Script("apt-get", "echo \"$*\" >> '" + aptLog + "'\ncase \"$*\" in *" + refused + "*) exit 100;; esac\n");
  }
  void Script(const std::string& name, const std::string& body) {
    testing::WriteFile(bin + "/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms(0755));
  }
  testing::ProcessResult Check(const std::string& set) {
    testing::ProcessOptions o;
    o.env["PATH"] = bin + ":/usr/bin:/bin";
    return testing::Run({"/bin/bash", std::string(BULLETIX_SOURCE_DIR) + "/scripts/deps.sh", set}, o);
  }
  std::vector<std::string> AptCalls() { return testing::Lines(testing::ReadFile(aptLog)); }
};

TEST(DepsScript, NothingMissingDoesNothing) {
  Machine m("", true);
  testing::ProcessResult r = m.Check("tests");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(m.AptCalls().empty());
}

TEST(DepsScript, NotRootPrintsTheExactLineAndFails) {
  Machine m("clang libsqlite3-dev", false);
  testing::ProcessResult r = m.Check("tests");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("sudo apt-get update && sudo apt-get install -y --no-install-recommends clang "
                       "libsqlite3-dev\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(m.AptCalls().empty());
  // The demo's set does not need what the tests need.
  EXPECT_EQ(m.Check("programs").exitCode, 0);
}

TEST(DepsScript, OnlyAnOptionalPackageMissingIsNoFailure) {
  Machine m("libsqlite3-dev", false);
  testing::ProcessResult r = m.Check("tests");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("apt-get install -y --no-install-recommends libsqlite3-dev"), std::string::npos) << r.err;
}

TEST(DepsScript, RootInstallsWhatIsMissing) {
  Machine m("g++ libgtest-dev", true);
  testing::ProcessResult r = m.Check("tests");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(m.AptCalls(), (std::vector<std::string>{
                              "update -qq", "install -y -qq --no-install-recommends g++ libgtest-dev"}));
}

TEST(DepsScript, AnOptionalPackageThatCannotBeHadDoesNotBlockTheOthers) {
  Machine m("clang libsqlite3-dev", true, "libsqlite3-dev");
  testing::ProcessResult r = m.Check("tests");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> calls = m.AptCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], "install -y -qq --no-install-recommends clang");

  Machine broken("clang", true, "clang");  // a required one that cannot be had
  EXPECT_EQ(broken.Check("tests").exitCode, 1);
}

TEST(DepsScript, UnknownSetIsAUsageError) {
  Machine m("", true);
  EXPECT_EQ(m.Check("everything").exitCode, 2);
}

}  // namespace
}  // namespace bx
