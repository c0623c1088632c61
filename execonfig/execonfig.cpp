#include "execonfig/execonfig.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "system/errorlog.h"
#include "system/screen_colours.h"

namespace bx::execonfig {

extern const volatile uint8_t kBuiltExeConfigBlock[22];  // exeblock.cpp

namespace {

// A name in a host directory (the program's own, one of PATH's).
std::string Join(std::string_view dir, std::string_view name) { return WithSeparator(dir, '/') + std::string(name); }

// Directory part of the program file's path and the separator it uses ("" when the path has
// none). The path is the host's, where a ":" is part of a name, so it does not end a directory.
std::string DirectoryOf(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return {};
  return std::string(path.substr(0, cut + 1));
}

// First occurrence of id in buf[0, n), or -1.
int64_t Search(const uint8_t* buf, size_t n, const uint8_t* id, size_t count) {
  if (count == 0 || n < count) return -1;
  const uint8_t* end = buf + n;
  const uint8_t* hit = std::search(buf, end, id, id + count);
  return hit == end ? -1 : int64_t(hit - buf);
}

}  // namespace

std::string ExeConfigBlock::ProgramFileName() const {
  return GetPString(&bytes[kProgramFileName], kProgramFileNameCap);
}

void ExeConfigBlock::SetProgramFileName(std::string_view name) {
  PutPString(&bytes[kProgramFileName], kProgramFileNameCap, name);
}

ExeConfigBlock LoadedExeConfig() {
  ExeConfigBlock block;
  for (size_t i = 0; i < ExeConfigBlock::kSize; ++i) block.bytes[i] = kBuiltExeConfigBlock[i];
  return block;
}

bool FileExists(Host& host, std::string_view path) { return host.FileExists(path); }

PathSearch FindOnPath(Host& host, std::string_view name) {
  PathSearch r;
  r.fullPath = std::string(name);
  if (name.empty()) return r;
  if (FileExists(host, name)) {
    r.found = true;
    return r;
  }
  // The program's own directory (always known here).
  std::string own = Join(host.ProgramDirectory(), name);
  if (FileExists(host, own)) {
    r.found = true;
    r.fullPath = own;
    return r;
  }
  std::string path = host.GetEnv("PATH").value_or("");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string_view component(path.data() + start, end - start);
    if (!component.empty()) {
      std::string candidate = Join(component, name);
      if (FileExists(host, candidate)) {
        r.found = true;
        r.fullPath = candidate;
        return r;
      }
    }
    start = end + 1;
  }
  return r;
}

// ---- ExePatcher.

ExePatcher::ExePatcher(Host& host) : host_(host) {}

ExePatcher::~ExePatcher() { Discard(); }

void ExePatcher::Discard() {
  if (copy_ != kNoHandle) host_.Close(copy_);
  copy_ = kNoHandle;
  if (!copyPath_.empty()) host_.Delete(copyPath_);
  copyPath_.clear();
}

bool ExePatcher::Open(std::string_view path, int dateMode, size_t bufferSize) {
  Discard();
  lastError_ = 0;
  found_ = 0;
  if (bufferSize == 0 || !host_.AllocationAllowed(bufferSize)) {
    lastError_ = kDosNoMemory;
    return false;
  }
  buffer_ = std::make_unique<uint8_t[]>(bufferSize);
  bufferSize_ = bufferSize;
  path_ = std::string(path);
  dateMode_ = dateMode;
  // A program started through a symbolic link is patched where it lies; the link stays.
  if (std::string real; host_.RealPath(path_, &real) == 0) path_ = real;

  // A file that may not be written is refused, as opening it for writing would be.
  uint8_t attributes = 0;
  int e = host_.GetAttributes(path_, &attributes);
  if (e == 0 && (attributes & kAttrReadOnly)) e = kDosAccessDenied;
  FileHandle original = kNoHandle;
  if (e == 0) e = host_.Open(path_, Access::kReadOnly, &original);
  if (e != 0) {
    lastError_ = e;
    return false;
  }
  e = host_.GetStamp(original, &stamp_);
  if (e == 0) e = host_.GetMode(path_, &mode_);

  // The copy is made in the file's own directory so that the final rename stays within one
  // file system and replaces the original in one step.
  std::string dir = DirectoryOf(path_);
  std::string copyName;
  if (e == 0) e = host_.CreateUnique(dir.empty() ? "." : dir, &copyName, &copy_);
  if (e == 0) copyPath_ = dir + copyName;
  while (e == 0) {
    size_t got = 0;
    e = host_.Read(original, buffer_.get(), bufferSize_, &got);
    if (e != 0 || got == 0) break;
    size_t put = 0;
    e = host_.Write(copy_, buffer_.get(), got, &put);
    if (e == 0 && put != got) e = kDosShortWrite;
  }
  host_.Close(original);
  if (e != 0) {
    Discard();
    lastError_ = e;
    return false;
  }
  return true;
}

