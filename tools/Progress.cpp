// The progress bar of `rows put` and `rows scan --all`.
#include "Progress.h"

#include <algorithm>
#include <string>

namespace tablestore {

// Draws a status line that is rewritten in place: update() begins with a carriage return and
// writes no line break, so the next call overwrites it. drawn_ remembers that such a line is open;
// finish() ends it and clears the flag, so the destructor adds no second line break after an
// explicit finish().
Progress::Progress(std::ostream& out, bool enabled, uint64_t total)
    : out_(out), enabled_(enabled), total_(total) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t rows, uint64_t done) {
  if (!enabled_) return;
  std::string line = "\r";
  if (total_ > 0) {
    constexpr int kWidth = 30;
    // A count past the total would make filled exceed kWidth and the length of the dashes
    // negative.
    done = std::min(done, total_);
    // Both divisions round down: 47 of 100 gives 14 filled places out of 30, and 47%.
    const int filled = static_cast<int>(done * kWidth / total_);
    const int percent = static_cast<int>(done * 100 / total_);
    line += "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] ";
    std::string number = std::to_string(percent);
    // Pads the percentage to three characters, so the row count does not shift between 9%, 10% and
    // 100%.
    line += std::string(3 - std::min<size_t>(3, number.size()), ' ') + number + "%  ";
  }
  line += std::to_string(rows) + (rows == 1 ? " row" : " rows");
  out_ << line << "\x1b[K" << std::flush;  // clear what a longer earlier line left
  drawn_ = true;
}

void Progress::finish() {
  if (!drawn_) return;
  out_ << '\n' << std::flush;
  drawn_ = false;
}

}  // namespace tablestore
