// Running the built programs from tests, as a sysop would from a shell.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bx::testing {

// Changes to the environment: a value to set, or nullopt to unset.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The program's own settings that a developer may have exported (the log directory, the
// character set, the case map, the dry run). Every run of a test starts without them, so
// that they never move its logs or change its texts.
inline constexpr const char* kOwnSettings[] = {"BULLETIX_LOG_DIR", "BULLETIX_CHARSET", "BULLETIX_CASE_MAP",
                                               "BULLETIX_DRY_RUN"};

// The environment of a built program run on a home: the program's own settings unset, then
// the home's settings (a sample home's exports).
EnvChanges ProgramEnv(const std::vector<std::pair<std::string, std::string>>& homeSettings = {});

struct ProcessResult {
  int exitCode = -1;    // exit status, or 128 + signal number when killed by a signal
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

struct ProcessOptions {
  std::string cwd;                                        // empty = current directory
  EnvChanges env;                                         // changes; nullopt = unset
  bool clearEnv = false;                                  // start from an empty environment
  std::optional<std::string> input;  // fed to standard input through a pipe (else /dev/null)
  // Standard output and standard error on a pseudo-terminal (standard input stays as above,
  // so the program has a terminal but no keyboard). Both are then collected in `out`.
  bool terminal = false;
  int timeoutSeconds = 600;  // then the child is killed (exit code 128 + 9)
  // Child only: standard input is a pipe that this process holds open until the Child closes
  // it or ends. A child that stops at the end of its input then also stops when the test
  // process dies, however it dies.
  bool holdInput = false;
  // Called with the child's pid as soon as it has been started (before Run waits for it), on
  // the calling thread: for example to start a thread that signals the child.
  std::function<void(int pid)> onStart;
};

// Runs argv[0] (a path) with the arguments, stdin from /dev/null (or `input`), and waits
// for it.
ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// Runs the program at `exe` with the words after it, as Run does: a built program run with
// the words a sysop types.
ProcessResult RunProgram(const std::string& exe, const std::vector<std::string>& words,
                         const ProcessOptions& options = {});

// A process started in the background; its output goes to the given files (or /dev/null).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ProcessOptions& options,
        const std::string& outFile = {}, const std::string& errFile = {});
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int pid() const { return pid_; }
  void Kill(int signal);
  int Wait();  // exit code as in ProcessResult
  // Waits at most `ms` milliseconds; true (and reaped) when the child has ended by then.
  bool WaitFor(int ms);
  void CloseInput();  // with holdInput: ends the child's input

 private:
  int pid_ = -1;
  int input_ = -1;  // write end of the input pipe (holdInput)
  bool reaped_ = false;
  int code_ = -1;
};

// The exit code of a child killed by SIGKILL (as ProcessResult counts it).
constexpr int kKilledExitCode = 128 + 9;
constexpr int kKillSignal = 9;
// The stop signals' numbers on Linux.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

// Sends a signal to a process (a child's pid).
void SendSignal(int pid, int signal);

// Forks this test process: the copy runs `body` and ends with its result as exit code (an
// exception ends it with 99), without running the parent's clean-up. Returns the copy's pid.
int Fork(const std::function<int()>& body);
// Waits for a pid from Fork: its exit code, or 128 + signal number when a signal ended it.
int WaitForChild(int pid);
// Ends the calling process at once by SIGKILL, as a crash or a kill from outside would.
[[noreturn]] void KillSelf();

// A file's modification time to the nanosecond and its permission bits.
struct DiskStamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  unsigned mode = 0;  // permission bits (0777 mask)
};
DiskStamp StampOf(const std::string& path);  // all zero when the file cannot be examined
void SetModificationTime(const std::string& path, int64_t seconds, int64_t nanoseconds);
void SetMode(const std::string& path, unsigned mode);

// Splits screen output into lines (LF or CR LF).
std::vector<std::string> Lines(const std::string& text);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace bx::testing
