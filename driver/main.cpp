// The program's entry: the words of the command line go to the run driver, whose result is
// the exit code.
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  return bx::RunBulletix(bx::SystemHost(), words);
}
