// The command line, both passes, against the sample home: start-up, the defaults, then
// ParseCommandLine and the exit steps, as a run does before it posts.
//
// Input: the words, one per line; "@HOME@" in a word stands for the home's directory (so
// that the corpus names the home's files wherever the fuzzer runs). Every input must end
// in a parsed request or a RunEnd, with the cursor shown again; an end with an exit code
// other than 0 shows an error line.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "driver/run.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bx::fuzz::FuzzHost& host = bx::fuzz::Host();
  host.Reset();
  const std::string& home = bx::fuzz::SampleHome();

  std::vector<std::string> words;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  while (!all.empty() && words.size() < 64) {
    size_t end = all.find('\n');
    std::string word(all.substr(0, end));
    for (size_t at; (at = word.find("@HOME@")) != std::string::npos;) word.replace(at, 6, home);
    words.push_back(word);
    all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
  }

  bx::driver::RunState run(host);
  int exitCode = 0;
  try {
    bx::driver::StartRun(run);
    bx::driver::SetRequestDefaults(run.request, run.ctx.makeWild.SysopName(), run.ctx.caseMap);
    bx::driver::ParseCommandLine(run, words);
  } catch (const bx::system::RunEnd& end) {
    exitCode = end.exitCode;
  }
  bx::driver::RunShutdown(run, exitCode);
  if (host.console.cursorHidden) bx::fuzz::Broken("the cursor was left hidden");
  if (exitCode != 0 && host.console.text.find("ERROR!") == std::string::npos) {
    bx::fuzz::Broken("the run ended with " + std::to_string(exitCode) + " but showed no error");
  }
  return 0;
}
