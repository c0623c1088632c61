// The configuration readers on damaged files: MAKEWILD.DAT, CONFDESC.DAT, SECLEVEL.DAT,
// NODEINFO.DAT, DOOR.SYS, and the settings block searched for in the program file.
//
// Input: the parts MAKEWILD.DAT | CONFDESC.DAT | SECLEVEL.DAT | NODEINFO.DAT | DOOR.SYS |
// program file | choices. Choices: conference number (2 bytes), buffer size for the block
// search (2 bytes), bytes skipped at the end (2 bytes), then the security level name.
// Every reader must return or end the run with RunEnd; nothing else may happen.
#include <cstdint>
#include <string>

#include "execonfig/execonfig.h"
#include "fuzz/fuzz_support.h"
#include "system/config.h"
#include "system/config_doorsys.h"
#include "system/runcontext.h"
#include "wildcat/nodeinfo.h"

namespace {

using bx::system::RunContext;
using bx::system::RunEnd;

template <typename F>
void Ends(F&& step) {
  try {
    step();
  } catch (const bx::system::RunEnd&) {
    // A fatal error of the program: a clear end.
  }
}

uint16_t U16(const std::string& s, size_t at) {
  if (s.size() < at + 2) return 0;
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bx::fuzz::FuzzHost& host = bx::fuzz::Host();
  host.Reset();
  const std::string& home = bx::fuzz::SampleHome();
  std::vector<std::string> parts = bx::fuzz::SplitParts(data, size, 7);
  bx::fuzz::WriteFile(home + "/MAKEWILD.DAT", parts[0]);
  bx::fuzz::WriteFile(home + "/CONFDESC.DAT", parts[1]);
  bx::fuzz::WriteFile(home + "/SECLEVEL.DAT", parts[2]);
  bx::fuzz::WriteFile(home + "/NODEINFO.DAT", parts[3]);
  bx::fuzz::WriteFile(home + "/wcwork/node1/DOOR.SYS", parts[4]);
  bx::fuzz::WriteFile(host.ProgramPath(), parts[5]);
  const std::string& choices = parts[6];
  std::string levelName = choices.size() > 6 ? choices.substr(6) : std::string("NORMAL");

  bx::system::RunContext ctx(host);
  Ends([&] { bx::system::LoadMakeWild(ctx); });
  // The readers after it must also cope with a MAKEWILD.DAT that was refused.
  if (ctx.homeDir.empty()) Ends([&] { bx::system::ReadHomeDir(ctx); });
  Ends([&] { bx::system::ReadConferenceDesc(ctx, ctx.conference, U16(choices, 0)); });
  for (uint16_t n = 0; n < 4; ++n) Ends([&] { bx::system::ReadConferenceDesc(ctx, ctx.conference, n); });
  Ends([&] {
    uint16_t netMail = 0;
    bx::system::FindNetMailConference(ctx, &netMail);
  });
  Ends([&] { bx::system::LoadSecurityLevel(ctx, levelName); });
  Ends([&] { bx::system::LoadSecurityLevel(ctx, "SYSOP"); });
  Ends([&] {
    bx::wildcat::NodeInfoRecord record;
    bx::wildcat::ReadNodeInfo(ctx, record);
  });
  ctx.nodeNumber = 1;
  Ends([&] { bx::system::ReadDoorSysName(ctx, false); });
  Ends([&] { bx::system::ReadDoorSysName(ctx, true); });

  // The settings block: searched with the buffer and skip the input chooses (the overlap of
  // chunks is where a search goes wrong), then saved as /N saves it.
  {
    bx::execonfig::ExeConfigBlock block = bx::execonfig::LoadedExeConfig();
    bx::execonfig::ExePatcher patcher(host);
    size_t bufferSize = bx::execonfig::ExeConfigBlock::kIdentifierSize + U16(choices, 2) % 4096;
    if (patcher.Open(host.ProgramPath(), U16(choices, 4) % 3, bufferSize)) {
      int32_t skip = int16_t(U16(choices, 4));
      if (patcher.FindIdentifier(block.Identifier(), bx::execonfig::ExeConfigBlock::kIdentifierSize, skip)) {
        int32_t at = patcher.FoundPosition();
        uint8_t found[bx::execonfig::ExeConfigBlock::kIdentifierSize];
        if (!patcher.Peek(at, found, sizeof found) ||
            std::string(reinterpret_cast<const char*>(found), sizeof found) !=
                std::string(reinterpret_cast<const char*>(block.Identifier()), sizeof found)) {
          bx::fuzz::Broken("the settings block was found where it is not");
        }
      }
      patcher.TakeLastError();
    }
  }
  Ends([&] { bx::execonfig::SaveExeConfig(ctx, bx::execonfig::LoadedExeConfig()); });
  return 0;
}
