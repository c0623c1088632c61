// The preview of one recipient's message (see inspect_preview.h).
#include "tools/inspect_preview.h"

#include <cstdint>
#include <string_view>

#include "driver/run.h"
#include "platform/cp437.h"
#include "platform/forwarding_host.h"
#include "platform/textfile.h"
#include "system/text.h"
#include "tools/capture_console.h"
#include "tools/inspect_messages.h"
#include "wildcat/msgheader.h"

namespace bx::tools {
namespace {

// The host the previewed run sees: the home as WCHOME, a dry run whatever the environment
// says, the screen captured, and every call that would change a file refused (the dry run
// changes none; should it ever try, the preview fails instead of writing).
class PreviewHost : public ForwardingHost {
 public:
  PreviewHost(Host& inner, std::string home) : ForwardingHost(inner), inner_(inner), home_(std::move(home)) {}

  std::optional<std::string> GetEnv(std::string_view name) override {
    if (name == "WCHOME") return home_;
    if (name == "BULLETIX_DRY_RUN") return std::string("1");
    std::optional<std::string> value = inner_.GetEnv(name);
    if (name == "WCNODEID" && !value) return std::string("1");
    return value;
  }
  Console& Screen() override { return console_; }

  int Open(std::string_view path, Access, FileHandle* out) override {
    return inner_.Open(path, Access::kReadOnly, out);
  }
  int Create(std::string_view, FileHandle*) override { return kDosAccessDenied; }
  int CreateUnique(std::string_view, std::string*, FileHandle*) override { return kDosAccessDenied; }
  int Delete(std::string_view) override { return kDosAccessDenied; }
  int Rename(std::string_view, std::string_view) override { return kDosAccessDenied; }
  int ReplaceFile(std::string_view, std::string_view) override { return kDosAccessDenied; }
  int Write(FileHandle, const void*, size_t, size_t* done) override {
    *done = 0;
    return kDosAccessDenied;
  }
  int Truncate(FileHandle, int64_t) override { return kDosAccessDenied; }
  int SetStamp(FileHandle, const FileStamp&) override { return kDosAccessDenied; }
  int SetAttributes(std::string_view, uint8_t) override { return kDosAccessDenied; }
  int SetMode(std::string_view, uint32_t) override { return kDosAccessDenied; }
  int SetModeOf(FileHandle, uint32_t) override { return kDosAccessDenied; }
  int MakeDirectory(std::string_view) override { return kDosAccessDenied; }

  CaptureConsole console_;  // the run's screen, kept for its error lines instead of shown

 private:
  Host& inner_;
  std::string home_;
};

// A name given on the command line in code page 437 (a UTF-8 name converted), trimmed.
std::string BoardName(std::string_view name) {
  return system::TrimControl(IsUtf8WithNonAscii(name) ? Utf8ToCp437(name).text : std::string(name));
}

struct Preview {
  bool found = false;
  size_t index = 0;  // the message's place in the run, from 1
  bool refused = false;
  wildcat::MessageHeader header;
  std::string text;
  std::string dateFormat;
  uint16_t conference = 0;
  std::string conferenceName;
};

}  // namespace

int PreviewMessage(Host& host, const std::string& home, const std::optional<std::string>& recipient,
                   const std::vector<std::string>& options, std::string* out, std::string* err) {
  PreviewHost previewHost(host, home);
  Preview p;
  size_t seen = 0;
  const std::optional<std::string> wanted = recipient ? std::optional(BoardName(*recipient)) : std::nullopt;
  driver::RunOptions run;
  run.dryRun = true;
  run.observer = [&](const system::RunContext& ctx, const wildcat::MessageHeader& h, std::string_view text, bool refused) {
    ++seen;
    // Compared in upper case, by the board's case map.
    if (wanted && ctx.caseMap.Upper(system::TrimControl(h.ToName())) != ctx.caseMap.Upper(*wanted)) return false;
    p.found = true;
    p.index = seen;
    p.refused = refused;
    p.header = h;
    p.text = std::string(text);
    p.dateFormat = ctx.makeWild.DateFormat();
    p.conference = ctx.conference.ConferenceNumber();
    p.conferenceName = ctx.conference.Name();
    return true;
  };
  const int code = driver::RunBulletix(previewHost, options, run);
  const std::string& screen = previewHost.console_.text;

  if (!p.found) {
    // An error, or the usage screen: what the run showed, but the banner.
    std::string shown;
    for (const std::string& line : SplitDosText(screen)) {
      if (line.find("ERROR!") != std::string::npos || line.find("Command line error") != std::string::npos) {
        shown += Cp437ToUtf8(system::TrimControl(line)) + "\n";
      }
    }
    if (code != 0 || !shown.empty() || screen.find("Start Time: ") == std::string::npos) {
      *err += "bulletix-inspect: the run ends before any message" + std::string(shown.empty() ? "\n" : ":\n") + shown;
      return 2;
    }
    *err += "bulletix-inspect: " +
            (recipient ? *recipient + " is not among the recipients of this run (" + std::to_string(seen) +
                             (seen == 1 ? " message)" : " messages)")
                       : std::string("this run reaches no recipient")) +
            "\n";
    return 1;
  }

  const wildcat::MessageHeader& h = p.header;
  std::vector<std::string> fields = MessageListingFields(h, h.MessageNumber(), p.dateFormat);
  if (p.refused) fields[0] = "-";
  if (!h.AttachSourceName().empty()) fields[6] = "<new file> (" + Cp437ToUtf8(h.AttachSourceName()) + ")";
  if (h.ToUserId() > 0 && !(h.MessageFlags() & wildcat::kFlagUnlinked)) fields[7] = "linked when added";
  *out += "# preview: conference " + std::to_string(p.conference) + " (" + Cp437ToUtf8(p.conferenceName) +
          "), message " + std::to_string(p.index) + " of the run, as a run would store it\n";
  if (p.refused) *out += "# the message base is full: a run would refuse this message\n";
  *out += "# number\twritten\tfrom\tto\tsubject\tflags\tattach\tring\tlength\n";
  *out += JoinFields(fields) + "\n";
  *out += TextLines(p.text);
  return 0;
}

}  // namespace bx::tools
