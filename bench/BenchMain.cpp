// Runs the benchmark suite inside the test sandbox: writes the installation, runs every hot path
// and its floor in the same run, then prints the ratio of each pair against its target and the
// heap left behind by repeated calls of each path.
//
//   tavix_bench [--tavix_install_fixture_only] [--tavix_growth_calls=N] [benchmark flags...]
//   tavix_bench --tavix_profile=ID[,CALLS]
//
// --tavix_profile runs one path or floor CALLS times (default 500) after a warm-up and nothing
// else, collecting only those calls when run under callgrind with --collect-atstart=no; the ids
// are those of the heap check, and "startup" / "startup_floor" run the start-up once in this
// process.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "BenchFixture.h"
#include "BenchHooks.h"
#include "BenchSuite.h"
#include "BenchZygote.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TAVIX_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define TAVIX_TOGGLE_COLLECT() \
  do {                         \
  } while (0)
#endif

namespace {

using tavix_bench::BenchPair;
using tavix_bench::RepeatedCall;

// The console output, sorted by name once every benchmark has run and limited to the median
// and the coefficient of variation when there are repetitions, with the time per iteration of
// every run kept by benchmark name.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (!run.error_occurred) {
        const double nanos = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        if (!aggregate) m_iterations[name].push_back(nanos);
        if (aggregate && run.aggregate_name == "median") m_medians[name] = nanos;
      }
      if (!aggregate || run.aggregate_name == "median" || run.aggregate_name == "cv") m_shown.push_back(run);
    }
  }

  void Finalize() override {
    std::stable_sort(m_shown.begin(), m_shown.end(),
                     [](const Run& a, const Run& b) { return a.run_name.function_name < b.run_name.function_name; });
    ConsoleReporter::ReportRuns(m_shown);
    ConsoleReporter::Finalize();
  }

  // The median over the repetitions; 0 when the benchmark did not run.
  double medianNanos(const std::string& name) const {
    auto median = m_medians.find(name);
    if (median != m_medians.end()) return median->second;
    auto found = m_iterations.find(name);
    if (found == m_iterations.end() || found->second.empty()) return 0;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> m_iterations;
  std::map<std::string, double> m_medians;
  std::vector<Run> m_shown;
};

bool takeFlag(int* argc, char** argv, const char* flag, const char** value) {
  const size_t length = strlen(flag);
  for (int i = 1; i < *argc; ++i) {
    if (strncmp(argv[i], flag, length) != 0 || (argv[i][length] != '\0' && argv[i][length] != '=')) continue;
    *value = argv[i][length] == '=' ? argv[i] + length + 1 : "";
    for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
    return true;
  }
  return false;
}

void printSummary(const SummaryReporter& reporter, const std::vector<BenchPair>& pairs,
                  const std::vector<std::string>& facts) {
  printf("\n==== Hot paths against their floors (median time per call) ====\n");
  bool anyMissed = false;
  for (const BenchPair& pair : pairs) {
    const double path = reporter.medianNanos(pair.path);
    const double floor = reporter.medianNanos(pair.floor);
    if (path <= 0 || floor <= 0) continue;  // filtered out
    const double ratio = path / floor;
    if (pair.target > 0) {
      const bool met = ratio <= pair.target;
      anyMissed = anyMissed || !met;
      printf("ratio %s = %.2f (target <= %g) %s   [%s %.2f us, %s %.2f us]\n", pair.label.c_str(), ratio, pair.target,
             met ? "MET" : "MISSED", pair.path.c_str(), path / 1e3, pair.floor.c_str(), floor / 1e3);
    } else {
      printf("  info %s = %.2f   [%s %.2f us, %s %.2f us]\n", pair.label.c_str(), ratio, pair.path.c_str(), path / 1e3,
             pair.floor.c_str(), floor / 1e3);
    }
  }
  const double empty = reporter.medianNanos("startup/empty_child");
  const double startPath = reporter.medianNanos("startup/path");
  const double startFloor = reporter.medianNanos("startup/floor");
  if (empty > 0 && startPath > empty && startFloor > empty) {
    printf("  info start-up net of fork and exit = %.2f   [%.2f us vs %.2f us; fork+exit %.2f us]\n",
           (startPath - empty) / (startFloor - empty), (startPath - empty) / 1e3, (startFloor - empty) / 1e3,
           empty / 1e3);
  }
  printf("\n");
  for (const std::string& fact : facts) printf("  %s\n", fact.c_str());
  if (anyMissed) printf("\nSome targets are missed: see the paths' parts above and the analysis in the report.\n");
}

