/*
 * Starts child processes with a chosen environment, directory and standard streams, collects their
 * output and turns wait statuses into plain exit codes. Run and Child both go through Start, which
 * forks and execs. Run then feeds input, polls for the end under a time limit and reads the output
 * back, or hands over to RunOnTerminal, while Child keeps the pid until a wait reaps it. A pid may
 * be waited for successfully once only, so Child remembers the result. The rest forks the test
 * process itself and handles small files, their times and modes.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace bx::testing {
namespace {

// Collects the environment in a map so that a change replaces or removes an inherited entry
// instead of adding a second one. With clearEnv the map starts empty and only the changes that
// carry a value remain.
std::vector<std::string> BuildEnv(const ProcessOptions& o) {
  std::map<std::string, std::string> env;
  if (!o.clearEnv) {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      // Splits at the first equals sign only: "A=b=c" gives the name A and the value "b=c".
      size_t eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (auto& [k, v] : o.env) {
    if (v) env[k] = *v; else env.erase(k);
  }
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Forks and execs; in the child, stdout/stderr go to the given fds (-1 = /dev/null), stdin
// comes from inFd (-1 = /dev/null). A terminal name makes that terminal the child's
// controlling terminal and its stdout and stderr.
int Start(const std::vector<std::string>& argv, const ProcessOptions& o, int outFd, int errFd,
          int inFd = -1, const std::string& terminal = {}) {
  // Built before the fork, so the child has only system calls left to make. The pointer arrays
  // below point into these strings and argv, which must stay unchanged until execve.
  std::vector<std::string> envStrings = BuildEnv(o);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (!terminal.empty()) {
      // A new session has no controlling terminal, so on Linux the terminal opened next, without
      // O_NOCTTY, becomes it.
      setsid();
      int tty = open(terminal.c_str(), O_RDWR);
      if (tty < 0) _exit(125);
      outFd = errFd = tty;
    }
    dup2(inFd >= 0 ? inFd : devnull, 0);
    dup2(outFd >= 0 ? outFd : devnull, 1);
    dup2(errFd >= 0 ? errFd : devnull, 2);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    // There is no PATH search, so args[0] must be a path. A failed exec shows up as exit code 127,
    // a failed chdir as 126 and a failed terminal open as 125.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// A normal exit keeps its code; death by signal 15 gives 128 + 15 = 143.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) s.append(buf, size_t(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return s;
}

// Waits for the child, killing it once the time is up.
int WaitWithTimeout(int pid, int timeoutSeconds) {
  int status = 0;
  for (int waitedMs = 0;; waitedMs += 10) {
    int r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return DecodeStatus(status);
    // No child left to wait for, for instance because onStart already reaped it: there is no
    // status to decode.
    if (r < 0 && errno != EINTR) return -1;
    if (waitedMs >= timeoutSeconds * 1000) {
      // Until it is reaped the pid cannot be reused, so the signal cannot hit a stranger. A child
      // that ended just before this still reports its own status.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return DecodeStatus(status);
    }
    usleep(10000);
  }
}

// Runs the child on a new pseudo-terminal and collects what it writes there. The parent holds
// the terminal open as well, so that reading it never ends before the child has opened it;
// once the child has ended, what is left is drained.
ProcessResult RunOnTerminal(const std::vector<std::string>& argv, const ProcessOptions& options,
                            int inFd) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    throw std::runtime_error("no pseudo-terminal");
  std::string slaveName = ptsname(master);
  int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  // The child opens the terminal by name for itself; these inherited copies close at its exec.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  int pid = Start(argv, options, -1, -1, inFd, slaveName);
  if (options.onStart) options.onStart(pid);
  ProcessResult r;
  char buf[4096];
  // The wait applies to each poll, not to the whole call: reading goes on until nothing arrives
  // for waitMs.
  auto drain = [&](int waitMs) {
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) return;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      r.out.append(buf, size_t(n));
    }
  };
  int status = 0;
  bool ended = false;
  for (int waitedMs = 0; waitedMs < options.timeoutSeconds * 1000; waitedMs += 20) {
    // Reading while the child runs keeps room in the terminal's limited buffer; otherwise a child
    // with much output would block and run into the timeout.
    drain(0);
    int w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      ended = true;
      break;
    }
    usleep(20000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  drain(50);
  close(slave);
  close(master);
  r.exitCode = DecodeStatus(status);
  return r;
}

}  // namespace

ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int inFd = -1;
  int feed = -1;
  if (options.input) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    inFd = fds[0];
    feed = fds[1];
  }
  auto feedInput = [&] {
    if (feed < 0) return;
    // With the parent's read end closed, a write fails once the child has gone, instead of filling
    // a pipe nobody reads.
    close(inFd);
    // Inputs of tests are small: they fit the pipe, so the write cannot wait for the child.
    const std::string& bytes = *options.input;
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(feed, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    // Closing the write end is what gives the child its end of input.
    close(feed);
  };
  if (options.terminal) {
    if (options.input) throw std::runtime_error("a terminal run takes no input");
    return RunOnTerminal(argv, options, -1);
  }
  // Output goes to temporary files rather than pipes so that a chatty child can never block.
  char outName[] = "/tmp/bulletix-out-XXXXXX";
  char errName[] = "/tmp/bulletix-err-XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
  // The open descriptors keep the files alive without names, so they vanish even if the test
  // process dies.
  unlink(outName);
  unlink(errName);
  // If the child kept a copy of the write end, it would never see the end of its own input.
  if (feed >= 0) fcntl(feed, F_SETFD, FD_CLOEXEC);
  int pid = Start(argv, options, outFd, errFd, inFd);
  if (options.onStart) options.onStart(pid);
  // A child that ends without reading its input then makes the write fail, which stops the feeding
  // loop, rather than killing this process. The setting is process-wide and outlasts the call.
  signal(SIGPIPE, SIG_IGN);
  feedInput();
  ProcessResult r;
  r.exitCode = WaitWithTimeout(pid, options.timeoutSeconds);
  // The child wrote through the same open files, which left the shared offset at the end.
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  r.out = Drain(outFd);
  r.err = Drain(errFd);
  close(outFd);
  close(errFd);
  return r;
}

EnvChanges ProgramEnv(const std::vector<std::pair<std::string, std::string>>& homeSettings) {
  EnvChanges env;
  for (const char* name : kOwnSettings) env[name] = std::nullopt;
  // Applied second, so a home that sets one of the program's own settings overrides the unset
  // above.
  for (const auto& [name, value] : homeSettings) env[name] = value;
  return env;
}

ProcessResult RunProgram(const std::string& exe, const std::vector<std::string>& words,
                         const ProcessOptions& options) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), words.begin(), words.end());
  return Run(argv, options);
}

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& options,
             const std::string& outFile, const std::string& errFile) {
  int outFd = outFile.empty() ? -1 : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int errFd = errFile.empty() ? -1 : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int inFd = -1;
  if (options.holdInput) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Only this process holds the write end: no other child inherits it.
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    inFd = fds[0];
    input_ = fds[1];
  }
  pid_ = Start(argv, options, outFd, errFd, inFd);
  // The child has its own copies; of the input pipe, this process keeps only the write end.
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  if (inFd >= 0) close(inFd);
}

Child::~Child() {
  CloseInput();
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void SendSignal(int pid, int signal) {
  // Zero or a negative pid would address process groups rather than one process.
  if (pid > 0) kill(pid, signal);
}

void Child::Kill(int signal) {
  // Once reaped, the pid may belong to another process.
  if (!reaped_) kill(pid_, signal);
}

int Child::Wait() {
  if (reaped_) return code_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  code_ = DecodeStatus(status);
  return code_;
}

// Checks at once and then every 10 ms: with ms = 25 the checks fall at 0, 10, 20 and 30. After
// false the child is still unreaped, so Wait or WaitFor can be called again.
bool Child::WaitFor(int ms) {
  if (reaped_) return true;
  for (int waited = 0;; waited += 10) {
    int status = 0;
    int r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      code_ = DecodeStatus(status);
      return true;
    }
    if ((r < 0 && errno != EINTR) || waited >= ms) return false;
    usleep(10000);
  }
}

void Child::CloseInput() {
  if (input_ >= 0) close(input_);
  // Makes a second call harmless, as the destructor calls this too and the number may be in use
  // again by then.
  input_ = -1;
}

// "a\r\n\nb" gives "a", "" and "b". A final line break adds no empty line, and a CR is dropped
// only directly before LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

int Fork(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return int(pid);
  int code = 99;
  try {
    code = body();
  } catch (...) {
  }
  // Skips exit handlers and static destructors, which belong to the parent.
  _exit(code);
}

int WaitForChild(int pid) {
  int status = 0;
  if (waitpid(pid_t(pid), &status, 0) != pid_t(pid)) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void KillSelf() {
  kill(getpid(), SIGKILL);
  _exit(kKilledExitCode);
}

DiskStamp StampOf(const std::string& path) {
  struct stat st {};
  DiskStamp s;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.seconds = st.st_mtim.tv_sec;
  s.nanoseconds = st.st_mtim.tv_nsec;
  s.mode = unsigned(st.st_mode & 0777);
  return s;
}

void SetModificationTime(const std::string& path, int64_t seconds, int64_t nanoseconds) {
  // UTIME_OMIT leaves the access time as it is.
  struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(nanoseconds)}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void SetMode(const std::string& path, unsigned mode) { ::chmod(path.c_str(), mode_t(mode)); }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace bx::testing
