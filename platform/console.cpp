// The console over standard output and standard input.
//
// Escape sequences (colours, cursor, fixed-position writes) are sent only when standard
// output is a terminal and NO_COLOR is unset; otherwise the output is plain text without a
// single escape byte, fit for a log file or a pipe, and bells are dropped (NO_COLOR also
// silences the bell on a terminal). Attribute 7, DOS's normal text, is the terminal's own
// colours. Text is code page 437; it is converted to UTF-8 when the locale's character set
// is UTF-8.
//
// Text comes partly from outside (message files, user names), so an ESC in it is never
// passed to the terminal, where it would start a control sequence: a UTF-8 terminal shows
// the code page 437 glyph for it, any other output drops it.
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/terminal_console.h"

namespace bx {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBell = '\x07';

class TerminalConsole final : public Console {
 public:
  explicit TerminalConsole(bool noColor) {
    terminal_ = ::isatty(STDOUT_FILENO) == 1;
    ansi_ = terminal_ && !noColor;
    keyboard_ = ::isatty(STDIN_FILENO) == 1;
    utf8_ = LocaleCharsetIsUtf8();
  }

  ~TerminalConsole() override {
    // Never leave the terminal coloured or without a cursor.
    if (ansi_ && (attribute_ != kDosNormalAttribute || cursorHidden_)) Emit("\x1b[0m\x1b[?25h");
  }

  void Write(std::string_view text) override { Emit(Prepare(text, false)); }

  void SetAttribute(uint8_t attribute) override {
    attribute_ = attribute;
    if (ansi_) Emit(AttributeToSgr(attribute));
  }

  uint8_t Attribute() const override { return attribute_; }

  void HideCursor() override {
    cursorHidden_ = true;
    if (ansi_) Emit("\x1b[?25l");
  }

  void ShowCursor() override {
    cursorHidden_ = false;
    if (ansi_) Emit("\x1b[?25h");
  }

  bool SaveCells(int row, int firstColumn, int count) override {
    // A terminal cannot be read back: remember which cells to blank again.
    if (ansi_) {
      saved_ = true;
      savedRow_ = row;
      savedColumn_ = firstColumn;
      savedCount_ = count;
    }
    return true;
  }

  void RestoreCells() override {
    if (!ansi_ || !saved_) return;
    saved_ = false;
    if (savedCount_ > 0) {
      DrawAt(savedRow_, savedColumn_, kDosNormalAttribute, std::string(size_t(savedCount_), ' '));
    }
  }

  void DrawAt(int row, int column, uint8_t attribute, std::string_view text) override {
    if (!ansi_) return;
    std::string out = "\x1b" "7\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    out += AttributeToSgr(attribute);
    out += Prepare(text, true);
    out += "\x1b" "8";
    // Restoring the cursor may or may not restore the colours: put back the ones in force.
    out += AttributeToSgr(attribute_);
    Emit(out);
  }

  void Tone(int, int) override {
    if (ansi_) Emit(std::string(1, kBell));
  }

  bool HasKeyboard() const override { return keyboard_; }
  bool IsTerminal() const override { return terminal_; }

  bool KeyPressed() override {
    if (!keyboard_) return false;
    RawInput raw(0);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    struct timeval now {};
    return ::select(STDIN_FILENO + 1, &set, nullptr, nullptr, &now) > 0;
  }

  int ReadKey() override {
    if (!keyboard_) return -1;
    RawInput raw(1);
    unsigned char c = 0;
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n == 1) return c;
      if (n < 0 && errno == EINTR) continue;
      return -1;
    }
  }

  void FlushKeys() override {
    if (keyboard_) ::tcflush(STDIN_FILENO, TCIFLUSH);
  }

 private:
  // Non-canonical input without echo, for the length of one poll or read; the previous
  // settings come back when it ends.
  class RawInput {
   public:
    explicit RawInput(int minimumBytes) {
      if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
      struct termios raw = saved_;
      raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
      raw.c_cc[VMIN] = cc_t(minimumBytes);
      raw.c_cc[VTIME] = 0;
      active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawInput() {
      if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

   private:
    struct termios saved_ {};
    bool active_ = false;
  };

  // Makes code page 437 text fit for the output: control sequences from the text are
  // neutralised, bells are dropped where they cannot ring, and a fixed-position draw keeps
  // no control characters at all (they would move the cursor).
  std::string Prepare(std::string_view text, bool fixedPosition) const {
    std::string kept;
    kept.reserve(text.size());
    std::string out;
    auto flush = [&] {
      out += utf8_ ? Cp437ToUtf8(kept) : kept;
      kept.clear();
    };
    for (char c : text) {
      auto b = uint8_t(c);
      if (c == kEsc) {
        flush();
        if (ansi_ && utf8_) out += "\xe2\x86\x90";  // the glyph code page 437 shows for 27
        continue;
      }
      if (c == kBell && !ansi_) continue;  // NO_COLOR asks for a quiet terminal too
      if (fixedPosition && (b < 32 || b == 127)) continue;
      kept += c;
    }
    flush();
    return out;
  }

  static void Emit(const std::string& bytes) {
    if (bytes.empty()) return;
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // Output interleaves with that of other processes writing the same terminal or file.
    std::fflush(stdout);
  }

  bool terminal_ = false;
  bool ansi_ = false;
  bool keyboard_ = false;
  bool utf8_ = false;
  uint8_t attribute_ = kDosNormalAttribute;
  bool cursorHidden_ = false;
  bool saved_ = false;
  int savedRow_ = 0, savedColumn_ = 0, savedCount_ = 0;
};

}  // namespace

std::string AttributeToSgr(uint8_t attribute) {
  // 7, the normal text of DOS, is the terminal's own colours: a light-theme terminal keeps
  // its background when the program puts the normal attribute back.
  if (attribute == kDosNormalAttribute) return "\x1b[0m";
  // DOS colour order is black, blue, green, cyan, red, magenta, brown, light grey; ANSI has
  // red and blue (and cyan and brown/yellow) the other way round.
  static constexpr int kDosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int foreground = kDosToAnsi[attribute & 7];
  bool bright = (attribute & 8) != 0;
  int background = kDosToAnsi[(attribute >> 4) & 7];
  return "\x1b[0;" + std::to_string(bright ? 90 + foreground : 30 + foreground) + ";" +
         std::to_string(40 + background) + "m";
}

std::unique_ptr<Console> MakeTerminalConsole(bool noColor) {
  return std::make_unique<TerminalConsole>(noColor);
}

bool LocaleCharsetIsUtf8() {
  if (::setlocale(LC_CTYPE, "") == nullptr) {
    // The locale named is not installed here (LANG=en_US.UTF-8 on a minimal system): its
    // name still says which character set the user's terminal and files are in.
    const char* name = nullptr;
    for (const char* setting : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      name = std::getenv(setting);
      if (name && *name) break;
    }
    std::string lower;
    for (const char* c = name ? name : ""; *c; ++c) lower += char(std::tolower(static_cast<unsigned char>(*c)));
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace bx
