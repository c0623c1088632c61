// Shared pieces of the fuzz targets: a host that runs the program in process on a temporary
// home, the splitting of one fuzz input into several files, and the stop for an input that
// broke a rule (a wrong result is reported like a crash, so that the fuzzer keeps it).
//
// Input layout of the targets that take several files: the parts are separated by
// kPartSeparator; a missing part is empty. The seed corpora are written in the same form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testhost/faulty_host.h"

namespace bx::fuzz {
using bx::testing::FaultyHost;
using bx::testing::RecordingConsole;

constexpr std::string_view kPartSeparator = "\n=BXPART=\n";

std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t count);
std::string JoinParts(const std::vector<std::string>& parts);

// A fault-injecting host on the real one, rooted in a fresh temporary directory (removed at
// process end): the program directory is the root (so the logs land there), pauses take no
// time, commits do not wait for the disk, the console only records, and the settings of the person running the fuzzer are
// not seen (PATH neither, so /N looks for the program only where it stands). Every write,
// create, delete, rename or new directory must stay inside the root (drive C: is the sample
// home; a relative name must not climb out of the working directory); files elsewhere may
// be opened and read: else the process stops as a finding.
class FuzzHost : public FaultyHost {
 public:
  FuzzHost();
  ~FuzzHost() override;
  const std::string& Root() const { return root_; }
  std::string Path(std::string_view name) const { return root_ + "/" + std::string(name); }
  // Clears the console's record and every armed fault, and restores the environment.
  void Reset();
  // The host directory that drive C: stands for (the sample home), for the check above.
  void SetDriveC(std::string dir) { driveC_ = std::move(dir); }

  RecordingConsole console;

  std::string ProgramDirectory() override { return root_; }
  std::string ProgramPath() override { return root_ + "/bulletix"; }
  int Open(std::string_view path, Access access, FileHandle* out) override;
  int Duplicate(FileHandle h, FileHandle* out) override;
  int Commit(FileHandle h) override;
  int Close(FileHandle h) override;
  int Write(FileHandle h, const void* buffer, size_t n, size_t* done) override;
  int Truncate(FileHandle h, int64_t size) override;
  int Create(std::string_view path, FileHandle* out) override;
  int CreateUnique(std::string_view dir, std::string* name, FileHandle* out) override;
  int Delete(std::string_view path) override;
  int Rename(std::string_view from, std::string_view to) override;
  int ReplaceFile(std::string_view from, std::string_view to) override;
  int MakeDirectory(std::string_view path) override;
  int SetMode(std::string_view path, uint32_t mode) override;
  int SetAttributes(std::string_view path, uint8_t attributes) override;

 private:
  bool Inside(std::string_view path) const;
  void MustBeInside(std::string_view path, const char* what) const;
  std::map<FileHandle, std::string> outside_;  // handles open for writing outside the root
  std::string root_;
  std::string driveC_;
};

// The one FuzzHost of the process (made at first use).
FuzzHost& Host();

// The sample home of the targets, made once per process at Root()/home by the sample tool's
// own code: four conferences (0 and 2 plain, 1 of MailType 1, 3 the NetMail conference),
// the users of kSampleUsers, and BULLETIN.TXT, a text with every macro token. WCHOME and
// WCNODEID name it after every Reset. Its directories are DOS paths on drive C:, which
// BULLETIX_DRIVE_C maps to the home.
struct SampleHomeSpec {
  uint8_t networkKind = 0;
  bool journal = false;
};
const std::string& SampleHome(const SampleHomeSpec& spec = {});
extern const char* const kSampleUsers;

// Stops the process with the rule that an input broke.
[[noreturn]] void Broken(const std::string& rule);

// Plain file helpers on host paths (the targets' own set-up, not the program's I/O).
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);  // "" when missing

}  // namespace bx::fuzz
