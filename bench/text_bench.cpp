// Converting a bulletin from UTF-8 to code page 437: a full-size message text (64000 bytes of
// code page 437 once converted) of accented letters, box drawing and plain ASCII, converted
// whole, and the validity check that decides whether a file is converted at all.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/cp437.h"

namespace {

// 64000 code page 437 characters as UTF-8: a line of box drawing, then text with accents.
std::string Bulletin() {
  const std::string line = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97 Caf\xC3\xA9 news for J\xC3\xBCrgen and "
                           "Fran\xC3\xA7oise: the file area is open.\r\n";
  std::string text;
  size_t characters = 0;
  const size_t perLine = bx::Utf8ToCp437(line).text.size();
  while (characters + perLine <= 64000) {
    text += line;
    characters += perLine;
  }
  return text;
}

void BM_Utf8ToCp437(benchmark::State& state) {
  const std::string text = Bulletin();
  for (auto _ : state) {
    bx::Cp437Conversion c = bx::Utf8ToCp437(text);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8ToCp437);

void BM_IsUtf8WithNonAscii(benchmark::State& state) {
  const std::string text = Bulletin();
  for (auto _ : state) benchmark::DoNotOptimize(bx::IsUtf8WithNonAscii(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_IsUtf8WithNonAscii);

}  // namespace
