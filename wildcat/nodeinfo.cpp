#include "wildcat/nodeinfo.h"

#include "system/errorlog.h"
#include "system/sharedio.h"

namespace bx {

std::string NodeInfoPath(const RunContext& ctx) { return ctx.makeWild.NodeInfoDir() + kNodeInfoFileName; }

void ReadNodeInfo(RunContext& ctx, NodeInfoRecord& record) {
  ScopedHandle file(ctx.host);
  SharedFile shared;
  shared.name = NodeInfoPath(ctx);
  shared.recordSize = kNodeInfoRecordSize;
  if (ctx.host.Open(shared.name, Access::kReadWrite, file.Out()) != 0) {
    FatalError(ctx, "Error opening NODEINFO.DAT.", 0);
  }
  shared.handle = file.Get();
  ReadSharedRecord(ctx, shared, 0, record.bytes.data());
}

}  // namespace bx
