// The settings block as built into the executable. It lives alone in this file so that the
// compiler cannot fold its bytes into the code that copies it: the identifier must appear
// exactly once in the built file.
#include <cstdint>

namespace bx::execonfig {

extern const uint8_t kBuiltExeConfigBlock[22];
const uint8_t kBuiltExeConfigBlock[22] = {
    8,   'B', 'u', 'l', 'l', 'e', 't', 'i', 'x',        // identifier
    8,   'b', 'u', 'l', 'l', 'e', 't', 'i', 'x', 0, 0, 0, 0  // ProgramFileName
};

}  // namespace bx::execonfig
