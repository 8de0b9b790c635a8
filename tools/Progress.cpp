// The progress bar of `rows put`.
#include "Progress.h"

#include <algorithm>
#include <string>

namespace tablestore {

Progress::Progress(std::ostream& out, bool enabled, uint64_t totalBytes)
    : out_(out), enabled_(enabled), totalBytes_(totalBytes) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t rows, uint64_t bytes) {
  if (!enabled_) return;
  std::string line = "\r";
  if (totalBytes_ > 0) {
    constexpr int kWidth = 30;
    const uint64_t done = std::min(bytes, totalBytes_);
    const int filled = static_cast<int>(done * kWidth / totalBytes_);
    const int percent = static_cast<int>(done * 100 / totalBytes_);
    line += "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] ";
    std::string number = std::to_string(percent);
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
