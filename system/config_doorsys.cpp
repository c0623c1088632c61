#include "system/config_doorsys.h"

#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/textfile.h"
#include "system/errorlog.h"
#include "system/text.h"

namespace bx::system {
namespace {

constexpr size_t kNameLine = 10;
constexpr size_t kNameWidth = 25;
constexpr size_t kTimesOnLine = 16;
constexpr size_t kTimesOnWidth = 5;

// Reads lines up to `last` (1-based, counting from the line after `*lineNo`), keeping the
// first `width` characters of the last one. Lines past the end of the text read as empty.
std::string ReadUpTo(RunContext& ctx, DosTextReader& reader, size_t* lineNo, size_t last, size_t width) {
  std::string line, kept;
  while (*lineNo < last) {
    ++*lineNo;
    if (!reader.ReadLine(&line)) {
      if (reader.Error() != 0) FatalError(ctx, "Unable to find DOOR.SYS", reader.Error());
      line.clear();
    }
    if (*lineNo == last) kept = Cut(line, width);
  }
  return kept;
}

}  // namespace

std::string DoorSysPath(const RunContext& ctx) {
  return Cut(ctx.homeDir + "WCWORK\\NODE" + std::to_string(ctx.nodeNumber) + "\\DOOR.SYS", 79);
}

std::string ReadDoorSysName(RunContext& ctx, bool firstCallOnly) {
  DosTextReader reader(ctx.host);
  int e = reader.Open(DoorSysPath(ctx));
  if (e != 0) FatalError(ctx, "Unable to find DOOR.SYS", e);
  size_t lineNo = 0;
  std::string name = ReadUpTo(ctx, reader, &lineNo, kNameLine, kNameWidth);
  if (firstCallOnly) {
    std::string timesOn = TrimTrailingBlanks(ReadUpTo(ctx, reader, &lineNo, kTimesOnLine, kTimesOnWidth));
    uint16_t calls = 0;
    if (!ParseU16(timesOn, &calls)) FatalError(ctx, "Unable to convert \"times on\"", 0);
    if (calls > 1) {
      reader.Close();
      throw RunEnd{0};  // not the caller's first call: end quietly, nothing posted
    }
  }
  reader.Close();
  return Cut(ctx.caseMap.Upper(TrimControl(name)), kNameWidth);
}

}  // namespace bx::system
