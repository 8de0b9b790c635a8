// The progress bar of `rows put`, drawn on standard error when it is a terminal:
//   [##############----------------]  47%  4700 rows
// or, when the size of the input is not known, just the count of rows written.
#ifndef TABLESTORE_TOOL_PROGRESS_H_
#define TABLESTORE_TOOL_PROGRESS_H_

#include <cstdint>
#include <ostream>

namespace tablestore {

class Progress {
 public:
  // Draws nothing unless `enabled`. `totalBytes` is the input's size, 0 when unknown.
  Progress(std::ostream& out, bool enabled, uint64_t totalBytes);
  // Ends the line if one was drawn.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Redraws with `rows` written and `bytes` of the input consumed.
  void update(uint64_t rows, uint64_t bytes);
  // Ends the bar's line; later updates draw a new one.
  void finish();

 private:
  std::ostream& out_;
  const bool enabled_;
  const uint64_t totalBytes_;
  bool drawn_ = false;
};

}  // namespace tablestore

#endif  // TABLESTORE_TOOL_PROGRESS_H_
