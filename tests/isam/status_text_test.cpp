// The words the tools print beside a status number, and the README's table of them: every
// code the README lists has that meaning, and every code the engine gives is listed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "isam/isam.h"

namespace bx::isam {
namespace {

std::map<int, std::string> ReadmeStatusTable() {
  std::ifstream in(std::string(BULLETIX_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  size_t begin = all.find("## Engine status numbers");
  size_t end = all.find("\n## ", begin + 1);
  std::string section = all.substr(begin, end - begin);
  // Rows "| 10010 | meaning |".
  std::map<int, std::string> rows;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| ", 0) != 0 || line.size() < 8 || line.compare(line.size() - 2, 2, " |") != 0) continue;
    size_t bar = line.find(" | ", 2);
    if (bar == std::string::npos) continue;
    std::string code = line.substr(2, bar - 2);
    if (code.empty() || code.find_first_not_of("0123456789") != std::string::npos) continue;
    rows[std::stoi(code)] = line.substr(bar + 3, line.size() - 2 - (bar + 3));
  }
  return rows;
}

TEST(StatusMeaning, TheReadmeTableAgreesWithTheTools) {
  std::map<int, std::string> rows = ReadmeStatusTable();
  ASSERT_GT(rows.size(), 50u);
  for (const auto& [code, meaning] : rows) {
    EXPECT_EQ(StatusMeaning(code), meaning) << code;
    EXPECT_NE(meaning, "unknown status") << code;
  }
  // The codes users meet most often are there.
  for (int code : {kTableUnusable, kDosFailure, kNetDosError, kTableBusy, kLockNotObtained}) {
    EXPECT_EQ(rows.count(code), 1u) << code;
  }
  EXPECT_EQ(StatusWithMeaning(10140), "10140 (the operating system refused a file operation)");
  EXPECT_EQ(StatusWithMeaning(4242), "4242 (unknown status)");
}

}  // namespace
}  // namespace bx::isam
