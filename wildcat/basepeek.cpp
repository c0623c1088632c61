// Looking at a message base without touching it (see basepeek.h).
#include "wildcat/basepeek.h"

#include "system/config.h"
#include "system/sharedio.h"

namespace bx::wildcat {

void ViewMessageBase(RunContext& ctx, uint16_t conference, MessageBaseView& view) {
  Host& host = ctx.host;
  view = MessageBaseView{};
  view.conference = conference;
  // The base's own reader of the index header (with its retries and messages) works on a
  // base that was never opened for writing: only the handle and the names are set.
  MessageBase base;
  base.ctx = &ctx;
  base.conference = conference;
  ReadConferenceDesc(ctx, base.desc, conference);
  base.indexName = MessageBaseName(base.desc.MessageDir(), conference) + ".IX";
  view.indexName = base.indexName;

  const int e = host.Open(base.indexName, Access::kReadOnly, &base.indexFile);
  if (e == kDosFileNotFound) return;  // a fresh base: a real run makes it, numbers from 1
  if (e != kDosOk) {
    view.usable = false;
    return;
  }
  view.exists = true;
  ScopedHandle index(host, base.indexFile);
  view.header = ReadIndexHeader(base);
  if (view.header.recordSize != kIndexRecordSize) {
    view.usable = false;
    return;
  }
  const int64_t size = FileSize(host, base.indexFile);
  const int64_t entries = size < 0 ? 0 : size / kIndexRecordSize - 1;
  uint8_t raw[kIndexRecordSize];
  if (entries >= 1 && ReadAt(host, base.indexFile, entries * kIndexRecordSize, raw, sizeof raw) == kDosOk) {
    view.lagging = GetIndexEntry(raw).messageNumber >= view.header.nextMessageNumber;
  }
}

}  // namespace bx::wildcat
