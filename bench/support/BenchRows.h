// The rows the benchmarks move: an application row class of ten mixed columns, as an
// application would write it, and the texts of the service's answers that carry such rows.
//
// Every row is made from its index alone, so that two runs and two programs see the same
// data. The texts hold no character that JSON must escape.
#ifndef LTS_BENCH_SUPPORT_BENCHROWS_H_
#define LTS_BENCH_SUPPORT_BENCHROWS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"

namespace lts_bench {

// Ten columns: four strings (one with non-ASCII letters), three integers, two doubles and
// one boolean. serialize writes them in the canonical text of their types; deserialize
// reads them back, leaving a field unchanged when its column is absent.
class BenchRow final : public kora::TableRow {
 public:
  std::wstring name;
  std::wstring city;
  std::wstring email;
  std::wstring note;
  int64_t age = 0;
  int64_t visits = 0;
  int64_t balance = 0;
  double score = 0;
  double ratio = 0;
  bool active = false;

  void serialize(kora::ITableRowSerializeContext* context) override;
  void deserialize(kora::ITableRowSerializeContext* context) override;
};

// Keys, ETag and the ten fields are equal.
bool sameRow(const BenchRow& a, const BenchRow& b);

// Row `index` of the data set: partition "bench", row key "r" and seven digits, empty
// ETag, the fields derived from the index. Doubles have three decimals, so that their
// six-decimal text reads back as the same double.
BenchRow makeRow(size_t index);
std::vector<BenchRow> makeRows(size_t count);
std::vector<kora::ITableRow*> pointersTo(std::vector<BenchRow>& rows);

// The service's answer to a scan that returns rows 0 to count-1 (each with the ETag "e"
// and its index): {"code":10000,"data":{"rows":[<flat row object>, ...]}}.
std::string scanAnswerText(size_t count);
// The service's answer to getRow: the same envelope holding row 0.
std::string rowKeyAnswerText();

// The owner id and schema version the benchmarks send.
extern const wchar_t* const kOwner;
constexpr int kSchemaVersion = 1;

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_BENCHROWS_H_
