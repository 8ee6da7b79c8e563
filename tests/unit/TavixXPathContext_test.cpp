// The reduced XPath context: its fields, its function table of exactly two functions, and its
// release on every path, allocation failures included.
#include "TavixXPathContext.h"

#include <gtest/gtest.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpathInternals.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDocument[] = "<tavix><a>x</a><b name='n'>y</b></tavix>";

xmlDocPtr ParseDocument() { return xmlReadMemory(kDocument, sizeof(kDocument) - 1, nullptr, nullptr, 0); }

void Discard(void*, xmlErrorPtr) {}

// Nodes of `query` evaluated from the root element; -1 when the evaluation fails.
int CountNodes(xmlXPathContextPtr ctxt, const char* query) {
  ctxt->node = xmlDocGetRootElement(ctxt->doc);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST query, ctxt);
  if (result == nullptr) return -1;
  const int nodes = result->type == XPATH_NODESET && result->nodesetval != nullptr ? result->nodesetval->nodeNr : 0;
  xmlXPathFreeObject(result);
  return nodes;
}

void CollectName(void* payload, void* data, const xmlChar* name, const xmlChar*, const xmlChar*) {
  (void)payload;
  static_cast<std::set<std::string>*>(data)->insert(reinterpret_cast<const char*>(name));
}

// libxml2's allocator, counted, with one chosen allocation made to fail.
struct CountingAllocator {
  static long outstanding;
  static long calls;
  static long failAt;  // the failing allocation, counted from 1; 0: none fails

  static bool Fails() { return ++calls == failAt; }
  static void* Malloc(size_t size) {
    if (Fails()) return nullptr;
    void* p = malloc(size);
    if (p != nullptr) ++outstanding;
    return p;
  }
  static void* Realloc(void* old, size_t size) {
    if (Fails()) return nullptr;
    void* p = realloc(old, size);
    if (p != nullptr && old == nullptr) ++outstanding;
    return p;
  }
  static void Free(void* p) {
    if (p != nullptr) --outstanding;
    free(p);
  }
  static char* Strdup(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(Malloc(size));
    if (copy != nullptr) memcpy(copy, text, size);
    return copy;
  }
};
long CountingAllocator::outstanding = 0;
long CountingAllocator::calls = 0;
long CountingAllocator::failAt = 0;

TEST(TavixXPathContext, HasTheFieldsOfALibxmlContextAndExactlyTwoFunctions) {
  xmlDocPtr doc = ParseDocument();
  ASSERT_NE(nullptr, doc);
  xmlXPathContextPtr full = xmlXPathNewContext(doc);
  xmlXPathContextPtr ctxt = xmlXPathNewContext_tavix(doc);
  ASSERT_NE(nullptr, full);
  ASSERT_NE(nullptr, ctxt);

  EXPECT_EQ(doc, ctxt->doc);
  EXPECT_EQ(nullptr, ctxt->node);
  EXPECT_EQ(-1, ctxt->contextSize);
  EXPECT_EQ(-1, ctxt->proximityPosition);
  EXPECT_EQ(nullptr, ctxt->nsHash);
  EXPECT_EQ(nullptr, ctxt->varHash);
  EXPECT_EQ(nullptr, ctxt->namespaces);
  EXPECT_EQ(0, ctxt->nsNr);
  EXPECT_EQ(nullptr, ctxt->funcLookupFunc);
  EXPECT_EQ(nullptr, ctxt->varLookupFunc);
  EXPECT_EQ(nullptr, ctxt->dict);
  EXPECT_EQ(0, ctxt->flags);
  EXPECT_EQ(full->cache, ctxt->cache) << "libxml2's context has no object cache";
  EXPECT_EQ(full->opLimit, ctxt->opLimit);

  ASSERT_NE(nullptr, ctxt->funcHash);
  EXPECT_EQ(2, xmlHashSize(ctxt->funcHash));
  EXPECT_EQ(reinterpret_cast<void*>(xmlXPathContainsFunction),
            reinterpret_cast<void*>(xmlXPathFunctionLookup(ctxt, BAD_CAST "contains")));
  EXPECT_EQ(reinterpret_cast<void*>(xmlXPathFunctionLookup(full, BAD_CAST "name")),
            reinterpret_cast<void*>(xmlXPathFunctionLookup(ctxt, BAD_CAST "name")));
  EXPECT_EQ(1, CountNodes(ctxt, "/tavix/a[contains(.,'x')]"));
  EXPECT_EQ(1, CountNodes(ctxt, "/tavix/*[name()='b']"));

  // Every other function of libxml2's table is unknown here: a query calling it fails.
  std::set<std::string> names;
  xmlHashScanFull(full->funcHash, CollectName, &names);
  EXPECT_GT(names.size(), 20u);
  xmlSetStructuredErrorFunc(nullptr, Discard);
  for (const std::string& name : names) {
    if (name == "contains" || name == "name") continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(nullptr, reinterpret_cast<void*>(xmlXPathFunctionLookup(ctxt, BAD_CAST name.c_str())));
    EXPECT_EQ(-1, CountNodes(ctxt, ("/tavix[" + name + "()]").c_str()));
    EXPECT_EQ(-1, CountNodes(ctxt, ("/tavix/a[" + name + "(.)]").c_str()));
  }
  xmlSetStructuredErrorFunc(nullptr, nullptr);

  xmlXPathFreeContext_tavix(ctxt);
  xmlXPathFreeContext(full);
  xmlFreeDoc(doc);
}

