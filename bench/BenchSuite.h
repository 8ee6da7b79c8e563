// The benchmarks of the hot paths and their floors, the pairs whose ratios the summary reports,
// and the repeated calls whose heap growth it checks.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavix_bench {

// A hot path and the benchmark of the work that it cannot avoid, measured in the same run.
struct BenchPair {
  std::string label;
  std::string path;
  std::string floor;
  double target;  // 0: no target, shown for the analysis only
};

// A path or floor that can be called repeatedly outside Google Benchmark: to check whether it
// leaves memory behind, and to profile it (--tavix_profile=ID). `prepare` runs before each
// call, outside the count and the profile.
struct RepeatedCall {
  std::string id;
  std::string label;
  bool checkGrowth;
  std::function<void()> prepare;
  std::function<void()> call;
};

// Each file registers its benchmarks and adds its pairs, repeated calls and the facts it
// measured while preparing (lines for the summary). False with a reason when the installation
// does not behave as the benchmarks need.
bool registerStateQueryBenchmarks(std::vector<BenchPair>& pairs, std::vector<RepeatedCall>& calls,
                                  std::vector<std::string>& facts, std::string* error);
bool registerApprovalBenchmarks(std::vector<BenchPair>& pairs, std::vector<RepeatedCall>& calls,
                                std::vector<std::string>& facts, std::string* error);
bool registerStartUpBenchmarks(std::vector<BenchPair>& pairs, std::vector<RepeatedCall>& calls,
                               std::vector<std::string>& facts, std::string* error);

// Reads a whole file with open/read/close into `buffer`; the byte count, or -1 when it does
// not open.
long readWholeFile(const char* path, char* buffer, size_t capacity);

}  // namespace tavix_bench
