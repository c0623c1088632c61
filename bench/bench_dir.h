// A scratch directory for one benchmark run, removed with its contents at the end. It is made
// under BULLETIX_BENCH_DIR when that is set; otherwise where the benchmark asks:
//   kMemory  /dev/shm when it exists (a memory file system: the figures show the engine's CPU
//            and system-call cost, not the disk), else the temporary directory
//   kTemp    the system's temporary directory (TMPDIR, else /tmp): the file system a sysop's
//            BBS home stands on, page cache and all, as whole posting runs are measured
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace bx::bench {

enum class BenchPlace { kMemory, kTemp };

class BenchDir {
 public:
  explicit BenchDir(const std::string& prefix = "bulletix-bench-", BenchPlace place = BenchPlace::kMemory) {
    std::filesystem::path base;
    if (const char* env = std::getenv("BULLETIX_BENCH_DIR"); env && *env)
      base = env;
    else if (place == BenchPlace::kMemory && std::filesystem::is_directory("/dev/shm"))
      base = "/dev/shm";
    else
      base = std::filesystem::temp_directory_path();
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base / (prefix + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot create a benchmark directory");
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bx::bench
