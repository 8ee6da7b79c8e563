// The start-up of the product configuration in a fresh process, against parsing the four
// documents in a fresh process.
#include <benchmark/benchmark.h>

#include "BenchSuite.h"
#include "BenchZygote.h"

namespace tavix_bench {

namespace {

// Reports the fork-to-reap time taken inside the helper, so the round trip of command and report
// between the processes stays out of the result.
void timeChildren(benchmark::State& state, ChildWork work) {
  for (auto _ : state) {
    const ChildReport report = timeChild(work);
    if (report.nanos < 0) {
      // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
      // Without it the -1 would be recorded as an iteration time.
      state.SkipWithError("the child failed");
      break;
    }
    // Google Benchmark expects seconds here: 2500000 ns become 0.0025.
    state.SetIterationTime(static_cast<double>(report.nanos) / 1e9);
  }
}

void startUp(benchmark::State& state) { timeChildren(state, ChildWork::kProductStartUp); }
void parseDocuments(benchmark::State& state) { timeChildren(state, ChildWork::kParseDocuments); }
void parseAndEvaluateKept(benchmark::State& state) { timeChildren(state, ChildWork::kParseAndEvaluateKept); }
void parseAndEvaluateFresh(benchmark::State& state) { timeChildren(state, ChildWork::kParseAndEvaluateFresh); }
void emptyChild(benchmark::State& state) { timeChildren(state, ChildWork::kNothing); }

}  // namespace

// Runs each kind of work once before registering anything, so a broken installation ends here with
// a reason, and pairs and facts stay untouched.
bool registerStartUpBenchmarks(std::vector<BenchPair>& pairs, std::vector<RepeatedCall>&,
                               std::vector<std::string>& facts, std::string* error) {
  const ChildReport startUpCounts = timeChild(ChildWork::kProductStartUp);
  const ChildReport parseCounts = timeChild(ChildWork::kParseDocuments);
  // The recording has to stay ahead of the two replaying works, whose children fail while the
  // helper holds no record.
  const ChildWork works[] = {ChildWork::kRecordStartUp, ChildWork::kNothing, ChildWork::kParseAndEvaluateKept,
                             ChildWork::kParseAndEvaluateFresh};
  for (ChildWork work : works) {
    if (timeChild(work).nanos < 0) {
      *error = std::string("a start-up child failed (work ") + static_cast<char>(work) + ")";
      return false;
    }
  }
  if (startUpCounts.nanos < 0 || parseCounts.nanos < 0) {
    *error = "the start-up child or the parsing child failed";
    return false;
  }
  facts.push_back("start-up: " + std::to_string(startUpCounts.evaluations) + " XPath evaluations in " +
                  std::to_string(startUpCounts.contexts) + " contexts, " + std::to_string(startUpCounts.newCalls) +
                  " operator new calls; children are forked from a process that never touched the library and "
                  "timed from fork to reaping (startup/empty_child: fork and exit alone)");

  // UseManualTime makes the library use the values from SetIterationTime; otherwise it would also
  // count the pipe traffic around each child. MinTime asks for enough iterations to add up to
  // about one second.
  benchmark::RegisterBenchmark("startup/path", startUp)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("startup/floor", parseDocuments)
      ->UseManualTime()
      ->MinTime(1.0)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("startup/floor_and_evaluations", parseAndEvaluateKept)
      ->UseManualTime()
      ->MinTime(1.0)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("startup/floor_and_evaluations_fresh_contexts", parseAndEvaluateFresh)
      ->UseManualTime()
      ->MinTime(1.0)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("startup/empty_child", emptyChild)
      ->UseManualTime()
      ->MinTime(1.0)
      ->Unit(benchmark::kMicrosecond);
  // Both names must equal registered benchmark names. The target is a ratio of path to floor: 1.3
  // means 1300 µs against 1000 µs.
  pairs.push_back({"start-up of the product configuration", "startup/path", "startup/floor", 1.3});
  pairs.push_back({"start-up vs parse + its evaluations, one context per document", "startup/path",
                   "startup/floor_and_evaluations", 0});
  pairs.push_back({"start-up vs parse + its evaluations, a fresh context each", "startup/path",
                   "startup/floor_and_evaluations_fresh_contexts", 0});
  return true;
}

}  // namespace tavix_bench
