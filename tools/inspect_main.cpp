// bulletix-inspect: looks into tables and users databases without changing them.
#include <iostream>
#include <string>
#include <vector>

#include "tools/inspect.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int code = bx::tools::InspectMain(bx::SystemHost(), args, &out, &err);
  std::cout << out << std::flush;
  std::cerr << err << std::flush;
  return code;
}
