#include "wildcat/nodeinfo.h"

#include "system/errorlog.h"
#include "system/sharedio.h"
#include "isam/isam.h"

namespace bx::wildcat {

std::string NodeInfoPath(const system::RunContext& ctx) { return ctx.makeWild.NodeInfoDir() + kNodeInfoFileName; }

void ReadNodeInfo(system::RunContext& ctx, NodeInfoRecord& record) {
  system::ScopedHandle file(ctx.host);
  system::SharedFile shared;
  shared.name = NodeInfoPath(ctx);
  shared.recordSize = kNodeInfoRecordSize;
  if (ctx.host.Open(shared.name, Access::kReadWrite, file.Out()) != 0) {
    FatalError(ctx, "Error opening NODEINFO.DAT.", 0);
  }
  shared.handle = file.Get();
  system::ReadSharedRecord(ctx, shared, 0, record.bytes.data());
}

namespace {

constexpr int kLockAttempts = 30;
constexpr uint32_t kLockPauseMs = 5;
constexpr uint32_t kLockPauseRandomMs = 10;

// The messages of the update carry the message base's prefix and the engine's status.
[[noreturn]] void TotalsFail(MessageBase& base, std::string_view text) {
  MessageBaseFail(base, text, base.engine->IsamStatus());
}

}  // namespace

void AddNodeMessageTotals(MessageBase& base) {
  system::RunContext& ctx = *base.ctx;
  Host& host = ctx.host;
  isam::Engine& engine = *base.engine;
  system::ScopedHandle file(host);
  if (host.Open(NodeInfoPath(ctx), Access::kReadWrite, file.Out()) != 0) TotalsFail(base, "Unable to open NODEINFO.DAT.");

  // Other nodes hold this record only for a moment: many quick attempts, well under half a
  // second in all, unlike the long pauses of the message base and users locks.
  for (int failures = 0; !engine.RegionLock(0, kNodeInfoRecordSize, file.Get(), 1, 1);) {
    if (++failures >= kLockAttempts) TotalsFail(base, "Unable to lock NODEINFO.DAT.");
    host.SleepMs(kLockPauseMs + host.Random(kLockPauseRandomMs));
  }
  auto unlock = [&] {
    if (!engine.RegionUnlock(0, kNodeInfoRecordSize, file.Get())) TotalsFail(base, "Error unlocking NODEINFO.DAT");
  };

  NodeInfoRecord record;
  if (system::ReadAt(host, file.Get(), 0, record.bytes.data(), record.bytes.size()) != 0) {
    unlock();
    TotalsFail(base, "Unable to read from NODEINFO.DAT.");
  }
  record.SetTotalMessages(record.TotalMessages() + base.addedCount);
  record.SetAddedMessages(record.AddedMessages() + base.addedCount);
  const int written = system::WriteAt(host, file.Get(), 0, record.bytes.data(), record.bytes.size());
  unlock();
  // The count is handed over whatever the write did, so it is never added twice.
  base.addedCount = 0;
  if (written != 0) TotalsFail(base, "Unable to write to NODEINFO.DAT.");
}

}  // namespace bx::wildcat
