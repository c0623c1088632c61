// Reading the text file into lines and building the stored text of a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "compose/message_text.h"
#include "compose/pictures.h"
#include "support/home.h"
#include "support/run_end.h"

namespace bx {
namespace {

using namespace bx::testing;

struct Fixture : TestHome {
  compose::MessageText text;

  // Imports a file holding bytes (with the tag line unless told otherwise).
  std::vector<std::string> Import(const std::string& bytes, bool tag = false, const std::string& name = "MSG.TXT") {
    WriteFile(dir / name, bytes);
    text.ClearLines();
    compose::ImportMessageText(ctx, text, dir / name, tag);
    return text.Lines();
  }
  std::string Stored(const compose::MacroValues& values = {}) {
    uint32_t n = compose::BuildMessageText(text, values);
    return std::string(text.buffer.begin(), text.buffer.begin() + n);
  }
};

struct ImportCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> want;
};

TEST(ImportMessageText, LinesAsReadFromTheFile) {
  const std::string eighty(80, 'x');
  const ImportCase cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF-only lines and a last line without an end", "one\ntwo", {"one", "two"}},
      {"empty lines become one blank", "a\r\n\r\n\r\nb\r\n", {"a", " ", " ", "b"}},
      {"an empty file gives one blank line", "", {" "}},
      {"Ctrl-Z ends the text", "a\r\nb\x1a" "c\r\nd\r\n", {"a", "b"}},
      {"long lines are cut, not wrapped", eighty + "yz\r\nnext\r\n", {std::string(79, 'x'), "next"}},
      {"tabs are kept until the text is built", "a\tb\r\n", {"a\tb"}},
      {"code page 437 bytes pass", "caf\x82\r\n", {"caf\x82"}},
  };
  for (const ImportCase& c : cases) {
    Fixture f;
    EXPECT_EQ(f.Import(c.bytes), c.want) << c.what;
  }
}

TEST(ImportMessageText, ScreenLineAndTagLine) {
  Fixture f;
  std::vector<std::string> lines = f.Import("Hello\r\n", true, "news.txt");
  EXPECT_EQ(lines, (std::vector<std::string>{"Hello", " ", "---",
                                             " Bulletix \xFE This message was posted automatically with Bulletix"}));
  std::string upper;
  for (char c : f.dir / "news.txt") upper += char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(f.host.console.text, "Reading " + upper + "...\n");
}

TEST(ImportMessageText, ImportNamesAreNotReadAndAnEmptyNameReadsNothing) {
  for (const char* name : {"notice.imp", "NOTICE.Imp", "c:\\bbs.d\\notice.impx"}) {
    Fixture f;
    compose::ImportMessageText(f.ctx, f.text, name, true);
    ASSERT_EQ(f.text.Lines().size(), 4u) << name;
    EXPECT_EQ(f.text.Lines()[0], std::string("<<") + name);
    EXPECT_EQ(f.text.Lines()[1], " ");
  }
  Fixture f;
  compose::ImportMessageText(f.ctx, f.text, "", true);
  EXPECT_EQ(f.text.Lines(), std::vector<std::string>{"\r"});
  EXPECT_EQ(f.host.console.text, "");
  EXPECT_EQ(f.Stored(), "\r");  // one carriage return: the control character is cleaned away
}

TEST(ImportMessageText, MissingFileAndReadErrorsAreFatal) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> arm;
    std::string message;
  };
  const Case cases[] = {
      {"missing", [](Fixture& f) { std::remove((f.dir / "MSG.TXT").c_str()); }, "ERROR! Import file does not exist\n"},
      {"unopenable", [](Fixture& f) { f.host.FailOpen("MSG.TXT", kDosAccessDenied); }, "ERROR! Error opening "},
      {"read error", [](Fixture& f) { f.host.FailReadAfter(1, kDosReadFault, "MSG.TXT"); }, "ERROR! Error reading file "},
  };
  for (const Case& c : cases) {
    Fixture f;
    WriteFile(f.dir / "MSG.TXT", "text\r\n");
    c.arm(f);
    int code = EndOf([&] { compose::ImportMessageText(f.ctx, f.text, f.dir / "MSG.TXT", false); }, 0);
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_NE(f.host.console.text.find(c.message), std::string::npos) << c.what << ": " << f.host.console.text;
  }
  Fixture f;  // an IMP-like directory does not make the file an import name
  int code = EndOf([&] { compose::ImportMessageText(f.ctx, f.text, f.dir / "x.imp/notice", false); }, 0);
  EXPECT_EQ(code, 1);
}