bool ExePatcher::FindIdentifier(const uint8_t* id, size_t count, int32_t skip) {
  if (copy_ == kNoHandle || count == 0 || count >= bufferSize_) return false;
  auto fail = [&](int e) {
    lastError_ = 10000 + e;
    return false;
  };
  auto readAt = [&](int64_t pos, uint8_t* into, size_t n, size_t* got) {
    int64_t at = 0;
    int e = host_.Seek(copy_, pos, Whence::kBegin, &at);
    if (e == 0) e = host_.Read(copy_, into, n, got);
    return e;
  };
  uint8_t* buf = buffer_.get();
  const int64_t b = int64_t(bufferSize_);
  const int64_t c = int64_t(count);
  int64_t size = 0;
  int e = host_.Size(copy_, &size);
  if (e != 0) return fail(e);

  int64_t p = std::max<int64_t>(0, size - skip - b);
  size_t n = 0;
  if ((e = readAt(p, buf, bufferSize_, &n)) != 0) return fail(e);
  int64_t k = Search(buf, n, id, count);
  while (k < 0 && p > 0) {
    // Keep the chunk's first `count` bytes at the buffer's end, so that an identifier that
    // straddles two chunks is still seen.
    std::memmove(buf + (b - c), buf, count);
    int64_t previous = p;
    p = std::max<int64_t>(0, p - (b - c));
    // Read only the bytes before the previous chunk: when the start of the file cuts the
    // step short, the saved bytes must still follow on directly.
    size_t want = size_t(previous - p);
    if ((e = readAt(p, buf, want, &n)) != 0) return fail(e);
    if (n < size_t(b - c)) std::memmove(buf + n, buf + (b - c), count);
    if (n > 0) k = Search(buf, n + count, id, count);
  }
  if (k < 0) return false;
  found_ = int32_t(p + k);
  return true;
}

void ExePatcher::Store(int32_t position, const uint8_t* bytes, size_t count) {
  if (copy_ == kNoHandle) {
    if (lastError_ == 0) lastError_ = 10000 + kDosInvalidHandle;
    return;
  }
  int64_t at = 0;
  int e = host_.Seek(copy_, position, Whence::kBegin, &at);
  size_t done = 0;
  if (e == 0) e = host_.Write(copy_, bytes, count, &done);
  if (e == 0 && done != count) e = kDosShortWrite;
  if (e != 0 && lastError_ == 0) lastError_ = 10000 + e;
}

bool ExePatcher::Peek(int32_t position, uint8_t* into, size_t count) {
  if (copy_ == kNoHandle) return false;
  int64_t at = 0;
  size_t got = 0;
  return host_.Seek(copy_, position, Whence::kBegin, &at) == 0 &&
         host_.Read(copy_, into, count, &got) == 0 && got == count;
}

int ExePatcher::TakeLastError() {
  int e = lastError_;
  lastError_ = 0;
  return e;
}

void ExePatcher::Close() {
  buffer_.reset();
  if (copy_ == kNoHandle) return;
  int e = 0;
  if (dateMode_ == 0 || dateMode_ == 1) {
    FileStamp stamp = stamp_;
    if (dateMode_ == 1) {
      LocalTime now = host_.Now();
      stamp.year = now.year;
      stamp.month = now.month;
      stamp.day = now.day;
    }
    e = host_.SetStamp(copy_, stamp);
  }
  int ce = host_.Close(copy_);
  copy_ = kNoHandle;
  if (e == 0) e = ce;
  if (e == 0) e = host_.SetMode(copyPath_, mode_);
  if (e == 0) e = Replace();
  if (e != 0) {
    lastError_ = e;
    Discard();
    return;
  }
  copyPath_.clear();
}

// The copy takes the program's name in one atomic step, so a node starting the program at
// that moment finds either the old file or the patched one, never none.
int ExePatcher::Replace() { return host_.ReplaceFile(copyPath_, path_); }

// ---- The settings block on disk.

void SaveExeConfig(system::RunContext& ctx, const ExeConfigBlock& block) {
  PathSearch where = FindOnPath(ctx.host, block.ProgramFileName());
  if (!where.found) FatalError(ctx, "Program not found or name was changed", 0);
  ExePatcher patcher(ctx.host);
  if (!patcher.Open(where.fullPath, 1, 4096)) FatalError(ctx, "Unable to modify EXE file.", 0);
  if (!patcher.FindIdentifier(block.Identifier(), ExeConfigBlock::kIdentifierSize, 0)) {
    FatalError(ctx, "Configuration data not found. Operation failed.", 0);
  }
  int32_t position = patcher.FoundPosition();
  // A stored program name equal to the identifier's text puts a second occurrence right
  // after the true one, and a chunk boundary between the two lets the search find the later
  // one. The block starts at the earlier of two such neighbours.
  constexpr int32_t kId = int32_t(ExeConfigBlock::kIdentifierSize);
  uint8_t before[ExeConfigBlock::kIdentifierSize];
  if (position >= kId && patcher.Peek(position - kId, before, sizeof before) &&
      std::memcmp(before, block.Identifier(), sizeof before) == 0) {
    position -= kId;
  }
  patcher.Store(position, block.bytes.data(), ExeConfigBlock::kSize);
  if (patcher.TakeLastError() != 0) FatalError(ctx, "Unable to write changes to " + where.fullPath, 0);
  patcher.Close();
  // The patched copy only replaces the executable when Close succeeds: a failure there means
  // nothing was changed, and must not be reported as success.
  if (patcher.TakeLastError() != 0) FatalError(ctx, "Unable to write changes to " + where.fullPath, 0);
}

[[noreturn]] void ChangeProgramName(system::RunContext& ctx, ExeConfigBlock& block, std::string_view argument) {
  std::string_view text = argument.substr(0, std::min<size_t>(argument.size(), 79));
  block.SetProgramFileName(FileNamePart(text));
  Console& screen = ctx.host.Screen();
  if (ctx.dryRun) {
    // The program file is not patched: the run says what it would store and ends.
    screen.WriteLine("Dry run: the program file name would be changed to " + std::string(block.ProgramFileName()));
    throw system::RunEnd{0};
  }
  SaveExeConfig(ctx, block);
  screen.WriteLine();
  uint8_t attribute = screen.Attribute();
  screen.SetAttribute(system::kHighlightAttribute);
  screen.WriteLine("Name change was successful!");
  screen.SetAttribute(attribute);
  throw system::RunEnd{0};
}

}  // namespace bx::execonfig
