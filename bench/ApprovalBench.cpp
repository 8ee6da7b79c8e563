// The approval query, answered from a complete cache file and resolved from the documents, and
// the compatibility query (the hard-coded and common black lists) that it begins with, against
// the XPath evaluations, regular-expression matches, status calls and file reads and writes
// they cannot avoid.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/xpathInternals.h>
#include <regex.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "BenchFixture.h"
#include "BenchHooks.h"
#include "BenchSuite.h"
#include "TavixJavaInterface.h"
#include "TavixProductConfig.h"
#include "TavixUtils.h"
#include "TavixXPathContext.h"

namespace tavix_bench {

namespace {

// Evaluates recorded expressions again on the same parsed documents.
class XPathReplay {
 public:
  XPathReplay() = default;
  XPathReplay(const XPathReplay&) = delete;
  XPathReplay& operator=(const XPathReplay&) = delete;
  ~XPathReplay() {
    for (auto& entry : m_contexts) xmlXPathFreeContext(entry.second);
  }

  void setEvaluations(std::vector<RecordedEvaluation> evaluations) {
    m_evaluations = std::move(evaluations);
    for (const RecordedEvaluation& evaluation : m_evaluations) {
      if (m_contexts.count(evaluation.doc) == 0) m_contexts[evaluation.doc] = xmlXPathNewContext(evaluation.doc);
    }
  }
  const std::vector<RecordedEvaluation>& evaluations() const { return m_evaluations; }

  // One context per document, kept from call to call: only the evaluations.
  long evaluateInKeptContexts() {
    long nodes = 0;
    for (const RecordedEvaluation& evaluation : m_evaluations) {
      xmlXPathContextPtr ctxt = m_contexts[evaluation.doc];
      ctxt->node = xmlDocGetRootElement(evaluation.doc);
      nodes += evaluate(evaluation, ctxt);
    }
    return nodes;
  }

  // A context made and freed for every evaluation, of the kind the library made: libxml2's
  // full context for attribute lists, the reduced context otherwise.
  long evaluateInFreshContexts() {
    long nodes = 0;
    for (const RecordedEvaluation& evaluation : m_evaluations) {
      xmlXPathContextPtr ctxt =
          evaluation.fullContext ? xmlXPathNewContext(evaluation.doc) : xmlXPathNewContext_tavix(evaluation.doc);
      ctxt->node = xmlDocGetRootElement(evaluation.doc);
      nodes += evaluate(evaluation, ctxt);
      xmlXPathFreeContext_tavix(ctxt);
    }
    return nodes;
  }

 private:
  static long evaluate(const RecordedEvaluation& evaluation, xmlXPathContextPtr ctxt) {
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST evaluation.expression.c_str(), ctxt);
    long nodes = 0;
    if (result != nullptr) {
      if (result->type == XPATH_NODESET && result->nodesetval != nullptr) nodes = result->nodesetval->nodeNr;
      xmlXPathFreeObject(result);
    }
    return nodes;
  }

  std::vector<RecordedEvaluation> m_evaluations;
  std::map<xmlDocPtr, xmlXPathContextPtr> m_contexts;
};

XPathReplay g_cachedReplay;
XPathReplay g_resolveReplay;
XPathReplay g_compatibilityReplay;
std::string g_cacheText;

// The common document's black-list expressions, compiled once, and the query form of the
// application that they are matched against.
std::vector<regex_t> g_blackListExpressions;
char g_queryForm[256];

bool approve() { return tavixIsNimbuslaneApproved(kAppName); }
bool compatible() { return tavixIsNimbuslaneCompatible(kAppName); }

// The values of the first attributes called `name` of the nodes of `expression`, as the
// attribute-list query takes them.
std::vector<std::string> firstNameAttributes(xmlDocPtr doc, const std::string& expression) {
  std::vector<std::string> values;
  xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
  if (ctxt == nullptr) return values;
  ctxt->node = xmlDocGetRootElement(doc);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), ctxt);
  xmlXPathFreeContext(ctxt);
  if (result == nullptr) return values;
  if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = result->nodesetval->nodeTab[i];
      if (node->type != XML_ELEMENT_NODE || node->properties == nullptr ||
          strcmp(reinterpret_cast<const char*>(node->properties->name), "name") != 0) {
        continue;
      }
      xmlChar* value = xmlGetProp(node, BAD_CAST "name");
      if (value == nullptr) continue;
      values.emplace_back(reinterpret_cast<const char*>(value));
      xmlFree(value);
    }
  }
  xmlXPathFreeObject(result);
  return values;
}

