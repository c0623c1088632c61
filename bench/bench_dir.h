// A scratch directory for one benchmark run: under BULLETIX_BENCH_DIR when set, else /dev/shm
// (so that the figures measure the engine rather than the disk), else the system's temporary
// directory. Removed with its contents at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace bx::bench {

class BenchDir {
 public:
  explicit BenchDir(const std::string& prefix = "bulletix-bench-") {
    std::filesystem::path base;
    if (const char* env = std::getenv("BULLETIX_BENCH_DIR"); env && *env)
      base = env;
    else if (std::filesystem::is_directory("/dev/shm"))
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

 private:
  std::filesystem::path path_;
};

}  // namespace bx::bench
