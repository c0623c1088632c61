// A message base opened, searched and added to: a whole posting run into conference 0 of
// the sample home, whose MSG0.IX, MSG0.DAT and USERCONF.DAT come from the input, then the
// home check and the message lister over the result.
//
// Input: the parts MSG0.IX | MSG0.DAT | USERCONF.DAT | control. Control byte 0 chooses the
// addressees: 0 one user (John Doe), 1 all users, 2 ALL (no user), 3 the VIP level, 4 an
// unknown user; bit 3 adds /D (no splitting), bit 4 a private message.
// Rules beyond "no crash": a run that ends with an exit code other than 0 shows an error
// line; a home that the check calls sound before the run is sound after a run that ended
// with 0.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "fuzz/fuzz_support.h"
#include "tools/home_check.h"
#include "tools/inspect_messages.h"

namespace {

// Every file of the home after one posting run to all users, as the input's run starts
// from it.
const std::map<std::string, std::string>& Pristine() {
  static std::map<std::string, std::string> files;
  if (files.empty()) {
    bx::fuzz::FuzzHost& host = bx::fuzz::Host();
    const std::string& home = bx::fuzz::SampleHome();
    if (bx::driver::RunBulletix(host, {"/I:" + home + "/BULLETIN.TXT", "/C:0", "/L:*"}) != 0 ||
        bx::driver::RunBulletix(host, {"/I:" + home + "/BULLETIN.TXT", "/C:0", "/T:Mary Ann Smith", "/S:Second"}) != 0) {
      bx::fuzz::Broken("the sample home's first posting runs failed:\n" + host.console.text);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      if (entry.is_regular_file()) files[entry.path().string()] = bx::fuzz::ReadFile(entry.path().string());
    }
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bx::fuzz::FuzzHost& host = bx::fuzz::Host();
  host.Reset();
  const std::string& home = bx::fuzz::SampleHome();
  const auto& pristine = Pristine();
  host.Reset();
  bx::fuzz::SampleHome();
  for (const auto& [path, bytes] : pristine) bx::fuzz::WriteFile(path, bytes);
  std::vector<std::string> parts = bx::fuzz::SplitParts(data, size, 4);
  bx::fuzz::WriteFile(home + "/msgs/MSG0.IX", parts[0]);
  bx::fuzz::WriteFile(home + "/msgs/MSG0.DAT", parts[1]);
  bx::fuzz::WriteFile(home + "/users/USERCONF.DAT", parts[2]);
  uint8_t control = parts[3].empty() ? 0 : uint8_t(parts[3][0]);

  bool soundBefore = bx::tools::CheckHome(host, home).Sound();
  std::vector<std::string> words = {"/I:" + home + "/BULLETIN.TXT", "/C:0"};
  const char* const kModes[] = {"/T:John Doe", "/L:*", "/T:ALL", "/L:VIP", "/T:Nobody Known"};
  words.push_back(kModes[(control & 7) % 5]);
  if (control & 8) words.push_back("/D");
  if (control & 16) words.push_back("/P");
  int exitCode = bx::driver::RunBulletix(host, words);

  if (exitCode != 0 && host.console.text.find("ERROR!") == std::string::npos) {
    bx::fuzz::Broken("the run ended with " + std::to_string(exitCode) + " but showed no error:\n" + host.console.text);
  }
  bx::tools::HomeCheck after = bx::tools::CheckHome(host, home);
  if (soundBefore && exitCode == 0 && !after.Sound()) {
    std::string why;
    for (const std::string& v : after.violations) why += "\n  " + v;
    bx::fuzz::Broken("a sound home is unsound after a run that succeeded:" + why + after.ioError);
  }
  std::string out, err;
  bx::tools::ListMessages(host, home, "0", true, &out, &err);
  return 0;
}
