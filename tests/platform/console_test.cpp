// The console over standard output: plain text without a terminal, colours on one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host.h"
#include "platform/terminal_console.h"
#include "support/process.h"

namespace bx {
namespace {

TEST(TerminalConsole, AttributeToSgr) {
  EXPECT_EQ(AttributeToSgr(0x07), "\x1b[0m");        // normal text: the terminal's own colours
  EXPECT_EQ(AttributeToSgr(0x70), "\x1b[0;30;47m");  // black on light grey
  EXPECT_EQ(AttributeToSgr(0x03), "\x1b[0;36;40m");  // cyan
  EXPECT_EQ(AttributeToSgr(0x0E), "\x1b[0;93;40m");  // yellow (bright brown)
  EXPECT_EQ(AttributeToSgr(0x1F), "\x1b[0;97;44m");  // bright white on blue
  EXPECT_EQ(AttributeToSgr(0x4C), "\x1b[0;91;41m");  // bright red on red
}

std::string ConsoleOutput(const char* locale) {
  testing::ProcessOptions options;
  options.env["BX_CONSOLE_CHILD"] = "1";
  options.env["LC_ALL"] = locale;
  testing::ProcessResult r = testing::Run(
      {SystemHost().ProgramPath(), "--gtest_filter=ConsoleChild.Draw"}, options);
  size_t begin = r.out.find("<<<");
  size_t end = r.out.find(">>>", begin);
  if (begin == std::string::npos || end == std::string::npos) return "no output: " + r.out;
  return r.out.substr(begin + 3, end - begin - 3);
}

// Without a terminal the output is plain text: no escape bytes and no bells, code page 437
// converted only for a UTF-8 locale.
TEST(TerminalConsole, PlainOutputWithoutTerminal) {
  EXPECT_EQ(ConsoleOutput("C.UTF-8"), "a b [2Jc \xC3\xBC\xE2\x95\x90\n");
  EXPECT_EQ(ConsoleOutput("C"), "a b [2Jc \x81\xCD\n");
  // A locale that is not installed still names its character set.
  EXPECT_EQ(ConsoleOutput("xx_YY.UTF-8"), "a b [2Jc \xC3\xBC\xE2\x95\x90\n");
  EXPECT_EQ(ConsoleOutput("xx_YY.ISO-8859-1"), "a b [2Jc \x81\xCD\n");
}

TEST(ConsoleChild, Draw) {
  if (!std::getenv("BX_CONSOLE_CHILD")) GTEST_SKIP() << "runs only as the child of a console test";
  Console& screen = SystemHost().Screen();
  EXPECT_FALSE(screen.HasKeyboard());  // stdin is /dev/null
  EXPECT_FALSE(screen.KeyPressed());
  EXPECT_EQ(screen.ReadKey(), -1);
  screen.Write("<<<");
  screen.SetAttribute(14);
  EXPECT_EQ(screen.Attribute(), 14);
  screen.HideCursor();
  screen.Write("a \x07" "b \x1b[2Jc ");
  EXPECT_TRUE(screen.SaveCells(1, 64, 17));
  screen.DrawAt(1, 65, 0x1F, " LockRetry #0");
  screen.Tone(800, 100);
  screen.RestoreCells();
  screen.ShowCursor();
  screen.WriteLine("\x81\xCD");
  screen.Write(">>>");
}

}  // namespace
}  // namespace bx
