// DOS text: line splitting, the buffered reader, appending lines; code page 437.
#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "platform/faulty_host.h"
#include "platform/textfile.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

const SplitCase kSplitCases[] = {
    {"", {}},
    {"one", {"one"}},
    {"one\r\ntwo\r\n", {"one", "two"}},
    {"one\ntwo", {"one", "two"}},
    {"\r\n\r\n", {"", ""}},
    {"a\rb\r\n", {"a\rb"}},          // a CR without LF stays in the line
    {"a\r\r\nb", {"a\r", "b"}},
    {"end\r", {"end\r"}},
    {"one\r\n\x1atwo\r\n", {"one"}},  // Ctrl-Z ends the text
    {"one\x1a", {"one"}},
    {"\x1a", {}},
    {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
};

TEST(SplitDosText, Cases) {
  for (const SplitCase& c : kSplitCases) EXPECT_EQ(SplitDosText(c.text), c.lines) << c.text;
}

std::vector<std::string> ReadAll(Host& host, const std::string& path, int* error = nullptr) {
  DosTextReader reader(host);
  EXPECT_EQ(reader.Open(path), 0);
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(&line)) lines.push_back(line);
  if (error) *error = reader.Error();
  EXPECT_EQ(reader.Close(), 0);
  return lines;
}

TEST(DosTextReader, ReadsLikeSplit) {
  testing::TempDir dir;
  for (const SplitCase& c : kSplitCases) {
    testing::WriteFile(dir / "t.txt", c.text);
    EXPECT_EQ(ReadAll(SystemHost(), dir / "t.txt"), c.lines) << c.text;
  }
}

TEST(DosTextReader, LinesAcrossBufferBoundaries) {
  testing::TempDir dir;
  // A CR LF split over the 16 KiB read boundary, a line longer than a buffer, Ctrl-Z later.
  std::string first(16383, 'a');
  std::string longLine(40000, 'b');
  std::string text = first + "\r\n" + longLine + "\nlast\x1a" + "ignored\r\n";
  testing::WriteFile(dir / "t.txt", text);
  EXPECT_EQ(ReadAll(SystemHost(), dir / "t.txt"),
            (std::vector<std::string>{first, longLine, "last"}));
}

TEST(DosTextReader, ReportsReadErrorsAndMissingFiles) {
  testing::TempDir dir;
  testing::WriteFile(dir / "t.txt", std::string(20000, 'x') + "\r\nsecond\r\n");
  FaultyHost host(SystemHost());
  host.FailReadAfter(2, kDosReadFault, "t.txt");
  int error = 0;
  EXPECT_TRUE(ReadAll(host, dir / "t.txt", &error).empty());
  EXPECT_EQ(error, kDosReadFault);

  DosTextReader reader(host);
  EXPECT_EQ(reader.Open(dir / "missing.txt"), kDosFileNotFound);
  std::string line;
  EXPECT_FALSE(reader.ReadLine(&line));
}

TEST(AppendDosLines, CreatesAppendsAndReportsShortWrites) {
  testing::TempDir dir;
  FaultyHost host(SystemHost());
  EXPECT_EQ(AppendDosLines(host, dir / "log.txt", {"one", ""}), 0);
  EXPECT_EQ(AppendDosLines(host, dir / "log.txt", {"two"}), 0);
  EXPECT_EQ(testing::ReadFile(dir / "log.txt"), "one\r\n\r\ntwo\r\n");
  // A text ended by Ctrl-Z gets the new lines in place of the Ctrl-Z, where readers see them.
  testing::WriteFile(dir / "z.txt", "old\r\n\x1a");
  EXPECT_EQ(AppendDosLines(host, dir / "z.txt", {"new"}), 0);
  EXPECT_EQ(testing::ReadFile(dir / "z.txt"), "old\r\nnew\r\n");

  host.DiskFullAfterBytes(3);
  EXPECT_EQ(AppendDosLines(host, dir / "log.txt", {"three"}), kDosShortWrite);
  host.ClearFaults();
  host.FailCreate("new.txt", kDosAccessDenied, 1);
  EXPECT_EQ(AppendDosLines(host, dir / "new.txt", {"x"}), kDosAccessDenied);
  EXPECT_EQ(AppendDosLines(host, dir / "nodir/new.txt", {"x"}), kDosPathNotFound);
}

