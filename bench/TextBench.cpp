// The one conversion between wide text and UTF-8, in bytes of UTF-8 per second: ASCII
// and mixed text (Latin, Greek, CJK and emoji among ASCII), in column-sized pieces and in
// large blocks.
#include <string>

#include <benchmark/benchmark.h>

#include "kora/StringUtils.h"
#include "support/Goals.h"

namespace {

// ASCII: letters, digits and punctuation. Mixed: one character in four is not ASCII,
// cycling through two-, three- and four-byte UTF-8 forms.
std::wstring wideText(size_t characters, bool mixed) {
  static const wchar_t kOthers[] = {L'é',  L'ß',  L'Ω', L'ж',
                                    L'中', L'文', L'€', static_cast<wchar_t>(0x1F600)};
  std::wstring text;
  text.reserve(characters);
  for (size_t i = 0; i < characters; ++i) {
    if (mixed && i % 4 == 3) {
      text.push_back(kOthers[(i / 4) % (sizeof kOthers / sizeof kOthers[0])]);
    } else {
      text.push_back(static_cast<wchar_t>(L'a' + i % 26));
    }
  }
  return text;
}

void ToUtf8(benchmark::State& state, bool mixed) {
  const std::wstring text = wideText(static_cast<size_t>(state.range(0)), mixed);
  const size_t bytes = kora::utils::toUtf8(text).size();
  for (auto _ : state) {
    std::string out = kora::utils::toUtf8(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void FromUtf8(benchmark::State& state, bool mixed) {
  const std::string text =
      kora::utils::toUtf8(wideText(static_cast<size_t>(state.range(0)), mixed));
  for (auto _ : state) {
    std::wstring out = kora::utils::fromUtf8(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ToUtf8_ascii(benchmark::State& state) { ToUtf8(state, false); }
void ToUtf8_mixed(benchmark::State& state) { ToUtf8(state, true); }
void FromUtf8_ascii(benchmark::State& state) { FromUtf8(state, false); }
void FromUtf8_mixed(benchmark::State& state) { FromUtf8(state, true); }

}  // namespace

BENCHMARK(ToUtf8_ascii)->Arg(16)->Arg(64 << 10);
BENCHMARK(ToUtf8_mixed)->Arg(16)->Arg(64 << 10);
BENCHMARK(FromUtf8_ascii)->Arg(16)->Arg(64 << 10);
BENCHMARK(FromUtf8_mixed)->Arg(16)->Arg(64 << 10);

int main(int argc, char** argv) {
  using lts_bench::Goal;
  return lts_bench::runBenchmarks(
      argc, argv,
      {Goal::counterAtLeast("wide to UTF-8, ASCII, 64 KiB: bytes/s", "ToUtf8_ascii/65536",
                            "bytes_per_second", 1e9),
       Goal::counterAtLeast("UTF-8 to wide, ASCII, 64 KiB: bytes/s", "FromUtf8_ascii/65536",
                            "bytes_per_second", 1e9)});
}
