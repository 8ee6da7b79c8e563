// Instruments of the benchmark binary: counters of operator new, the heap in use, and a
// recorder of the XPath evaluations that the library makes (the binary is linked with
// --wrap=xmlXPathEvalExpression, --wrap=xmlXPathNewContext and a wrap of
// xmlXPathNewContext_tavix).
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <stddef.h>

#include <string>
#include <vector>

namespace tavix_bench {

// Calls of any global operator new since the start of the process.
unsigned long long newCallCount();
// Bytes of the heap in use now (malloc arenas and mapped blocks), from every allocator user:
// the library, libxml2 and libcrypto.
size_t heapBytesInUse();

// Evaluations and contexts (full and reduced) made since the start of the process.
unsigned long long xpathEvaluationCount();
unsigned long long xpathContextCount();

// One evaluation made by the library: its document, its expression, and whether its context
// had the full function table (the attribute-list queries) or the reduced one.
struct RecordedEvaluation {
  xmlDocPtr doc;
  std::string expression;
  bool fullContext;
};

// Records the evaluations made between start and stop.
void startXPathRecording();
std::vector<RecordedEvaluation> stopXPathRecording();

}  // namespace tavix_bench