TEST(ImportMessageText, LimitsOfSizeLinesAndMemory) {
  {  // 64000 counted bytes: cut after the line that passes the limit, silently
    Fixture f;
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += std::string(79, 'a') + "\r\n";  // 80 counted bytes each
    std::vector<std::string> lines = f.Import(bytes, true);
    // 800 lines make exactly 64000 (not past it); the 801st passes it and is the last.
    EXPECT_EQ(lines.size(), 801u + 3);
    EXPECT_EQ(lines[800], std::string(79, 'a'));
    EXPECT_EQ(lines[801], " ");
    EXPECT_EQ(f.host.console.text.find("Insufficient"), std::string::npos);
  }
  {  // 10001 lines at most: the rest, and the tag line, are dropped
    Fixture f;
    std::string bytes;
    for (int i = 0; i < 10005; ++i) bytes += "z\r\n";
    std::vector<std::string> lines = f.Import(bytes, true);
    EXPECT_EQ(lines.size(), compose::kMaxLines);
    EXPECT_EQ(lines.back(), "z");
  }
  {  // very long lines lose nothing that is kept: 300 lines of 100,000 characters give 300
     // lines of 79, in either character set (the UTF-8 ones converted as they are read)
    for (const std::string& c : {std::string("w"), std::string("\xC3\xA9")}) {
      Fixture f;
      std::string bytes;
      for (int i = 0; i < 300; ++i) {
        std::string line;
        for (int k = 0; k < 100000; ++k) line += c;
        bytes += std::to_string(i) + line + "\r\n";
      }
      std::vector<std::string> lines = f.Import(bytes);
      ASSERT_EQ(lines.size(), 300u);
      const std::string kept = c == "w" ? "w" : "\x82";
      EXPECT_EQ(lines[299], "299" + [&] { std::string s; while (s.size() < 76) s += kept; return s; }());
    }
  }
  {  // memory running short: the warning, and the text read so far
    Fixture f;
    f.host.FailAllocationAfter(3, -1);
    std::vector<std::string> lines = f.Import("1\r\n2\r\n3\r\n4\r\n5\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_NE(f.host.console.text.find("\rInsufficient memory to post complete file...\n"), std::string::npos);
  }
}

TEST(BuildMessageText, CleanedExpandedLinesEndedByCarriageReturns) {
  Fixture f;
  compose::MacroValues v;
  v.values[7] = "MARY ANN SMITH";           // @USER@
  v.values[1] = std::string(30, 'B');        // @BBS@
  for (const std::string& line : {std::string("Dear @USER@,"), std::string(" "), std::string("tab\there\x01"),
                                  std::string(), std::string(79, 'q') + "@USER@"}) {
    f.text.AddLine(line);
  }
  std::string longTokens;
  for (int i = 0; i < 15; ++i) longTokens += "@BBS@";  // grows to 250, then cut to 79
  f.text.AddLine(longTokens);
  EXPECT_EQ(f.Stored(v), "Dear MARY ANN SMITH,\r \rtabhere\r\r" + std::string(79, 'q') + "\r" +
                             std::string(79, 'B') + "\r");
  EXPECT_EQ(f.text.Lines()[0], "Dear @USER@,");  // the lines keep their tokens for the next message
}

TEST(BuildMessageText, StopsAtTheEndOfTheBufferAfterAWholeLine) {
  // 10001 short lines full of tokens: 10 characters as read, 60 + CR when built.
  Fixture f;
  compose::MacroValues v;
  v.values[1] = std::string(30, 'B');
  for (size_t i = 0; i < compose::kMaxLines; ++i) f.text.AddLine("@BBS@@BBS@");
  uint32_t n = compose::BuildMessageText(f.text, v);
  EXPECT_EQ(n, 1074u * 61);  // 1074 whole lines of 61 bytes; no part of the next one
  EXPECT_EQ(f.text.buffer.size(), compose::kTextBufferSize);
  EXPECT_EQ(f.text.buffer[n - 1], 13);
}

}  // namespace
}  // namespace bx
