// A clean process, forked before the benchmark binary touches the library, libxml2 or libcrypto,
// that forks one child per request and times it from fork to reaping. Start-up benchmarks thus
// measure a fresh process every time, as an application's first call into the library does.
#pragma once

namespace tavix_bench {

enum class ChildWork : char {
  kNothing = 'E',                // fork and exit
  kProductStartUp = 'P',         // the product configuration and its once-per-process step
  kRecordStartUp = 'R',          // the same, recording its XPath evaluations in the zygote for the two below
  kParseDocuments = 'F',         // xmlReadFile of the four documents
  kParseAndEvaluateKept = 'K',   // and the recorded evaluations, one context per document
  kParseAndEvaluateFresh = 'D',  // and the recorded evaluations, a new context for each
};

// What one child did: its fork-to-reap time in nanoseconds (-1 when the child failed: a child
// whose work did not load the installation fails) and its counts.
struct ChildReport {
  long long nanos;
  unsigned long long evaluations;
  unsigned long long contexts;
  unsigned long long newCalls;
};

// Forks the zygote; call first in main. False when it cannot be started.
bool startZygote();
ChildReport timeChild(ChildWork work);
// Ends the zygote.
void stopZygote();

// The work of a child, run in the calling process (for profiling); false when it failed.
bool runChildWorkHere(ChildWork work);

}  // namespace tavix_bench
