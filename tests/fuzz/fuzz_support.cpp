#include "fuzz/fuzz_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "execonfig/execonfig.h"
#include "support/tempdir.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"

namespace bx::fuzz {
using bx::testing::FaultyHost;
using bx::testing::RecordingConsole;

std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t count) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  while (parts.size() + 1 < count) {
    size_t at = all.find(kPartSeparator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(all.substr(0, at));
    all.remove_prefix(at + kPartSeparator.size());
  }
  parts.emplace_back(all);
  parts.resize(count);
  return parts;
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += kPartSeparator;
    out += parts[i];
  }
  return out;
}

namespace {

// The settings that change where the program reads and writes, or its text.
const char* const kClearedSettings[] = {"BULLETIX_LOG_DIR", "BULLETIX_CHARSET", "BULLETIX_CASE_MAP", "WCHOME", "WCNODEID",
                                        "BULLETIX_DRIVE_C", "BULLETIX_DRIVE_D", "BULLETIX_DRIVE_E",
                                        // /N looks for the program along PATH
                                        "PATH"};

std::unique_ptr<bx::testing::TempDir> gRootDir;  // the process's one temporary root

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

FuzzHost::FuzzHost() : FaultyHost(SystemHost()) {
  if (!gRootDir) gRootDir = std::make_unique<bx::testing::TempDir>();
  root_ = gRootDir->path();
  Reset();
}

FuzzHost::~FuzzHost() = default;

void FuzzHost::Reset() {
  ClearFaults();
  SetConsole(&console);
  SetInstantSleep(true);
  for (const char* name : kClearedSettings) SetEnv(name, std::nullopt);
  SetNow(LocalTime{2026, 12, 22, 10, 30, 15, 0, 2});
  console = RecordingConsole{};
  // The run logs beside the program would grow with every input.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
    std::string ext = Lower(entry.path().extension().string());
    if (ext == ".err" || ext == ".log") std::filesystem::remove(entry.path(), ec);
  }
}

bool FuzzHost::Inside(std::string_view path) const {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // The sample home is drive C:; a drive letter that no setting maps is refused by the host.
  if (p.size() >= 2 && p[1] == ':') {
    if (std::tolower(static_cast<unsigned char>(p[0])) != 'c' || driveC_.empty()) return true;
    p = driveC_ + "/" + p.substr(2);
  }
  if (p.empty() || p[0] != '/') {
    // A relative name is the configuration's or the sysop's word for "where the program
    // runs" (an empty NodeInfoDir, say); only one that climbs out of there is a finding.
    std::string normal = std::filesystem::path(p).lexically_normal().string();
    return normal != ".." && normal.compare(0, 3, "../") != 0;
  }
  // The host matches names case-blind, and the program upper-cases the home's path.
  std::string normal = Lower(std::filesystem::path(p).lexically_normal().string());
  std::string root = Lower(root_);
  return normal.compare(0, root.size(), root) == 0 && (normal.size() == root.size() || normal[root.size()] == '/');
}

void FuzzHost::MustBeInside(std::string_view path, const char* what) const {
  if (!Inside(path)) Broken(std::string(what) + " outside the home: " + std::string(path));
}

// The program opens the board's files read/write even where it only reads them (as DOS
// shares them), and the configuration may name any directory: only a write through such a
// handle is a finding.
int FuzzHost::Open(std::string_view path, Access access, FileHandle* out) {
  int e = FaultyHost::Open(path, access, out);
  if (e == 0 && access == Access::kReadWrite && !Inside(path)) outside_[*out] = std::string(path);
  return e;
}
// Flushing to the disk only matters when the machine stops; the fuzzer would spend its time
// waiting for it.
int FuzzHost::Commit(FileHandle) { return 0; }