TEST(TavixXPathContext, FreesEverythingItMadeOnEveryPath) {
  xmlDocPtr doc = ParseDocument();
  ASSERT_NE(nullptr, doc);
  // The once-per-process steps (the lookup of "name", libxml2's own set-up) before counting.
  xmlXPathFreeContext_tavix(xmlXPathNewContext_tavix(doc));
  xmlFreeFunc oldFree;
  xmlMallocFunc oldMalloc;
  xmlReallocFunc oldRealloc;
  xmlStrdupFunc oldStrdup;
  ASSERT_EQ(0, xmlMemGet(&oldFree, &oldMalloc, &oldRealloc, &oldStrdup));
  ASSERT_EQ(0, xmlMemSetup(CountingAllocator::Free, CountingAllocator::Malloc, CountingAllocator::Realloc,
                           CountingAllocator::Strdup));
  xmlSetStructuredErrorFunc(nullptr, Discard);

  // A context that answered queries leaves nothing.
  CountingAllocator::outstanding = 0;
  xmlXPathContextPtr ctxt = xmlXPathNewContext_tavix(doc);
  ASSERT_NE(nullptr, ctxt);
  const long allocations = CountingAllocator::calls;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(1, CountNodes(ctxt, "/tavix/a[contains(.,'x')]"));
    EXPECT_EQ(2, CountNodes(ctxt, "/tavix/*[contains(name(),'')]"));
  }
  xmlXPathFreeContext_tavix(ctxt);
  xmlXPathFreeContext_tavix(nullptr);
  EXPECT_EQ(0, CountingAllocator::outstanding);
  EXPECT_GT(allocations, 0);

  // Each allocation of the construction failing in turn: no context, or a whole one, and
  // nothing left behind either way.
  bool succeeded = false;
  for (long failAt = 1; failAt <= 64 && !succeeded; ++failAt) {
    SCOPED_TRACE(failAt);
    CountingAllocator::outstanding = 0;
    CountingAllocator::calls = 0;
    CountingAllocator::failAt = failAt;
    ctxt = xmlXPathNewContext_tavix(doc);
    CountingAllocator::failAt = 0;
    succeeded = CountingAllocator::calls < failAt;
    if (ctxt != nullptr) xmlXPathFreeContext_tavix(ctxt);
    EXPECT_TRUE(ctxt != nullptr || !succeeded);
    xmlResetLastError();
    EXPECT_EQ(0, CountingAllocator::outstanding);
  }
  EXPECT_TRUE(succeeded);

  xmlSetStructuredErrorFunc(nullptr, nullptr);
  ASSERT_EQ(0, xmlMemSetup(oldFree, oldMalloc, oldRealloc, oldStrdup));
  xmlFreeDoc(doc);
}

TEST(TavixXPathContext, FirstContextsOfManyThreadsAtOnceAreAlike) {
  xmlDocPtr doc = ParseDocument();
  ASSERT_NE(nullptr, doc);
  constexpr int kThreads = 8;
  std::vector<int> nodes(kThreads, -2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([doc, &nodes, i] {
      xmlXPathContextPtr ctxt = xmlXPathNewContext_tavix(doc);
      if (ctxt == nullptr) return;
      nodes[i] = CountNodes(ctxt, "/tavix/*[name()='a' and contains(.,'x')]");
      xmlXPathFreeContext_tavix(ctxt);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(1, nodes[i]) << "thread " << i;
  xmlFreeDoc(doc);
}

}  // namespace
