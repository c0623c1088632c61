// DOS text: line splitting, the buffered reader, appending lines; code page 437.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/cp437.h"
#include "testhost/faulty_host.h"
#include "platform/textfile.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
using bx::testing::FaultyHost;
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

// Pieces of a line, as the text reader hands them over: joined they are the line, and once
// the taker has enough the rest of the line is skipped, not read into memory.
TEST(DosTextReader, LinesInPieces) {
  testing::TempDir dir;
  std::string longLine(100000, 'b');
  longLine[16383] = '\r';  // a CR at a read boundary that is no line end
  testing::WriteFile(dir / "t.txt", "short\r\n" + longLine + "\r\nafter\n");
  DosTextReader reader(SystemHost());
  ASSERT_EQ(reader.Open(dir / "t.txt"), 0);
  std::vector<std::string> got;
  size_t largestPiece = 0;
  for (;;) {
    std::string kept;
    auto take = [&](std::string_view piece) {
      largestPiece = std::max(largestPiece, piece.size());
      kept.append(piece.substr(0, 10 - std::min<size_t>(kept.size(), 10)));
      return kept.size() < 10;
    };
    if (!reader.ReadLine(take)) break;
    got.push_back(kept);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"short", std::string(10, 'b'), "after"}));
  EXPECT_LE(largestPiece, 16u * 1024);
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

// The built-in map, character by character over the whole upper half: the capital of each
// of the 128 characters written out as a table (rows of 16, from 0x80), so that every entry
// is checked, not only the letters the map changes.
TEST(CaseMap, TheBuiltInCodePage437Map) {
  // clang-format off
  constexpr uint8_t kUpperHalf[128] = {
      0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,  // 80
      0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,  // 90
      0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  // A0
      0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,  // B0
      0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,  // C0
      0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,  // D0
      0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,  // E0
      0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,  // F0
  };
  // clang-format on
  const CaseMap map;
  for (int c = 128; c < 256; ++c) EXPECT_EQ(map.Upper(uint8_t(c)), kUpperHalf[c - 128]) << std::hex << c;
  EXPECT_EQ(map.UpperHalf(), std::string(reinterpret_cast<const char*>(kUpperHalf), 128));
  // The lower half: a-z only.
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(map.Upper(uint8_t(c)), (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c) << c;
    EXPECT_EQ(AsciiUpper(char(c)), char(map.Upper(uint8_t(c)))) << c;
  }
  EXPECT_EQ(map.Upper("Jos\x82 Mart\xA1n, J\x81rgen M\x94ller"), "JOSE MARTIN, J\x9ARGEN M\x99LLER");
  EXPECT_EQ(AsciiUpper("jos\x82 m\x81ller"), "JOS\x82 M\x81LLER");  // the upper half as it is
}

// A country table's upper half replaces the built-in one; a-z stay as they are whatever it
// says, and a table of any other size is no map.
TEST(CaseMap, FromACountryTable) {
  std::string table = CaseMap{}.UpperHalf();
  table[0x82 - 128] = char(0x90);  // e-acute to E-acute, as some country tables have it
  table[0xE1 - 128] = 'S';
  std::optional<CaseMap> map = CaseMap::FromUpperHalf(table);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->Upper("Ren\x82 Wei\xE1 \x81"), "REN\x90 WEIS \x9A");
  EXPECT_EQ(map->UpperHalf(), table);
  EXPECT_FALSE(*map == CaseMap{});
  EXPECT_TRUE(*CaseMap::FromUpperHalf(CaseMap{}.UpperHalf()) == CaseMap{});
  for (size_t size : {size_t(0), size_t(127), size_t(129), size_t(256)})
    EXPECT_FALSE(CaseMap::FromUpperHalf(std::string(size, 'X'))) << size;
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
  for (const auto& [bytes, want] : kCases) {
    EXPECT_EQ(IsUtf8WithNonAscii(bytes), want) << bytes;
    // Read in pieces, cut anywhere (inside a character too), the answer is the same.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      Utf8Scan scan;
      scan.Add(std::string_view(bytes).substr(0, cut));
      scan.Add(std::string_view(bytes).substr(cut));
      EXPECT_EQ(scan.Utf8WithNonAscii(), want) << bytes << " cut at " << cut;
    }
  }
  EXPECT_EQ(Utf8WholePrefix("ab\xE2\x95"), 2u);      // ╔ not complete yet
  EXPECT_EQ(Utf8WholePrefix("ab\xE2\x95\x94"), 5u);
  EXPECT_EQ(Utf8WholePrefix("\x80\x80\x80\x80"), 4u);  // malformed: nothing to wait for
}

}  // namespace
}  // namespace bx
