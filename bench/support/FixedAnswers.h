// The fixed answers of the benchmarks' instant servers (the floor server and the loopback
// server), chosen by the end of the request's path:
//   ".../exist"     {"code":10000,"data":true}
//   ".../rowkeys"   one row of the benchmark data (rowKeyAnswerText(), BenchRows.h)
//   ".../data"      a scan's answer, which each server sets itself
//   anything else   {"code":10000}
#ifndef LTS_BENCH_SUPPORT_FIXEDANSWERS_H_
#define LTS_BENCH_SUPPORT_FIXEDANSWERS_H_

#include <string_view>

namespace lts_bench {

constexpr std::string_view kExistAnswerText = R"({"code":10000,"data":true})";
constexpr std::string_view kPlainAnswerText = R"({"code":10000})";
constexpr std::string_view kNoRowsAnswerText = R"({"code":10000,"data":{"rows":[]}})";

enum class FixedAnswer { kExist, kRowKeys, kScan, kPlain };

inline bool pathEndsWith(std::string_view path, std::string_view tail) {
  return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
}

// The answer to a request for `path` (without its query).
inline FixedAnswer fixedAnswerFor(std::string_view path) {
  if (pathEndsWith(path, "/exist")) return FixedAnswer::kExist;
  if (pathEndsWith(path, "/rowkeys")) return FixedAnswer::kRowKeys;
  if (pathEndsWith(path, "/data")) return FixedAnswer::kScan;
  return FixedAnswer::kPlain;
}

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_FIXEDANSWERS_H_
