// The message text: import of a text file (DOS text, character sets, the 79-character cut,
// the limits, .IMP names), macro expansion with arbitrary user records, configurations,
// node totals and security levels (so every date and time picture), and building the
// stored text.
//
// Input: the parts control | text file | user record | MAKEWILD.DAT record | NODEINFO.DAT
// record | SECLEVEL.DAT record | a picture. Control: flags (bit 0 tag line, bits 1-2 the
// name: .TXT, .IMP, empty, .IMPORT), the character set (0 code page 437, 1 UTF-8, 2 decide
// by the text), a day number (2 bytes) and a time (4 bytes) for the picture.
// Rules beyond "no crash": every cleaned line is at most 79 characters; the stored text fits
// its buffer, ends with a carriage return and holds no line of more than 79 characters.
// (Control codes inside a user's own fields are the board's data and pass as they are.)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "compose/compose.h"
#include "fuzz/fuzz_support.h"
#include "system/runcontext.h"

namespace {

template <size_t N>
void Fill(std::array<uint8_t, N>& bytes, const std::string& from) {
  bytes.fill(0);
  std::memcpy(bytes.data(), from.data(), std::min(N, from.size()));
}

uint32_t Little(const std::string& s, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && at + i < s.size(); ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bx::fuzz::FuzzHost& host = bx::fuzz::Host();
  host.Reset();
  std::vector<std::string> parts = bx::fuzz::SplitParts(data, size, 7);
  const std::string& control = parts[0];
  uint32_t flags = Little(control, 0, 1);
  const char* const kNames[] = {"MSG.TXT", "MSG.IMP", "", "MSG.IMPORT"};
  std::string name = kNames[(flags >> 1) & 3];
  if (!name.empty()) {
    bx::fuzz::WriteFile(host.Path(name), parts[1]);
    name = host.Path(name);
  }

  bx::system::RunContext ctx(host);
  ctx.textCharset = bx::system::TextCharset(Little(control, 1, 1) % 3);
  bx::compose::MessageText text;
  text.buffer.assign(bx::compose::kTextBufferSize, 0);
  try {
    bx::compose::ImportMessageText(ctx, text, name, (flags & 1) != 0);
  } catch (const bx::system::RunEnd&) {
    return 0;  // a file that cannot be read ends the run
  }

  bx::wildcat::UserRecord user;
  Fill(user.bytes, parts[2]);
  Fill(ctx.makeWild.bytes, parts[3]);
  bx::wildcat::NodeInfoRecord nodeInfo;
  Fill(nodeInfo.bytes, parts[4]);
  bx::system::SecurityLevel level;
  Fill(level.bytes, parts[5]);
  bx::compose::MacroValues values;
  bx::compose::LoadMacroValues(values, {ctx.makeWild, nodeInfo, user, level});

  for (const std::string& line : text.Lines()) {
    if (bx::compose::CleanLine(line, values).size() > bx::compose::kMaxLineLength) bx::fuzz::Broken("a cleaned line is too long");
  }
  uint32_t length = bx::compose::BuildMessageText(text, values);
  if (length > bx::compose::kTextBufferSize) bx::fuzz::Broken("the stored text passes its buffer");
  if (length > 0 && text.buffer[length - 1] != 13) bx::fuzz::Broken("the stored text does not end a line");
  size_t lineStart = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text.buffer[i] == 13) {
      if (i - lineStart > bx::compose::kMaxLineLength) bx::fuzz::Broken("a stored line is too long");
      lineStart = i + 1;
    }
  }

  const std::string& picture = parts[6];
  bx::compose::DateToText(picture, uint16_t(Little(control, 2, 2)));
  bx::compose::TimeToText(picture, Little(control, 4, 4));
  return 0;
}
