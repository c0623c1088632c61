// scripts/demo.sh from clones at a short and at a long path: a clone is the two scripts and
// the built programs where the build puts them; cmake and dpkg-query are stand-ins (the
// programs are built already).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

void Executable(const std::string& path, const std::string& body) {
  testing::WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms(0755));
}

// The demo in a pretend clone at tmp/<parent>/bulletix; its output and exit code.
testing::ProcessResult RunDemo(const testing::TempDir& tmp, const std::string& parent, std::string* clone) {
  *clone = tmp / (parent + "/bulletix");
  fs::create_directories(*clone + "/scripts");
  fs::create_directories(*clone + "/build/tools");
  fs::create_directories(*clone + "/build/driver");
  for (const char* script : {"demo.sh", "deps.sh"})
    fs::copy_file(std::string(BULLETIX_SOURCE_DIR) + "/scripts/" + script, *clone + "/scripts/" + script);
  fs::create_symlink(BULLETIX_EXE, *clone + "/build/driver/bulletix");
  fs::create_symlink(BULLETIX_SAMPLE_EXE, *clone + "/build/tools/bulletix-sample");
  fs::create_symlink(BULLETIX_INSPECT_EXE, *clone + "/build/tools/bulletix-inspect");
  const std::string bin = tmp / "bin";
  fs::create_directories(bin);
  Executable(bin + "/cmake", "exit 0\n");
  Executable(bin + "/dpkg-query", "echo 'install ok installed'\n");
  testing::ProcessOptions o;
  o.env["PATH"] = bin + ":/usr/bin:/bin";
  for (const char* setting : {"WCHOME", "WCNODEID", "BULLETIX_DRIVE_C", "BULLETIX_LOG_DIR"}) o.env[setting] = std::nullopt;
  return testing::Run({"/bin/bash", *clone + "/scripts/demo.sh"}, o);
}

TEST(DemoScript, RunsFromAnyCloneLocation) {
  for (bool longPath : {false, true}) {
    SCOPED_TRACE(longPath ? "a clone under a directory of 110 characters" : "a clone under a short path");
    testing::TempDir tmp;
    std::string clone;
    testing::ProcessResult r = RunDemo(tmp, longPath ? std::string(110, 'd') : "src", &clone);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("the home names its directories on drive C: instead") != std::string::npos, longPath) << r.out;
    EXPECT_NE(r.out.find("bulletix exit codes: all 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(clone + "/demo: sound: 4 conferences, 4 message bases, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    // The error log is made before anything is posted; nothing was logged in it.
    EXPECT_EQ(testing::ReadFile(clone + "/demo/BULLETIX.err"), "");
  }
}

}  // namespace
}  // namespace bx