// The evaluations of the compatibility query and one regexec per expression compiled once.
long compatibilityFloor() {
  long total = g_compatibilityReplay.evaluateInKeptContexts();
  for (const regex_t& compiled : g_blackListExpressions) total += regexec(&compiled, g_queryForm, 0, nullptr, 0);
  return total;
}

void ensureCacheFile() {
  struct stat st;
  if (stat(kCacheFile, &st) != 0) approve();
}

// The two status calls on the documents and the one read of the cache file.
long cacheReadFloor() {
  struct stat main;
  struct stat customer;
  long total = stat(kMainDoc, &main) + stat(kCustomerDoc, &customer);
  char text[8192];
  total += readWholeFile(kCacheFile, text, sizeof(text));
  return total;
}

long cacheWriteFloor() {
  const int fd = open(kCacheFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  const long written = write(fd, g_cacheText.data(), g_cacheText.size());
  close(fd);
  return written;
}

void compatibility(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(compatible());
}

void compatibilityFloorBench(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(compatibilityFloor());
}

void approvalCached(benchmark::State& state) {
  ensureCacheFile();
  for (auto _ : state) benchmark::DoNotOptimize(approve());
}

void approvalCachedFloor(benchmark::State& state) {
  ensureCacheFile();
  for (auto _ : state) benchmark::DoNotOptimize(g_cachedReplay.evaluateInKeptContexts() + cacheReadFloor());
}

void approvalCachedFloorFreshContexts(benchmark::State& state) {
  ensureCacheFile();
  for (auto _ : state) benchmark::DoNotOptimize(g_cachedReplay.evaluateInFreshContexts() + cacheReadFloor());
}

void decisionCached(benchmark::State& state) {
  ensureCacheFile();
  TavixProductConfig* product = TavixProductConfig::getInstance();
  for (auto _ : state) benchmark::DoNotOptimize(product->isPackageApproved(kAppName));
}

void decisionCachedFloor(benchmark::State& state) {
  ensureCacheFile();
  for (auto _ : state) benchmark::DoNotOptimize(cacheReadFloor());
}

void approvalResolve(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    unlink(kCacheFile);
    state.ResumeTiming();
    benchmark::DoNotOptimize(approve());
  }
}

void approvalResolveFloor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    unlink(kCacheFile);
    state.ResumeTiming();
    benchmark::DoNotOptimize(g_resolveReplay.evaluateInKeptContexts() + cacheWriteFloor());
  }
}

void approvalResolveFloorFreshContexts(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    unlink(kCacheFile);
    state.ResumeTiming();
    benchmark::DoNotOptimize(g_resolveReplay.evaluateInFreshContexts() + cacheWriteFloor());
  }
}

// The compilation and match of one black-list expression, which every approval query makes.
void regexCompileAndMatch(benchmark::State& state) {
  for (auto _ : state) {
    regex_t compiled;
    regcomp(&compiled, "^org\\.test\\.", 0);
    benchmark::DoNotOptimize(regexec(&compiled, kAppName, 0, nullptr, 0));
    regfree(&compiled);
  }
}

// The making and freeing of one query context on the common document: libxml2's full context
// (the attribute-list queries) and the reduced one (every other query).
xmlDocPtr g_commonDocument = nullptr;

void fullContext(benchmark::State& state) {
  for (auto _ : state) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext(g_commonDocument);
    benchmark::DoNotOptimize(ctxt);
    xmlXPathFreeContext(ctxt);
  }
}

void reducedContext(benchmark::State& state) {
  for (auto _ : state) {
    xmlXPathContextPtr ctxt = xmlXPathNewContext_tavix(g_commonDocument);
    benchmark::DoNotOptimize(ctxt);
    xmlXPathFreeContext_tavix(ctxt);
  }
}

