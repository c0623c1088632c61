// Catching the end of a run in an in-process test. A run's end (a fatal error, the usage
// screen, a quiet end) never returns: it throws RunEnd with the exit code, which the
// program's entry catches. A test catches it here instead, around the step it runs.
#pragma once

#include <gtest/gtest.h>

#include "system/runcontext.h"

namespace bx::testing {

// What EndOf answers for a step that returned.
constexpr int kNoEnd = -1;

// Runs f: the exit code of the run's end it raised, or `noEnd` when it returned.
template <typename F>
int EndOf(F&& f, int noEnd = kNoEnd) {
  try {
    f();
  } catch (const system::RunEnd& end) {
    return end.exitCode;
  }
  return noEnd;
}

// Runs f, which must end the run: the exit code (a failure of the test, and -1, when f
// returned).
template <typename F>
int EndCode(F&& f) {
  int code = EndOf(f);
  if (code == kNoEnd) ADD_FAILURE() << "the run did not end";
  return code;
}

}  // namespace bx::testing
