// Looking at a message base without touching it (see basepeek.h).
#include "wildcat/basepeek.h"

#include "system/config.h"
#include "system/sharedio.h"

namespace bx::wildcat {

void ViewMessageBase(system::RunContext& ctx, uint16_t conference, MessageBaseView& view) {
  Host& host = ctx.host;
  view = MessageBaseView{};
  view.conference = conference;
  // The base's own reader of the index header (with its retries and messages) works on a
  // base that was never opened for writing: only the handle and the names are set.
  MessageBase base;
  base.ctx = &ctx;
  base.conference = conference;
  system::ReadConferenceDesc(ctx, base.desc, conference);
  const std::string name = MessageBaseName(base.desc.MessageDir(), conference);
  base.indexName = name + ".IX";
  base.dataName = name + ".DAT";
  view.indexName = base.indexName;

  const int e = host.Open(base.indexName, Access::kReadOnly, &base.indexFile);
  if (e == kDosFileNotFound) return;  // a fresh base: a real run makes it, numbers from 1
  if (e != kDosOk) {
    view.usable = false;
    return;
  }
  view.exists = true;
  system::ScopedHandle index(host, base.indexFile);
  view.header = ReadIndexHeader(base);
  if (view.header.recordSize != kIndexRecordSize) {
    view.usable = false;
    return;
  }
  // A real run makes a missing data file empty; opened read-only here, an empty one stands
  // in for it only while the index holds no entry to check against it.
  if (host.Open(base.dataName, Access::kReadOnly, &base.dataFile) != kDosOk &&
      system::FileSize(host, base.indexFile) <= int64_t(kIndexRecordSize)) {
    return;
  }
  system::ScopedHandle data(host, base.dataFile);
  view.header = ForeseeIndexHeader(base, view.header);
}

}  // namespace bx::wildcat