int FuzzHost::Duplicate(FileHandle h, FileHandle* out) {
  int e = FaultyHost::Duplicate(h, out);
  if (auto it = outside_.find(h); e == 0 && it != outside_.end()) outside_[*out] = it->second;
  return e;
}
int FuzzHost::Close(FileHandle h) {
  outside_.erase(h);
  return FaultyHost::Close(h);
}
int FuzzHost::Write(FileHandle h, const void* buffer, size_t n, size_t* done) {
  if (auto it = outside_.find(h); it != outside_.end()) Broken("write outside the home: " + it->second);
  return FaultyHost::Write(h, buffer, n, done);
}
int FuzzHost::Truncate(FileHandle h, int64_t size) {
  if (auto it = outside_.find(h); it != outside_.end()) Broken("truncate outside the home: " + it->second);
  return FaultyHost::Truncate(h, size);
}
int FuzzHost::Create(std::string_view path, FileHandle* out) {
  MustBeInside(path, "create");
  return FaultyHost::Create(path, out);
}
int FuzzHost::CreateUnique(std::string_view dir, std::string* name, FileHandle* out) {
  MustBeInside(dir, "create");
  return FaultyHost::CreateUnique(dir, name, out);
}
int FuzzHost::Delete(std::string_view path) {
  MustBeInside(path, "delete");
  return FaultyHost::Delete(path);
}
int FuzzHost::Rename(std::string_view from, std::string_view to) {
  MustBeInside(from, "rename");
  MustBeInside(to, "rename");
  return FaultyHost::Rename(from, to);
}
int FuzzHost::ReplaceFile(std::string_view from, std::string_view to) {
  MustBeInside(from, "replace");
  MustBeInside(to, "replace");
  return FaultyHost::ReplaceFile(from, to);
}
int FuzzHost::MakeDirectory(std::string_view path) {
  MustBeInside(path, "make directory");
  return FaultyHost::MakeDirectory(path);
}
int FuzzHost::SetMode(std::string_view path, uint32_t mode) {
  MustBeInside(path, "change mode");
  return FaultyHost::SetMode(path, mode);
}
int FuzzHost::SetAttributes(std::string_view path, uint8_t attributes) {
  MustBeInside(path, "change attributes");
  return FaultyHost::SetAttributes(path, attributes);
}

const char* const kSampleUsers =
    "Mary Ann Smith\t9001\tVIP\tMaryS\tMAS\n"
    "John Doe\t9002\tNORMAL\n"
    "Zo\x82 Quill\t9003\tNEW\tZQ\n"
    "Pat Sysop\t1\tSYSOP\tSysop\n"
    "Ed Long-Name-Of-Twenty-Five\t-5\tNORMAL\tEd\tTAG\n";

const std::string& SampleHome(const SampleHomeSpec& spec) {
  static std::string dir;
  static std::vector<std::pair<std::string, std::string>> env;
  FuzzHost& host = Host();
  if (dir.empty()) {
    dir = host.Path("home");
    tools::SampleOptions options;
    options.mailTypes = {0, 1, 0, 3};
    options.networkKind = spec.networkKind;
    options.journal = spec.journal;
    options.totalUsers = 5;
    // DOS paths on drive C: (mapped to the home), so that no file of the home names the
    // temporary directory and the corpus works in every process.
    options.dosDrive = 'C';
    tools::SampleHome made;
    std::string error;
    if (!tools::BuildSampleHome(host, dir, options, &made, &error)) Broken("sample home: " + error);
    env = made.env;
    host.SetDriveC(dir);
    WriteFile(host.Path("users.txt"), kSampleUsers);
    for (const auto& [name, value] : env) host.SetEnv(name, value);
    tools::UsersJob job;
    job.usersFile = host.Path("users.txt");
    if (tools::BuildUsers(host, dir, job) != 0) Broken("sample users could not be made");
    // A program file holding the settings block, for /N to patch.
    bx::execonfig::ExeConfigBlock block = bx::execonfig::LoadedExeConfig();
    WriteFile(host.ProgramPath(), std::string(64, '\x90') +
                                      std::string(reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size()) +
                                      std::string(64, '\xCC'));
    WriteFile(dir + "/BULLETIN.TXT",
              "Dear @FIRST@ (@USER@, @SEC@), from @SYSOP@ of @BBS@ @VER@\r\n"
              "@TMSG@ @TUSER@ @TFILE@ @TCALLS@ @PHONE@ @FROM@ @CPU@ @BDATE@ @CALLS@ @MEMO@\r\n"
              "@SINCE@ @LASTON@ @UPK@ @UPS@ @DOWNK@ @DOWNS@ @MAXDL@ @MAXDK@ @EXDATE@\r\n\r\n\tEnd\r\n");
  }
  for (const auto& [name, value] : env) host.SetEnv(name, value);
  host.SetEnv("WCNODEID", "1");
  return dir;
}

FuzzHost& Host() {
  static FuzzHost* host = new FuzzHost();  // never destroyed: targets hold it to the end
  return *host;
}

void Broken(const std::string& rule) {
  std::fprintf(stderr, "fuzz: rule broken: %s\n", rule.c_str());
  std::abort();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) Broken("fuzz set-up cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace bx::fuzz
