// The console of this machine: standard output and standard input (see Console in host.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"

namespace bx {

// noColor: NO_COLOR is set (the host reads it through its environment call), so no escape
// sequences and no bells are sent even to a terminal.
std::unique_ptr<Console> MakeTerminalConsole(bool noColor);

// True when the character set of the locale the environment selects is UTF-8.
bool LocaleCharsetIsUtf8();

// The escape sequence that selects a DOS attribute byte on an ANSI terminal: low nibble the
// foreground, bits 4-6 the background, DOS colour order, +8 bright foreground.
std::string AttributeToSgr(uint8_t attribute);

}  // namespace bx
