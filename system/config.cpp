#include "system/config.h"

#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/paths.h"
#include "system/errorlog.h"
#include "system/sharedio.h"
#include "system/text.h"

namespace bx::system {

std::string HomeDirFromText(const std::optional<std::string>& wchome) {
  // Only a-z: the directory is looked up on this host, which matches names case-blind in
  // ASCII alone, so upper-casing the upper half could only lose a directory that exists.
  std::string dir = AsciiUpper(wchome.value_or(""));
  // A DOS path (a drive letter, or a "\" in it) goes on with "\"; a host path with "/", so
  // that the names built from it read as one kind of path ("/SRV/WC/MAKEWILD.DAT").
  bool dosForm = dir.find('\\') != std::string::npos || (dir.size() >= 2 && dir[1] == ':');
  return WithSeparator(dir, dosForm ? '\\' : '/');
}

std::string UnmappedDriveNote(RunContext& ctx, std::string_view path) {
  std::string setting = DriveSettingOf(path);
  if (setting.empty() || ctx.host.GetEnv(setting).value_or("") != "") return "";
  return " (drive " + std::string(path.substr(0, 2)) + " is not mapped: set " + setting +
         " to its host directory)";
}

uint16_t NodeNumberFromText(const std::optional<std::string>& wcnodeid) {
  std::string text = Cut(wcnodeid.value_or(""), 10);
  uint16_t n = 0;
  if (!ParseU16(text, &n)) return kNodeNotSet;
  return n;
}

void ReadHomeDir(RunContext& ctx) {
  ctx.homeDir = HomeDirFromText(ctx.host.GetEnv("WCHOME"));
  // Cut short, the directory would name another place, or none: refuse it instead.
  if (ctx.homeDir.size() > kHomeDirMax) {
    ctx.homeDir.clear();
    FatalError(ctx, "WCHOME is longer than " + std::to_string(kHomeDirMax) + " characters", 0);
  }
}

uint16_t ReadNodeNumber(RunContext& ctx) { return NodeNumberFromText(ctx.host.GetEnv("WCNODEID")); }

std::string MakeWildPath(const RunContext& ctx) { return ctx.homeDir + "MAKEWILD.DAT"; }
std::string ConfDescPath(const RunContext& ctx) { return ctx.homeDir + "CONFDESC.DAT"; }
std::string SecLevelPath(const RunContext& ctx) { return ctx.homeDir + "SECLEVEL.DAT"; }

void LoadMakeWild(RunContext& ctx) {
  ReadHomeDir(ctx);
  Host& host = ctx.host;
  std::string path = MakeWildPath(ctx);
  if (!host.FileExists(path)) FatalError(ctx, path + " not found" + UnmappedDriveNote(ctx, path), 0);
  ScopedHandle file(host);
  int e = host.Open(path, Access::kReadWrite, file.Out());
  if (e != 0) FatalError(ctx, "Opening MAKEWILD.DAT", e);
  // A short file is reported here, at once, rather than as odd values later.
  e = ReadAt(host, file.Get(), 0, ctx.makeWild.bytes.data(), MakeWildConfig::kSize);
  if (e != 0) FatalError(ctx, "Error reading file " + path, e);
}

namespace {

// Opens CONFDESC.DAT (its path in *path) into file, fatal when it cannot be opened; returns
// the stride of its records.
uint32_t OpenConfDesc(RunContext& ctx, ScopedHandle& file, std::string* path) {
  *path = ConfDescPath(ctx);
  int e = ctx.host.Open(*path, Access::kReadWrite, file.Out());
  if (e != 0) FatalError(ctx, "Opening " + *path, e);
  return ConfDescStride(ctx.makeWild.ConfDescBitCount());
}

}  // namespace

void ReadConferenceDesc(RunContext& ctx, ConferenceDesc& dest, uint16_t n) {
  Host& host = ctx.host;
  std::string path;
  ScopedHandle file(host);
  const uint32_t stride = OpenConfDesc(ctx, file, &path);
  int e = ReadAt(host, file.Get(), int64_t(uint32_t(n) * stride), dest.bytes.data(), ConferenceDesc::kSize);
  if (e != 0) FatalError(ctx, "Error reading file " + path, e);
}

bool FindNetMailConference(RunContext& ctx, uint16_t* conference) {
  Host& host = ctx.host;
  std::string path;
  ScopedHandle file(host);
  const uint32_t stride = OpenConfDesc(ctx, file, &path);
  ConferenceDesc record;
  for (uint32_t i = 0;; ++i) {
    // Any read that does not yield a whole record is the end of the scan.
    if (ReadAt(host, file.Get(), int64_t(i) * stride, record.bytes.data(), ConferenceDesc::kSize) != 0) {
      return false;
    }
    if (record.IsNetMail()) {
      ctx.conference = record;
      *conference = record.ConferenceNumber();
      return true;
    }
  }
}

SecurityLevel LoadSecurityLevel(RunContext& ctx, std::string_view name) {
  SecurityLevel record;
  if (name.empty()) return record;
  Host& host = ctx.host;
  ScopedHandle file(host);
  if (host.Open(SecLevelPath(ctx), Access::kReadWrite, file.Out()) != 0) {
    FatalError(ctx, "Error opening SECLEVEL.DAT.", 0);
  }
  int64_t stride = SecLevelStride(ctx.makeWild.ConferenceCount(), ctx.makeWild.ConfDescBitCount());
  for (int64_t i = 0;; ++i) {
    if (ReadAt(host, file.Get(), i * stride, record.bytes.data(), SecurityLevel::kSize) != 0) return SecurityLevel{};
    if (record.LevelName() == name) return record;
  }
}

}  // namespace bx::system
