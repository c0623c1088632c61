// The stored text built from the lines made ready once per run is the text built line by line
// with CleanLine (controls removed, tokens expanded, cut to 79), for any lines and values:
// values holding controls, "@", whole or half tokens; tokens side by side; lines at the
// length limits; and the same lines built again with other values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compose/macros.h"
#include "compose/message_text.h"

namespace bx {
namespace {

using compose::MacroValues;
using compose::MessageText;

// The text as every message stores it, built the plain way: each line through CleanLine
// and a carriage return, up to the last whole line that fits the buffer.
std::string PlainText(const MessageText& text, const MacroValues& values) {
  std::string out;
  for (const std::string& line : text.Lines()) {
    const std::string stored = compose::CleanLine(line, values);
    if (out.size() + stored.size() + 1 > compose::kTextBufferSize) break;
    out += stored;
    out += '\r';
  }
  return out;
}

std::string Built(MessageText& text, const MacroValues& values) {
  const uint32_t n = compose::BuildMessageText(text, values);
  return std::string(text.buffer.begin(), text.buffer.begin() + n);
}

void SetLines(MessageText& text, const std::vector<std::string>& lines) {
  text.ClearLines();
  for (const std::string& line : lines) text.AddLine(line);
}

MacroValues Values(std::initializer_list<std::pair<size_t, std::string>> set) {
  MacroValues v;
  for (const auto& [i, value] : set) v.values[i] = value;
  return v;
}

// Token indexes (table order) used below.
constexpr size_t kBbs = 1, kTmsg = 3, kUser = 7, kFirst = 8, kFrom = 10, kCalls = 13;

struct SameCase {
  const char* what;
  std::vector<std::string> lines;
  MacroValues values;
};

TEST(TextTemplate, TheSameBytesAsLineByLineExpansion) {
  const std::string name25(25, 'N');
  const SameCase cases[] = {
      {"plain lines, a blank, controls and an address with an @",
       {"Hello there", " ", "tab\there\x01", "write to sysop@bbs.example", std::string(90, 'x')},
       Values({})},
      {"tokens with plain values", {"Dear @USER@, from @BBS@ (@TMSG@ messages)"},
       Values({{kUser, "MARY SMITH"}, {kBbs, "The Board"}, {kTmsg, "1234"}})},
      {"a value holding controls keeps them", {"Hi @USER@!"}, Values({{kUser, "A\tB\x01"}})},
      {"empty values", {"[@USER@][@FIRST@]", "@USER@"}, Values({})},
      {"a value holding a later token is expanded too", {"Hi @USER@"}, Values({{kUser, "@FIRST@"}, {kFirst, "Bo"}})},
      {"a value holding an earlier token is not", {"Hi @FIRST@"}, Values({{kFirst, "@USER@"}, {kUser, "Al"}})},
      {"a value equal to its token", {"x @USER@ y @USER@"}, Values({{kUser, "@USER@"}})},
      {"a value and the text around it form a token", {"@@FIRST@ER@"}, Values({{kFirst, "US"}, {kUser, "Z"}})},
      {"three tokens side by side, the middle one spelling a token", {"@USER@@FIRST@@CALLS@"},
       Values({{kFirst, "FROM"}, {kUser, "U"}, {kCalls, "7"}, {kFrom, "F"}})},
      {"capitals between two tokens spell a token", {"@FIRST@USER@FIRST@"},
       Values({{kFirst, "Bob"}, {kUser, "John"}})},
      {"tokens sharing an @", {"@USER@FIRST@"}, Values({{kUser, "J"}, {kFirst, "B"}})},
      {"an @ that starts no token before a token", {"x@ @USER@ y@"}, Values({{kUser, "J"}})},
      {"lower-case and unknown tokens stay", {"@user@ @NOPE@ @USER@"}, Values({{kUser, "J"}})},
      {"a token split by a control character is joined by the cleaning", {"@US\x01" "ER@"}, Values({{kUser, "J"}})},
      {"a line of 79 and of 80 after expansion", {std::string(73, 'a') + "@USER@", std::string(74, 'a') + "@USER@"},
       Values({{kUser, "1234567"}})},
      {"growth to the 255 bound stops the later occurrences",
       {std::string(15, '.') + "@BBS@@BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@"},
       Values({{kBbs, std::string(30, 'B')}})},
      {"growth first, shrinking after", {"@BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @USER@ @USER@ @USER@"},
       Values({{kBbs, std::string(30, 'b')}, {kUser, ""}})},
      {"earlier tokens to the right grow the line: a later token to the left stays",
       {"@USER@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@ @BBS@"},
       Values({{kBbs, std::string(30, 'b')}, {kUser, name25}})},
      {"a line longer than the bound with a token", {std::string(300, 'q') + "@USER@"}, Values({{kUser, "J"}})},
      {"a long name cut to the line", {std::string(60, ' ') + "@USER@ and more"}, Values({{kUser, name25}})},
  };
  for (const SameCase& c : cases) {
    MessageText text;
    SetLines(text, c.lines);
    EXPECT_EQ(Built(text, c.values), PlainText(text, c.values)) << c.what;
    EXPECT_EQ(Built(text, c.values), PlainText(text, c.values)) << c.what << " (built again)";
  }
}

// Random lines and values over an alphabet that makes tokens, half tokens and their
// neighbours likely; each text is built for several sets of values, as a run does for its
// recipients, and the lines are changed between texts in the same MessageText.
TEST(TextTemplate, RandomLinesAndValuesGiveTheSameBytes) {
  std::mt19937 random(18);
  const std::vector<std::string> bits = {"@",  "@USER@", "@FIRST@", "@BBS@", "@CALLS@", "@FROM@", "USER", "FIRST",
                                         "US", "ER@",    "@FI",     "A",     "Z",       " ",      "x",    "\t",
                                         "\x01", "-",    ".",       "@TMSG@", "@LASTON@", "@EXDATE@", "@", "@@"};
  auto piece = [&](size_t most) {
    std::string s;
    const size_t n = random() % (most + 1);
    while (s.size() < n) s += bits[random() % bits.size()];
    return s;
  };
  MessageText text;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> lines;
    const size_t count = 1 + random() % 6;
    for (size_t i = 0; i < count; ++i) {
      // Most lines as read (at most 79), some as long as a line added whole can be.
      lines.push_back(piece(random() % 8 == 0 ? 300 : 79));
    }
    SetLines(text, lines);
    for (int message = 0; message < 4; ++message) {
      MacroValues values;
      for (std::string& v : values.values) v = piece(random() % 5 == 0 ? 40 : 12);
      if (message == 0) {
        // Values with no "@" at all: the path where tokens are replaced where they stand.
        for (std::string& v : values.values) std::erase(v, '@');
      }
      ASSERT_EQ(Built(text, values), PlainText(text, values)) << "round " << round << " message " << message;
    }
  }
}

TEST(TextTemplate, TheBufferEndsAfterAWholeLineOnEveryPath) {
  // Lines that grow to 79 each way: plain, tokens replaced in place, expanded whole.
  for (const std::string& line : std::vector<std::string>{std::string(79, 'p'), "@BBS@@BBS@ @BBS@", "@BBS@BBS@BBS@ @BBS@ @BBS@"}) {
    MessageText text;
    for (size_t i = 0; i < compose::kMaxLines; ++i) text.AddLine(line);
    const MacroValues values = Values({{kBbs, std::string(30, 'B')}});
    const std::string built = Built(text, values);
    EXPECT_EQ(built, PlainText(text, values)) << line;
    EXPECT_EQ(built.size(), 819u * 80) << line;  // 819 whole lines of 80 bytes
  }
}

TEST(TextTemplate, RunsOfPlainLinesBetweenLinesWithTokensUpToTheBufferEnd) {
  // A line with a token, then three plain lines of 10 to 79 characters: the plain runs are
  // copied whole while they fit, and the last one that does not is cut after a whole line.
  MessageText text;
  for (size_t i = 0; i < compose::kMaxLines; ++i) {
    text.AddLine(i % 4 == 0 ? std::string("Dear @USER@") : std::string(10 + (i * 7) % 70, char('a' + i % 26)));
  }
  const MacroValues values = Values({{kUser, "JOHN"}});
  const std::string built = Built(text, values);
  EXPECT_EQ(built, PlainText(text, values));
  EXPECT_GT(built.size(), compose::kTextBufferSize - 81);
}

}  // namespace
}  // namespace bx