std::string describe(const std::vector<RecordedEvaluation>& evaluations) {
  std::map<std::string, int> perDocument;
  int full = 0;
  for (const RecordedEvaluation& evaluation : evaluations) {
    const char* url = evaluation.doc != nullptr && evaluation.doc->URL != nullptr
                          ? reinterpret_cast<const char*>(evaluation.doc->URL)
                          : "(memory)";
    const char* slash = strrchr(url, '/');
    ++perDocument[slash != nullptr ? slash + 1 : url];
    full += evaluation.fullContext ? 1 : 0;
  }
  std::string text = std::to_string(evaluations.size()) + " XPath evaluations (";
  bool first = true;
  for (const auto& entry : perDocument) {
    text += (first ? "" : ", ") + std::to_string(entry.second) + " on " + entry.first;
    first = false;
  }
  return text + "; " + std::to_string(full) + " in a full context)";
}

// Counts the contexts and operator new calls of one query, then records the evaluations of
// another; `prepare` runs before each.
std::vector<RecordedEvaluation> recordApproval(void (*prepare)(), unsigned long long* contexts,
                                               unsigned long long* news) {
  prepare();
  const unsigned long long contextsBefore = xpathContextCount();
  const unsigned long long newsBefore = newCallCount();
  approve();
  *contexts = xpathContextCount() - contextsBefore;
  *news = newCallCount() - newsBefore;
  prepare();
  startXPathRecording();
  approve();
  return stopXPathRecording();
}

void removeCacheFile() { unlink(kCacheFile); }

}  // namespace

