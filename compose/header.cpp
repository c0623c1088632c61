// The header of each message, and the attachment copy that goes with it.
#include <string>

#include "compose/delivery.h"
#include "compose/pictures.h"
#include "compose/rules.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/paths.h"
#include "system/errorlog.h"
#include "system/filecopy.h"

namespace bx::compose {
namespace {

using wildcat::MessageHeader;

constexpr size_t kDosPathMax = 79;
constexpr size_t kUniqueNameLength = 8;   // what the host generates: 8 characters, no extension
constexpr size_t kAttachNameMax = 12;
constexpr size_t kSubjectStored = 70;

// The directory as files are named in it; a host path (from the root) goes on with "/".
std::string WithSeparator(std::string_view dir) {
  return bx::WithSeparator(dir, !dir.empty() && dir.front() == '/' ? '/' : '\\');
}

// The attachment directory as the unique file is named in it; fatal when the name leaves no
// room for the new file's name in the 79 characters of a DOS path.
std::string UniqueFileDirectory(system::RunContext& ctx, std::string_view dir) {
  std::string d = WithSeparator(dir);
  if (d.size() + kUniqueNameLength > kDosPathMax) {
    FatalError(ctx, "Attachment directory name is too long: " + d, 0);
  }
  return d;
}

}  // namespace

std::string MakeUniqueFile(system::RunContext& ctx, std::string_view dir, FileHandle* made) {
  if (made) *made = kNoHandle;
  const std::string d = UniqueFileDirectory(ctx, dir);
  std::string name;
  FileHandle h = kNoHandle;
  if (ctx.host.CreateUnique(d, &name, &h) != 0) return {};
  if (made) {
    *made = h;
  } else {
    ctx.host.Close(h);
  }
  return d + name;
}

namespace {

// The fields of every header from the request, the sender and the conference, on a cleared
// header.
void MakeRequestHeader(Delivery& d, MessageHeader& h) {
  const PostRequest& r = d.request;
  const system::ConferenceDesc& conf = d.ctx.conference;
  h.Clear();
  h.SetFromName(r.fromName);
  h.SetFromUserId(d.sender.userId);
  h.SetFromTag(d.sender.tag);
  h.SetSubject(std::string_view(r.subject).substr(0, kSubjectStored));
  if (conf.IsNetMail()) h.SetFromAddress(r.fromAddress);
  const RuledFlags flags = ApplyConferenceRules(conf, r.messageFlags, r.netMailFlags, r.ignoreConferenceRules);
  h.SetMessageFlags(flags.message);
  h.SetNetMailFlags(flags.netMail);
}

}  // namespace

void ComposeHeader(Delivery& d, const Recipient& to) {
  const PostRequest& r = d.request;
  MessageHeader& h = d.header;

  if (!d.requestHeaderMade) {
    MakeRequestHeader(d, d.requestHeader);
    d.requestHeaderMade = true;
  }
  h = d.requestHeader;  // every other byte zero, as the message before left none behind
  h.SetToName(to.name);
  h.SetToUserId(to.user.UserId());
  h.SetToTag(to.user.Tag());
  LocalTime now = d.ctx.host.Now();
  Delivery::WrittenDay& day = d.writtenDay;
  if (day.year != now.year || day.month != now.month || day.day != now.day) {
    day = {now.year, now.month, now.day, DayNumber(now.year, now.month, now.day)};
  }
  h.SetWrittenDate(day.number);
  h.SetWrittenTime(int32_t(now.SecondsSinceMidnight()));
  if (d.ctx.conference.IsNetMail()) h.SetToAddress(to.address);

  d.attachPath.clear();
  if (!r.attachFile.empty()) {
    h.SetAttachSourceName(Cut(FileNamePart(d.ctx.caseMap.Upper(r.attachFile)), kAttachNameMax));
    d.sink.attach(d);
  }
}

void CopyAttachmentFor(Delivery& d) {
  MessageHeader& h = d.header;
  FileHandle made = kNoHandle;
  std::string unique = MakeUniqueFile(d.ctx, d.ctx.conference.AttachDir(), &made);
  h.SetAttachName(Cut(FileNamePart(unique), kAttachNameMax));
  d.progress.Line("Attaching " + h.AttachName() + " to message...");
  // The copy goes over the unique file itself. Without one there is nowhere to copy to:
  // the directory's own name must never be created as a file in its place.
  if (unique.empty()) FatalError(d.ctx, system::CopyResultMessage(system::kCopyDestinationUncreatable), 0);
  system::CopyAttachment(d.ctx, d.request.attachFile, unique, made);
  d.attachPath = unique;
  d.progress.Line("File attach successful!");
}

void CheckAttachmentFor(Delivery& d) {
  Host& host = d.ctx.host;
  const std::string dir = UniqueFileDirectory(d.ctx, d.ctx.conference.AttachDir());
  // The unique file is made in the directory as named; the current directory when empty.
  if (!dir.empty() && !host.DirectoryExists(dir)) FatalError(d.ctx, system::CopyResultMessage(system::kCopyDestinationUncreatable), 0);
  // The copy opens the source read-only; so does the check, and closes it again at once.
  FileHandle source = kNoHandle;
  if (host.Open(d.request.attachFile, Access::kReadOnly, &source) != kDosOk) {
    FatalError(d.ctx, system::CopyResultMessage(system::kCopySourceUnopenable), 0);
  }
  host.Close(source);
}

}  // namespace bx::compose
