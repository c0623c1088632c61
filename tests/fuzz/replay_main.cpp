// Replays a fuzz target over its corpus in the normal build (no libFuzzer), so that every
// test run, the sanitizer build included, goes through every input found so far.
//
//   replay_<target> CORPUS_DIR [KNOWN_LIST]
//
// KNOWN_LIST names inputs that still break a rule in code another change mends; they are
// skipped (and counted). One file name per line; "#" starts a comment.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [KNOWN_LIST]\n", argv[0]);
    return 2;
  }
  std::set<std::string> known;
  if (argc > 2) {
    std::ifstream list(argv[2]);
    std::string line;
    while (std::getline(list, line)) {
      line = line.substr(0, line.find('#'));
      std::istringstream words(line);
      std::string name;
      if (words >> name) known.insert(name);
    }
  }
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  int run = 0, skipped = 0;
  for (const auto& path : inputs) {
    if (known.count(path.filename().string())) {
      ++skipped;
      continue;
    }
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", path.filename().string().c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++run;
  }
  std::printf("%d inputs replayed, %d known ones skipped\n", run, skipped);
  return run > 0 ? 0 : 1;
}