bool registerApprovalBenchmarks(std::vector<BenchPair>& pairs, std::vector<RepeatedCall>& calls,
                                std::vector<std::string>& facts, std::string* error) {
  unlink(kCacheFile);
  if (!approve()) {
    *error = std::string(kAppName) + " is not approved by the installation";
    return false;
  }
  char text[8192];
  const long length = readWholeFile(kCacheFile, text, sizeof(text));
  if (length <= 0) {
    *error = std::string("the approval query wrote no cache file at ") + kCacheFile;
    return false;
  }
  g_cacheText.assign(text, static_cast<size_t>(length));

  unsigned long long contexts = 0;
  unsigned long long news = 0;
  std::vector<RecordedEvaluation> cached = recordApproval(ensureCacheFile, &contexts, &news);
  for (const RecordedEvaluation& evaluation : cached) {
    const char* url = reinterpret_cast<const char*>(evaluation.doc->URL);
    if (url == nullptr || strcmp(url, kCommonDoc) != 0) {
      *error = "the approval query with a complete cache file still asked " + std::string(url ? url : "a document") +
               " (its time stamps do not match?)";
      return false;
    }
  }
  facts.push_back("approval query from the cache file: " + describe(cached) + ", " + std::to_string(contexts) +
                  " contexts, " + std::to_string(news) + " operator new calls");
  g_cachedReplay.setEvaluations(std::move(cached));

  std::vector<RecordedEvaluation> resolved = recordApproval(removeCacheFile, &contexts, &news);
  facts.push_back("approval query resolved from the documents: " + describe(resolved) + ", " +
                  std::to_string(contexts) + " contexts, " + std::to_string(news) + " operator new calls");
  g_resolveReplay.setEvaluations(std::move(resolved));

  // The compatibility query asks only the common document; its expressions match nothing.
  if (!compatible()) {
    *error = std::string(kAppName) + " is black-listed by the installation";
    return false;
  }
  contexts = xpathContextCount();
  news = newCallCount();
  startXPathRecording();
  compatible();
  std::vector<RecordedEvaluation> compatibilityEvaluations = stopXPathRecording();
  contexts = xpathContextCount() - contexts;
  news = newCallCount() - news;
  if (!updateAppNameForQuery(kAppName, g_queryForm)) {
    *error = std::string(kAppName) + " has no query form";
    return false;
  }
  for (const RecordedEvaluation& evaluation : compatibilityEvaluations) {
    const char* url = reinterpret_cast<const char*>(evaluation.doc->URL);
    if (url == nullptr || strcmp(url, kCommonDoc) != 0) {
      *error = "the compatibility query asked " + std::string(url ? url : "a document") + ", not the common document";
      return false;
    }
    if (!evaluation.fullContext) continue;
    for (const std::string& expression : firstNameAttributes(evaluation.doc, evaluation.expression)) {
      regex_t compiled;
      if (regcomp(&compiled, expression.c_str(), 0) == 0) g_blackListExpressions.push_back(compiled);
    }
  }
  if (g_blackListExpressions.empty()) {
    *error = "the common document of the installation has no black-list expression";
    return false;
  }
  facts.push_back("compatibility query: " + describe(compatibilityEvaluations) + ", " + std::to_string(contexts) +
                  " contexts, " + std::to_string(news) + " operator new calls, " +
                  std::to_string(g_blackListExpressions.size()) + " expressions compiled and matched");
  g_commonDocument = compatibilityEvaluations.front().doc;
  g_compatibilityReplay.setEvaluations(std::move(compatibilityEvaluations));

  benchmark::RegisterBenchmark("compatibility/path", compatibility)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("compatibility/floor", compatibilityFloorBench)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("approval_cached/path", approvalCached)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("approval_cached/floor", approvalCachedFloor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("approval_cached/floor_fresh_contexts", approvalCachedFloorFreshContexts)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("approval_decision_cached/path", decisionCached)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("approval_decision_cached/floor", decisionCachedFloor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("approval_resolve/path", approvalResolve)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("approval_resolve/floor", approvalResolveFloor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("approval_resolve/floor_fresh_contexts", approvalResolveFloorFreshContexts)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("regex/compile_and_match", regexCompileAndMatch)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("xpath/full_context", fullContext)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("xpath/reduced_context", reducedContext)->Unit(benchmark::kMicrosecond);

  pairs.push_back({"compatibility query, hard-coded and common black lists", "compatibility/path",
                   "compatibility/floor", 1.5});
  pairs.push_back({"approval query, complete cache file", "approval_cached/path", "approval_cached/floor", 1.5});
  pairs.push_back({"approval decision alone, complete cache file", "approval_decision_cached/path",
                   "approval_decision_cached/floor", 2.0});
  pairs.push_back({"approval query, resolved and written", "approval_resolve/path", "approval_resolve/floor", 1.5});
  pairs.push_back({"approval query, complete cache file, vs fresh-context floor", "approval_cached/path",
                   "approval_cached/floor_fresh_contexts", 0});
  pairs.push_back({"approval query, resolved, vs fresh-context floor", "approval_resolve/path",
                   "approval_resolve/floor_fresh_contexts", 0});
  pairs.push_back({"fresh contexts vs kept contexts (resolve floor)", "approval_resolve/floor_fresh_contexts",
                   "approval_resolve/floor", 0});
  pairs.push_back({"full context vs reduced context, made and freed", "xpath/full_context", "xpath/reduced_context", 0});

  calls.push_back({"compatibility", "compatibility query", true, nullptr, [] { compatible(); }});
  calls.push_back({"compatibility_floor", "compatibility query floor", false, nullptr,
                   [] { benchmark::DoNotOptimize(compatibilityFloor()); }});
  calls.push_back({"approval_cached", "approval query, complete cache file", true, ensureCacheFile, [] { approve(); }});
  calls.push_back({"approval_cached_floor", "approval query floor, complete cache file", false, ensureCacheFile,
                   [] { benchmark::DoNotOptimize(g_cachedReplay.evaluateInKeptContexts() + cacheReadFloor()); }});
  calls.push_back({"approval_decision_cached", "approval decision alone, complete cache file", true, ensureCacheFile,
                   [] { TavixProductConfig::getInstance()->isPackageApproved(kAppName); }});
  calls.push_back(
      {"approval_resolve", "approval query, resolved and written", true, removeCacheFile, [] { approve(); }});
  calls.push_back({"approval_resolve_floor", "approval query floor, resolved and written", false, removeCacheFile,
                   [] { benchmark::DoNotOptimize(g_resolveReplay.evaluateInKeptContexts() + cacheWriteFloor()); }});
  return true;
}

}  // namespace tavix_bench
