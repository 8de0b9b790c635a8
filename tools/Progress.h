// The progress bar of `rows put` and `rows scan --all`, drawn on standard error when it is
// a terminal:
//   [##############----------------]  47%  4700 rows
// or, when the total (the input's bytes, the rows to scan) is not known, just the count
// of rows written or fetched.
#ifndef TABLESTORE_TOOL_PROGRESS_H_
#define TABLESTORE_TOOL_PROGRESS_H_

#include <cstdint>
#include <ostream>

namespace tablestore {

class Progress {
 public:
  // Draws nothing unless `enabled`. `total` is what `done` of update() comes to at the
  // end (the input's size in bytes, the rows to fetch), 0 when unknown.
  Progress(std::ostream& out, bool enabled, uint64_t total);
  // Ends the line if one was drawn.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The total, once it is known.
  void setTotal(uint64_t total) { total_ = total; }
  // Redraws with `rows` written or fetched and `done` of the total.
  void update(uint64_t rows, uint64_t done);
  // Ends the bar's line; later updates draw a new one.
  void finish();

 private:
  std::ostream& out_;
  const bool enabled_;
  uint64_t total_;
  bool drawn_ = false;
};

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_PROGRESS_H_
