// The two ways of turning rows into request text and answer text into rows that the
// benchmarks compare: the library's own row mapping, used exactly as the row operations
// use it, and the same work done directly with cpprestsdk (the floor), which calls nothing
// of the library's (its text conversion is support/FloorText.h). Each path the library reads
// answers by has a floor of its own: text parsed with value::parse, and an answer's body
// taken out with extract_json(false).get() as the free functions take it.
//
// Both directions of both ways give the same result: the request texts are equal byte
// for byte and the decoded rows are equal field by field (checkSameResults).
#ifndef LTS_BENCH_SUPPORT_CODEC_H_
#define LTS_BENCH_SUPPORT_CODEC_H_

#include <memory>
#include <string>
#include <vector>

#include <cpprest/json.h>

#include "support/BenchRows.h"

namespace lts_bench {

// The addRows body as the library builds it: every row through its serialize and the
// library's row mapping, then {"owner", "rows", "schemaVersion"}, serialised.
std::string libraryAddRowsBody(const std::vector<kora::ITableRow*>& rows);
// The same text built directly from the rows' fields with cpprestsdk.
std::string directAddRowsBody(const std::vector<BenchRow>& rows);

// The rows of a scan answer as scanRows makes them: parse, then for every row object one
// row from the factory filled by the library's row mapping (and so the row's deserialize),
// each row object released once its row is made.
std::vector<std::shared_ptr<kora::ITableRow>> libraryRowsFromAnswer(const std::string& answerText);
// The same read step over an answer parsed already, which it empties as scanRows does.
std::vector<std::shared_ptr<kora::ITableRow>> libraryRowsFromValue(web::json::value& answer);
// The same rows made directly: parse with cpprestsdk and walk the members into the fields.
std::vector<BenchRow> directRowsFromAnswer(const std::string& answerText);
// The same walk over an answer parsed already.
std::vector<BenchRow> directRowsFromValue(const web::json::value& answer);
// The two above with the answer read as the free functions read it: the text as an
// answer's body, taken out with extract_json(false).get().
std::vector<std::shared_ptr<kora::ITableRow>> libraryRowsFromResponse(
    const std::string& answerText);
std::vector<BenchRow> directRowsFromResponse(const std::string& answerText);
// Only the dependency's parse, and a walk that touches every member.
size_t parseAndWalk(const std::string& answerText);

// The rows of a scan answer as a Client makes them: the answer read in one pass by the
// library's RapidJSON reader, each row object handed, as it is read, to the library's row
// mapping into a row from the factory. No document of the answer is made.
std::vector<std::shared_ptr<kora::ITableRow>> libraryRowsInOnePass(const std::string& answerText);
// The floor of that pass: RapidJSON's parse of the answer into a document (built and called
// as the pass is: no SIMD, the text to its NUL, iterative, full precision) and a walk that
// touches every member of every row, as parseAndWalk does. It calls nothing of the library's.
size_t rapidjsonParseAndWalk(const std::string& answerText);

// Throws std::logic_error if the two ways disagree on `count` rows.
void checkSameResults(size_t count);

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_CODEC_H_
