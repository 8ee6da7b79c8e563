#include "BenchHooks.h"

#include <libxml/hash.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

std::atomic<unsigned long long> g_newCalls{0};
std::atomic<unsigned long long> g_evaluations{0};
std::atomic<unsigned long long> g_contexts{0};
bool g_recording = false;
std::vector<tavix_bench::RecordedEvaluation>* g_recorded = nullptr;

void* countedAllocation(size_t size) {
  g_newCalls.fetch_add(1, std::memory_order_relaxed);
  return malloc(size == 0 ? 1 : size);
}

}  // namespace

// Global operator new and delete of the whole binary, the library's included.
void* operator new(size_t size) {
  void* p = countedAllocation(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  void* p = countedAllocation(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

extern "C" {
xmlXPathObjectPtr __real_xmlXPathEvalExpression(const xmlChar* str, xmlXPathContextPtr ctxt);
xmlXPathContextPtr __real_xmlXPathNewContext(xmlDocPtr doc);

xmlXPathObjectPtr __wrap_xmlXPathEvalExpression(const xmlChar* str, xmlXPathContextPtr ctxt) {
  g_evaluations.fetch_add(1, std::memory_order_relaxed);
  if (g_recording && g_recorded != nullptr && ctxt != nullptr && str != nullptr) {
    // The reduced table holds two functions; a full one holds every XPath 1.0 function.
    const bool full = ctxt->funcHash != nullptr && xmlHashSize(ctxt->funcHash) > 2;
    g_recorded->push_back({ctxt->doc, reinterpret_cast<const char*>(str), full});
  }
  return __real_xmlXPathEvalExpression(str, ctxt);
}

xmlXPathContextPtr __wrap_xmlXPathNewContext(xmlDocPtr doc) {
  g_contexts.fetch_add(1, std::memory_order_relaxed);
  return __real_xmlXPathNewContext(doc);
}

// xmlXPathNewContext_tavix(xmlDocPtr), which makes the reduced context without libxml2's maker.
xmlXPathContextPtr __real__Z24xmlXPathNewContext_tavixP7_xmlDoc(xmlDocPtr doc);
xmlXPathContextPtr __wrap__Z24xmlXPathNewContext_tavixP7_xmlDoc(xmlDocPtr doc) {
  g_contexts.fetch_add(1, std::memory_order_relaxed);
  return __real__Z24xmlXPathNewContext_tavixP7_xmlDoc(doc);
}
}

namespace tavix_bench {

unsigned long long newCallCount() { return g_newCalls.load(std::memory_order_relaxed); }

size_t heapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

unsigned long long xpathEvaluationCount() { return g_evaluations.load(std::memory_order_relaxed); }
unsigned long long xpathContextCount() { return g_contexts.load(std::memory_order_relaxed); }

void startXPathRecording() {
  delete g_recorded;
  g_recorded = new std::vector<RecordedEvaluation>();
  g_recording = true;
}

std::vector<RecordedEvaluation> stopXPathRecording() {
  g_recording = false;
  std::vector<RecordedEvaluation> result;
  if (g_recorded != nullptr) result.swap(*g_recorded);
  delete g_recorded;
  g_recorded = nullptr;
  return result;
}

}  // namespace tavix_bench