TEST(Cp437, UpperCase) {
  const std::pair<uint8_t, uint8_t> kCases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'{', '{'}, {'`', '`'},
      {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92},
      {0x94, 0x99}, {0xA4, 0xA5},
      {0x83, 0x83}, {0x98, 0x98}, {0xA0, 0xA0}, {0xE1, 0xE1},  // no capital in the code page
      {0x9A, 0x9A}, {0xFF, 0xFF},
  };
  for (auto [c, want] : kCases) EXPECT_EQ(Cp437Upper(c), want) << int(c);
  EXPECT_EQ(UpperCp437("J\x81rgen m\x94ller"), "J\x9ARGEN M\x99LLER");
}

TEST(Cp437, ToUtf8) {
  EXPECT_EQ(Cp437ToUtf8("plain\r\n\x07\x1b\x7f"), "plain\r\n\x07\x1b\x7f");
  EXPECT_EQ(Cp437ToUtf8("\x80\x9A\xE1"), "\xC3\x87\xC3\x9C\xC3\x9F");  // Ç Ü ß
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");  // ╔═╗
  EXPECT_EQ(Cp437ToUtf8("\x9E\xFF"), "\xE2\x82\xA7\xC2\xA0");  // ₧ and no-break space
}

// UTF-8 in, code page 437 out: the same text in both character sets, and what has no form.
TEST(Cp437, FromUtf8) {
  struct Case {
    const char* utf8;
    std::string cp437;
    size_t unmapped;
  };
  const Case kCases[] = {
      {"plain\r\n\t\x07\x1b\x7f", "plain\r\n\t\x07\x1b\x7f", 0},  // ASCII and controls stay
      {"Caf\u00e9 na\u00efve J\u00fcrgen \u00c7a \u00dfe", "Caf\x82 na\x8Bve J\x81rgen \x80" "a \xE1" "e", 0},
      {"\u2554\u2550\u2557\n\u2551x\u2551\n\u255a\u2550\u255d",
       "\xC9\xCD\xBB\n\xBAx\xBA\n\xC8\xCD\xBC", 0},                              // ╔═╗ ║x║ ╚═╝
      {"\u250c\u2500\u2510\u2502\u2514\u2518\u253c\u2591\u2592\u2593\u2588",
       "\xDA\xC4\xBF\xB3\xC0\xD9\xC5\xB0\xB1\xB2\xDB", 0},                  // single lines, shades
      {"\u00a3 \u00a5 \u20a7 \u00bd \u03c0 \u221e \u00b0 \u00a0", "\x9C \x9D \x9E \xAB \xE3 \xEC \xF8 \xFF", 0},
      {"\u20ac 5 \u2013 \u201cq\u201d", "? 5 ? ?q?", 4},                         // €, en dash, curly quotes
      {"smile \U0001F600!", "smile ?!", 1},                                     // beyond 16 bits
      {"\ufeffBOM first", "BOM first", 0},                                       // a byte order mark goes
      {"bad \xC3 \xFF \xE2\x95 end", "bad ? ? ?? end", 4},                      // malformed: each byte
      {"\xC0\xAF \xED\xA0\x80", "?? ???", 5},                                  // overlong, surrogate
  };
  for (const Case& c : kCases) {
    Cp437Conversion got = Utf8ToCp437(c.utf8);
    EXPECT_EQ(got.text, c.cp437) << c.utf8;
    EXPECT_EQ(got.unmapped, c.unmapped) << c.utf8;
  }
  // Every byte of the upper half goes there and back.
  std::string all;
  for (int b = 128; b < 256; ++b) all += char(b);
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)).text, all);
}

TEST(Cp437, IsUtf8WithNonAscii) {
  const std::pair<std::string, bool> kCases[] = {
      {"", false},
      {"plain ASCII\r\n", false},          // nothing to convert
      {"Caf\xC3\xA9", true},
      {"\xE2\x95\x94\xE2\x95\x90", true},  // ╔═
      {"\xF0\x9F\x98\x80", true},          // a character beyond 16 bits
      {"Caf\x82", false},                   // code page 437 é
      {"\xC9\xCD\xBB", false},              // code page 437 ╔═╗: not valid UTF-8
      {"ok \xC3\xA9 then \x82", false},      // one stray byte spoils the file
      {"\xC3", false},                      // cut short
      {"\xC0\x80", false},                  // overlong
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
  };
  for (const auto& [bytes, want] : kCases) EXPECT_EQ(IsUtf8WithNonAscii(bytes), want) << bytes;
}

}  // namespace
}  // namespace bx
