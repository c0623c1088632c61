#include "system/errorlog.h"

#include <string>

#include "platform/paths.h"
#include "system/screen_colours.h"
#include "system/text.h"

namespace bx::system {
namespace {

constexpr const char* kCrLf = "\r\n";

// Opens a log for appending, creating it when missing.
int OpenForAppend(Host& host, const std::string& path, FileHandle* h) {
  if (host.FileExists(path)) {
    int e = host.Open(path, Access::kReadWrite, h);
    if (e != 0) return e;
    int64_t pos = 0;
    e = host.Seek(*h, 0, Whence::kEnd, &pos);
    if (e != 0) {
      host.Close(*h);
      *h = kNoHandle;
    }
    return e;
  }
  return host.Create(path, h);
}

// A log that cannot be written cannot record its own failure, so the screen says which log
// failed before the run ends.
[[noreturn]] void LogWriteFailed(Host& host, const std::string& path, int e) {
  Console& screen = host.Screen();
  screen.Write("\a\n");
  screen.WriteLine(ErrorLine("Writing " + path, e));
  throw RunEnd{e};
}

// A failed write of a log ends the run at once with the I/O error number as exit code. The
// line goes at the end of the file as it is then, so that lines other nodes have added to
// the same log since it was opened are never overwritten.
// Appends bytes that end with their line end in one write; a failure closes the log and
// ends the run.
void WriteLogBytes(Host& host, FileHandle h, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  int e = host.Append(h, bytes.data(), bytes.size(), &done);
  if (e == 0 && done != bytes.size()) e = kDosShortWrite;
  if (e != 0) {
    host.Close(h);
    LogWriteFailed(host, path, e);
  }
}

void WriteLogLine(Host& host, FileHandle h, std::string_view line, const std::string& path) {
  std::string bytes(line);
  bytes += kCrLf;
  WriteLogBytes(host, h, bytes, path);
}

void CloseLog(Host& host, FileHandle h, const std::string& path) {
  int e = host.Close(h);
  if (e != 0) LogWriteFailed(host, path, e);
}

[[noreturn]] void ErrorLogUnwritable(Host& host) {
  Console& screen = host.Screen();
  screen.Write("\a");
  screen.WriteLine("ERROR!  Writing to the error log.  Program halted!");
  throw RunEnd{1};
}

}  // namespace

std::string LogFilePath(RunContext& ctx, std::string_view extension) {
  // An installed program's directory (/usr/local/bin) is not writable by the sysop:
  // BULLETIX_LOG_DIR names another place.
  std::string dir = ctx.host.GetEnv(kLogDirSetting).value_or("");
  if (dir.empty()) dir = ctx.host.ProgramDirectory();
  return WithSeparator(dir, '/') + ctx.logBaseName + std::string(extension);
}

std::string ErrorLine(std::string_view message, int code) {
  std::string line = "ERROR! " + std::string(message);
  if (code != 0) line += ": " + std::to_string(code);
  return line;
}

std::string ErrorDateLine(const LocalTime& now, uint16_t node) {
  return "Date : " + TwoDigits3(now.month, now.day, now.year, '-') +
         "  Time : " + TwoDigits3(now.hour, now.minute, now.second, ':') +
         "  Node : " + std::to_string(node);
}

namespace {

// The error line on the screen, in yellow after a bell. A number alone tells a sysop
// little: its meaning goes on a line of its own (on the screen only).
void ShowErrorLine(RunContext& ctx, std::string_view message, int code) {
  Console& screen = ctx.host.Screen();
  uint8_t attribute = screen.Attribute();
  screen.SetAttribute(kHighlightAttribute);
  screen.Write("\a\n");
  screen.WriteLine(ErrorLine(message, code));
  if (code != 0 && ctx.explainError) {
    std::string meaning = ctx.explainError(message, code);
    if (!meaning.empty()) screen.WriteLine("  " + meaning);
  }
  screen.SetAttribute(attribute);
}

}  // namespace

void LogError(RunContext& ctx, std::string_view message, int code) {
  Host& host = ctx.host;
  std::string line = ErrorLine(message, code);
  if (ctx.dryRun) {
    ShowErrorLine(ctx, message, code);
    return;
  }
  std::string path = LogFilePath(ctx, ".err");
  FileHandle h = kNoHandle;
  if (OpenForAppend(host, path, &h) != 0) ErrorLogUnwritable(host);
  WriteLogLine(host, h, std::string(79, '-'), path);
  ShowErrorLine(ctx, message, code);
  WriteLogLine(host, h, line, path);
  WriteLogLine(host, h, ErrorDateLine(host.Now(), ctx.nodeNumber), path);
  CloseLog(host, h, path);
}

void FatalError(RunContext& ctx, std::string_view message, int code) {
  LogError(ctx, message, code);
  throw RunEnd{1};
}

void OpenLogsForTheRun(RunContext& ctx) {
  if (ctx.dryRun) return;  // a dry run writes no log
  Host& host = ctx.host;
  FileHandle h = kNoHandle;
  std::string path = LogFilePath(ctx, ".err");
  if (OpenForAppend(host, path, &h) != 0) ErrorLogUnwritable(host);
  CloseLog(host, h, path);
  path = LogFilePath(ctx, ".log");
  if (int e = OpenForAppend(host, path, &h)) FatalError(ctx, "Unable to open " + ctx.logBaseName + ".log.", e);
  CloseLog(host, h, path);
}

void AppendRunLog(RunContext& ctx, std::string_view line) {
  if (ctx.dryRun) return;
  Host& host = ctx.host;
  FileHandle h = kNoHandle;
  const std::string path = LogFilePath(ctx, ".log");
  int e = OpenForAppend(host, path, &h);
  if (e != 0) {
    LogError(ctx, "Unable to open " + ctx.logBaseName + ".log.", e);
    return;
  }
  WriteLogLine(host, h, line, path);
  CloseLog(host, h, path);
}

RunLogFile::~RunLogFile() {
  if (handle_ != kNoHandle) ctx_.host.Close(handle_);
}

void RunLogFile::Append(const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& line : lines) {
    block += line;
    block += kCrLf;
  }
  AppendLines(block);
}

void RunLogFile::AppendLines(std::string_view lines) {
  if (ctx_.dryRun) return;
  Host& host = ctx_.host;
  int e = 0;
  if (handle_ == kNoHandle) {
    path_ = LogFilePath(ctx_, ".log");
    e = OpenForAppend(host, path_, &handle_);
  }
  if (e != 0) {
    if (handle_ != kNoHandle) host.Close(handle_);
    handle_ = kNoHandle;
    LogError(ctx_, "Unable to open " + ctx_.logBaseName + ".log.", e);
    return;
  }
  FileHandle h = handle_;
  handle_ = kNoHandle;  // a failed write closes it and ends the run
  WriteLogBytes(host, h, lines, path_);
  handle_ = h;
}

void RunLogFile::Close() {
  if (handle_ == kNoHandle) return;
  FileHandle h = handle_;
  handle_ = kNoHandle;
  CloseLog(ctx_.host, h, path_);
}

void LogUnmappedCharacters(RunContext& ctx) {
  if (ctx.unmappedCharacters == 0) return;
  AppendRunLog(ctx, "Characters without a code page 437 form, posted as \"?\": " +
                        std::to_string(ctx.unmappedCharacters));
}

}  // namespace bx::system