// Heap in use after a warm-up, after `calls` further calls and after as many again. A leak grows
// in both windows alike; allocator caches (tcache and the like) settle in the first.
void checkGrowth(const std::vector<RepeatedCall>& checks, int calls) {
  printf("\n==== Heap left behind by repeated calls (%d warm-up calls, then two windows of %d) ====\n", calls / 4,
         calls);
  for (const RepeatedCall& check : checks) {
    if (!check.checkGrowth) continue;
    auto repeat = [&check](int count) {
      for (int i = 0; i < count; ++i) {
        if (check.prepare) check.prepare();
        check.call();
      }
    };
    repeat(calls / 4);
    const size_t heap0 = tavix_bench::heapBytesInUse();
    const unsigned long long news0 = tavix_bench::newCallCount();
    repeat(calls);
    const size_t heap1 = tavix_bench::heapBytesInUse();
    repeat(calls);
    const size_t heap2 = tavix_bench::heapBytesInUse();
    const unsigned long long news = tavix_bench::newCallCount() - news0;
    const double first = (static_cast<double>(heap1) - static_cast<double>(heap0)) / calls;
    const double second = (static_cast<double>(heap2) - static_cast<double>(heap1)) / calls;
    const bool grows = first > 0 && second > 0;
    printf("growth %s = %.2f bytes/call still allocated (windows: %.2f, %.2f) %s   [operator new %.1f calls/call]\n",
           check.label.c_str(), second > 0 ? second : 0.0, first, second, grows ? "GROWS" : "none",
           static_cast<double>(news) / (2.0 * calls));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string reason;
  if (!tavix_bench::insideSandbox(&reason)) {
    fprintf(stderr, "tavix_bench: %s\n", reason.c_str());
    return 2;
  }
  const char* value = nullptr;
  const bool installOnly = takeFlag(&argc, argv, "--tavix_install_fixture_only", &value);
  int growthCalls = 2000;
  if (takeFlag(&argc, argv, "--tavix_growth_calls", &value)) growthCalls = atoi(value);

  std::string profile;
  int profileCalls = 500;
  if (takeFlag(&argc, argv, "--tavix_profile", &value)) {
    profile = value;
    const size_t comma = profile.find(',');
    if (comma != std::string::npos) {
      profileCalls = atoi(profile.c_str() + comma + 1);
      profile.resize(comma);
    }
  }
  // Before anything touches the library, libxml2 or libcrypto.
  if (!installOnly && profile.empty() && !tavix_bench::startZygote()) {
    fprintf(stderr, "tavix_bench: cannot fork the start-up zygote\n");
    return 1;
  }
  std::string error;
  if (!tavix_bench::installFixture(&error)) {
    fprintf(stderr, "tavix_bench: cannot install the fixture: %s\n", error.c_str());
    return 1;
  }
  if (installOnly) return 0;

  if (profile == "startup" || profile == "startup_floor") {
    TAVIX_TOGGLE_COLLECT();
    const bool done = tavix_bench::runChildWorkHere(profile == "startup" ? tavix_bench::ChildWork::kProductStartUp
                                                                         : tavix_bench::ChildWork::kParseDocuments);
    TAVIX_TOGGLE_COLLECT();
    return done ? 0 : 1;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  std::vector<BenchPair> pairs;
  std::vector<RepeatedCall> calls;
  std::vector<std::string> facts;
  using Register =
      bool (*)(std::vector<BenchPair>&, std::vector<RepeatedCall>&, std::vector<std::string>&, std::string*);
  const Register registrations[] = {tavix_bench::registerStartUpBenchmarks, tavix_bench::registerStateQueryBenchmarks,
                                    tavix_bench::registerApprovalBenchmarks};
  for (Register registration : registrations) {
    // Profiling runs without the zygote, so without the start-up benchmarks.
    if (!profile.empty() && registration == tavix_bench::registerStartUpBenchmarks) continue;
    if (!registration(pairs, calls, facts, &error)) {
      fprintf(stderr, "tavix_bench: %s\n", error.c_str());
      tavix_bench::stopZygote();
      return 1;
    }
  }

  if (!profile.empty()) {
    for (const RepeatedCall& call : calls) {
      if (call.id != profile) continue;
      for (int i = 0; i < 20; ++i) {
        if (call.prepare) call.prepare();
        call.call();
      }
      for (int i = 0; i < profileCalls; ++i) {
        if (call.prepare) call.prepare();
        TAVIX_TOGGLE_COLLECT();
        call.call();
        TAVIX_TOGGLE_COLLECT();
      }
      return 0;
    }
    fprintf(stderr, "tavix_bench: no repeated call named %s\n", profile.c_str());
    return 2;
  }

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printSummary(reporter, pairs, facts);
  if (growthCalls > 0) checkGrowth(calls, growthCalls);
  tavix_bench::stopZygote();
  return 0;
}
