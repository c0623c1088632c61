// The manual pages: each renders without a warning, and each names exactly the options that
// the program's usage screen (or the tool's --help) names, with the same argument words.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "support/process.h"

namespace bx {
namespace {

const char* const kGroff = "/usr/bin/groff";

std::string ManPage(const std::string& name) {
  return std::string(BULLETIX_SOURCE_DIR) + "/man/" + name + ".1";
}

// The page as plain text, as man shows it on a terminal without attributes.
testing::ProcessResult Render(const std::string& name) {
  return testing::Run({kGroff, "-man", "-Tascii", "-P-cbou", "-ww", ManPage(name)});
}

// The lines of one section of a rendered page (from its heading to the next heading).
std::vector<std::string> Section(const std::string& rendered, const std::string& heading) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string& line : testing::Lines(rendered)) {
    if (!line.empty() && line[0] != ' ') {
      in = line == heading;
      continue;
    }
    if (in) lines.push_back(line);
  }
  return lines;
}

// The tag of a line "<indent>TAG  text": from the indent to two blanks, a " [", the end of
// an argument in angle brackets, or the end of the line; angle brackets are dropped.
std::string Tag(const std::string& line, size_t indent) {
  std::string rest = line.substr(indent);
  size_t close = rest.find('>');
  size_t end = std::min({rest.find("  "), rest.find(" ["), rest.size(),
                         close == std::string::npos ? rest.size() : close + 1});
  std::string tag;
  for (char c : rest.substr(0, end)) {
    if (c != '<' && c != '>') tag += c;
  }
  return tag;
}

// The option tags of a rendered OPTIONS section: lines indented by exactly 7 blanks.
std::set<std::string> ManOptionTags(const std::string& rendered, const std::string& heading) {
  std::set<std::string> tags;
  for (const std::string& line : Section(rendered, heading)) {
    if (line.size() > 7 && line.compare(0, 7, "       ") == 0 && line[7] != ' ') tags.insert(Tag(line, 7));
  }
  return tags;
}

bool HaveGroff() { return std::filesystem::exists(kGroff); }

TEST(ManPages, RenderWithoutWarnings) {
  if (!HaveGroff()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  for (const char* name : {"bulletix", "bulletix-sample", "bulletix-inspect"}) {
    testing::ProcessResult r = Render(name);
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_NE(r.out.find("NAME"), std::string::npos) << name;
  }
}

TEST(ManPages, BulletixOptionsAreTheUsageScreens) {
  if (!HaveGroff()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  std::set<std::string> usage;
  for (const std::string& line : driver::UsageLines()) {
    if (line.rfind("  /", 0) == 0) usage.insert(Tag(line, 2));
  }
  std::set<std::string> man = ManOptionTags(Render("bulletix").out, "OPTIONS");
  man.erase("/?");  // the usage screen itself
  man.erase("--version");
  EXPECT_EQ(man, usage);
  EXPECT_EQ(usage.count("/I:text file"), 1u);
}

TEST(ManPages, SampleOptionsAreItsHelp) {
  if (!HaveGroff()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  testing::ProcessResult help = testing::Run({BULLETIX_SAMPLE_EXE, "--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::set<std::string> usage;
  for (const std::string& line : testing::Lines(help.out)) {
    if (line.rfind("  --", 0) == 0) usage.insert(Tag(line, 2));
  }
  std::set<std::string> man = ManOptionTags(Render("bulletix-sample").out, "OPTIONS");
  man.erase("--help, -h");
  EXPECT_EQ(man, usage);
  EXPECT_EQ(usage.count("--force"), 1u);
}

TEST(ManPages, InspectCommandsAreItsHelp) {
  if (!HaveGroff()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  testing::ProcessResult help = testing::Run({BULLETIX_INSPECT_EXE, "--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::set<std::string> usage;
  for (const std::string& line : testing::Lines(help.out)) {
    size_t at = line.find("bulletix-inspect ");
    if (at != std::string::npos) usage.insert(Tag(line, at));
  }
  std::set<std::string> man;
  for (const std::string& line : Section(Render("bulletix-inspect").out, "SYNOPSIS")) {
    if (line.find("bulletix-inspect ") != std::string::npos) man.insert(Tag(line, 7));
  }
  man.erase("bulletix-inspect --help");
  man.erase("bulletix-inspect --version");
  EXPECT_EQ(man, usage);
  EXPECT_EQ(usage.count("bulletix-inspect check PREFIX"), 1u);
}

}  // namespace
}  // namespace bx
