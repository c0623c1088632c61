// The screen attributes the run writes in (DOS colour attributes: low nibble the foreground,
// high nibble the background), one name for each use, so that every part of the run shows
// the same kind of text alike.
#pragma once

#include <cstdint>

namespace bx::system {

inline constexpr uint8_t kTextAttribute = 3;        // cyan: the run's own text, from the banner on
inline constexpr uint8_t kHighlightAttribute = 14;  // yellow: an error line, a command-line error,
                                                    // a name change that succeeded
inline constexpr uint8_t kNoticeAttribute = 0x1F;   // bright white on blue: the lock-retry notice

}  // namespace bx::system
