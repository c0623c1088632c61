// The settings block as built into the executable: the identifier must appear exactly once in
// the built file. It lives alone in this file, and it is volatile, so that no optimiser (a
// whole-program one included) folds its bytes into the code that copies it or keeps a second
// copy of them: every read of it is a read of this one object.
#include <cstdint>

namespace bx::execonfig {

extern const volatile uint8_t kBuiltExeConfigBlock[22];
const volatile uint8_t kBuiltExeConfigBlock[22] = {
    8,   'B', 'u', 'l', 'l', 'e', 't', 'i', 'x',        // identifier
    8,   'b', 'u', 'l', 'l', 'e', 't', 'i', 'x', 0, 0, 0, 0  // ProgramFileName
};

}  // namespace bx::execonfig
