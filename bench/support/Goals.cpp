// The console reporter that remembers every run, and the goal table printed after them.
#include "support/Goals.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace lts_bench {

Goal Goal::ratio(std::string title, std::string subject, std::string floor, double limit) {
  return scaledRatio(std::move(title), std::move(subject), 1, std::move(floor), 1, limit);
}

Goal Goal::scaledRatio(std::string title, std::string subject, double subjectScale,
                       std::string floor, double floorScale, double limit) {
  Goal goal;
  goal.title = std::move(title);
  goal.subject = std::move(subject);
  goal.floor = std::move(floor);
  goal.subjectScale = subjectScale;
  goal.floorScale = floorScale;
  goal.limit = limit;
  return goal;
}

Goal Goal::counterAtLeast(std::string title, std::string subject, std::string counter,
                          double limit) {
  Goal goal;
  goal.title = std::move(title);
  goal.subject = std::move(subject);
  goal.counter = std::move(counter);
  goal.atMost = false;
  goal.limit = limit;
  return goal;
}

Goal Goal::counterRatioAtLeast(std::string title, std::string subject, std::string floor,
                               std::string counter, double limit) {
  Goal goal = counterAtLeast(std::move(title), std::move(subject), std::move(counter), limit);
  goal.floor = std::move(floor);
  return goal;
}

namespace {

// One benchmark's figures: its real time per iteration in nanoseconds and its counters,
// the median's when there were repetitions, and the same of every repetition.
struct Figures {
  double nanoseconds = 0;
  std::map<std::string, double> counters;
  bool median = false;
  std::vector<double> repetitionNanoseconds;
  std::vector<std::map<std::string, double>> repetitionCounters;
};

double toNanoseconds(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return value;
    case benchmark::kMicrosecond:
      return value * 1e3;
    case benchmark::kMillisecond:
      return value * 1e6;
    case benchmark::kSecond:
      return value * 1e9;
  }
  return value;
}

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failed_ = true;
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Figures& figures = figures_[run.run_name.str()];
      if (run.run_type == Run::RT_Iteration) {
        figures.repetitionNanoseconds.push_back(
            toNanoseconds(run.GetAdjustedRealTime(), run.time_unit));
        figures.repetitionCounters.emplace_back();
        for (const auto& counter : run.counters)
          figures.repetitionCounters.back()[counter.first] = counter.second.value;
      }
      if (figures.median && !median) continue;  // the median outranks single repetitions
      figures.median = median;
      figures.nanoseconds = toNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
      figures.counters.clear();
      for (const auto& counter : run.counters)
        figures.counters[counter.first] = counter.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool failed() const { return failed_; }
  const Figures* find(const std::string& name) const {
    auto found = figures_.find(name);
    return found == figures_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Figures> figures_;
  bool failed_ = false;
};

// A goal's figure: the median's, and the least and the most it can be across the
// repetitions (the subject's best against the floor's worst, and the other way round).
struct GoalFigure {
  double median = 0;
  double least = 0;
  double most = 0;
  bool spread = false;  // there were repetitions of every benchmark it needs
};

// A benchmark's value for a goal: its time per iteration (scaled) or its counter.
bool valueOf(const Goal& goal, const Figures& figures, double scale, GoalFigure& value) {
  std::vector<double> repetitions;
  if (goal.counter.empty()) {
    value.median = figures.nanoseconds / scale;
    for (double nanoseconds : figures.repetitionNanoseconds)
      repetitions.push_back(nanoseconds / scale);
  } else {
    auto found = figures.counters.find(goal.counter);
    if (found == figures.counters.end()) return false;
    value.median = found->second;
    for (const auto& counters : figures.repetitionCounters) {
      auto counter = counters.find(goal.counter);
      if (counter != counters.end()) repetitions.push_back(counter->second);
    }
  }
  value.spread = repetitions.size() > 1;
  value.least =
      value.spread ? *std::min_element(repetitions.begin(), repetitions.end()) : value.median;
  value.most =
      value.spread ? *std::max_element(repetitions.begin(), repetitions.end()) : value.median;
  return true;
}

// The goal's figure, or false when a benchmark it needs did not run.
bool figureOf(const Goal& goal, const RecordingReporter& reporter, GoalFigure& figure) {
  const Figures* subject = reporter.find(goal.subject);
  const Figures* floor = goal.floor.empty() ? nullptr : reporter.find(goal.floor);
  if (subject == nullptr || (!goal.floor.empty() && floor == nullptr)) return false;
  if (!valueOf(goal, *subject, goal.subjectScale, figure)) return false;
  if (floor == nullptr) return true;
  GoalFigure divisor;
  if (!valueOf(goal, *floor, goal.floorScale, divisor) || divisor.least == 0) return false;
  figure.spread = figure.spread && divisor.spread;
  figure.median /= divisor.median;
  figure.least /= divisor.most;
  figure.most /= divisor.least;
  return true;
}

void printGoals(const std::vector<Goal>& goals, const RecordingReporter& reporter) {
  bool header = false;
  for (const Goal& goal : goals) {
    GoalFigure figure;
    if (!figureOf(goal, reporter, figure)) continue;
    if (!header) {
      std::printf("\n%-58s %10s %21s %10s  %s\n", "Goal", "median", "spread (min-max)", "goal",
                  "result");
      header = true;
    }
    auto meets = [&goal](double value) {
      return goal.atMost ? value <= goal.limit : value >= goal.limit;
    };
    // Met only when the whole spread meets the goal; the median alone is said as such.
    const char* result = "MISSED";
    if (meets(goal.atMost ? figure.most : figure.least)) {
      result = figure.spread ? "met" : "met (no repetitions)";
    } else if (meets(figure.median)) {
      result = "median only";
    }
    char limit[32];
    std::snprintf(limit, sizeof limit, "%s %.4g", goal.atMost ? "<=" : ">=", goal.limit);
    char spread[48] = "-";
    if (figure.spread) std::snprintf(spread, sizeof spread, "%.4g-%.4g", figure.least, figure.most);
    std::printf("%-58s %10.4g %21s %10s  %s\n", goal.title.c_str(), figure.median, spread, limit,
                result);
  }
  std::fflush(stdout);
}

}  // namespace

int runBenchmarks(int argc, char** argv, const std::vector<Goal>& goals) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printGoals(goals, reporter);
  return reporter.failed() ? 1 : 0;
}

}  // namespace lts_bench
