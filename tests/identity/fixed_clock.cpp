// A preloadable module that stops the clock: every reading of the time of day gives the same
// moment. `scripts/byte_identity.sh` runs two builds of the program under it, so the dates and
// times the runs store are the same on both sides and every file can be compared byte for byte.
#include <ctime>

namespace {
constexpr time_t kFixedMoment = 1798000000;  // 2026-12-24 07:06:40 UTC
}

extern "C" {

int clock_gettime(clockid_t, struct timespec* ts) {
  ts->tv_sec = kFixedMoment;
  ts->tv_nsec = 0;
  return 0;
}

time_t time(time_t* t) {
  if (t) *t = kFixedMoment;
  return kFixedMoment;
}

}  // extern "C"
