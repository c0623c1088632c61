// The program's entry: the words of the command line go to the run driver, whose result is
// the exit code.
#include <iostream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/host.h"
#include "system/version.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  // Asked before anything is read: no BBS home is needed to tell the version.
  if (words.size() == 1 && words[0] == "--version") {
    std::cout << bx::system::VersionLine("bulletix") << "\n";
    return 0;
  }
  return bx::driver::RunBulletix(bx::SystemHost(), words);
}
