// bulletix-inspect: looks into tables and BBS homes without changing them (the commands are
// InspectMain's, inspect.h).
#include <iostream>
#include <string>
#include <vector>

#include "system/version.h"
#include "tools/inspect.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << bx::system::VersionLine("bulletix-inspect") << "\n";
    return 0;
  }
  std::string out, err;
  int code = bx::tools::InspectMain(bx::SystemHost(), args, &out, &err);
  std::cout << out << std::flush;
  std::cerr << err << std::flush;
  return code;
}
