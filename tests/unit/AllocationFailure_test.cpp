// Calls that hold libxml2 objects while they allocate C++ memory, run with each of their C++
// allocations failing in turn: nothing may leak (the sanitizer build's leak checker reports any
// leak when the test process exits). This binary replaces the global operator new, so it has a
// file of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "TavixUtils.h"
#include "TavixXmlImplementation.h"
#include "TestSupport.h"

using namespace tavix_test;

namespace {

// The number of allocations that still succeed before one fails; negative: none fails.
long g_allocationsLeft = -1;
bool g_allocationFailed = false;

bool nextAllocationFails() {
  if (g_allocationsLeft < 0) return false;
  if (g_allocationsLeft-- > 0) return false;
  g_allocationFailed = true;
  return true;
}

void* allocate(size_t size) {
  if (nextAllocationFails()) throw std::bad_alloc();
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void* allocateNoThrow(size_t size) noexcept {
  if (nextAllocationFails()) return nullptr;
  return malloc(size == 0 ? 1 : size);
}

// Runs `call` with its first, second, third ... C++ allocation failing (by a throw, or by a null
// result for the non-throwing forms), until a run in which none failed; gives the number of runs
// in which one failed. The last run's results are those of an undisturbed call.
template <typename Call>
int FailEachAllocationInTurn(Call call) {
  for (long n = 0; n < 100000; ++n) {
    g_allocationFailed = false;
    g_allocationsLeft = n;
    try {
      call();
    } catch (const std::bad_alloc&) {
    }
    g_allocationsLeft = -1;
    if (!g_allocationFailed) return static_cast<int>(n);
  }
  ADD_FAILURE() << "the call never completed";
  return -1;
}

const char kSchema[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"tavix\"><xs:complexType><xs:sequence>"
    "<xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>";

// Values longer than any short-string buffer, so that each copy allocates.
const char kList[] =
    "<tavix><list>"
    "<item name=\"com.example.first.application\"/>"
    "<item name=\"com.example.second.application\"/>"
    "<item name=\"com.example.third.application\"/>"
    "</list></tavix>";
const char kDocument[] =
    "<!DOCTYPE tavix [<!ENTITY long 'a value long enough to be allocated'>]>"
    "<tavix><list>"
    "<item name=\"com.example.first.application\"/>"
    "<item name=\"&long;\"/>"
    "<item name=\"com.example.third.application\"/>"
    "</list><a>&long;</a></tavix>";

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t) noexcept { free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { free(memory); }

TEST(AllocationFailure, AttributeListLeaksNothing) {
  WriteFile("/tmp/alloc/list.xml", kList);
  TavixXmlImplementation doc("/tmp/alloc/list.xml", nullptr);
  ASSERT_TRUE(doc.isOK());
  QueryResult result = QUERY_ERROR;
  std::vector<std::string> values;
  const int failedRuns = FailEachAllocationInTurn([&] {
    std::vector<std::string> found;
    result = doc.selectListOfStringsByAttrName("list/item", "name", found);
    values.swap(found);
  });
  EXPECT_GT(failedRuns, 0);  // the call allocates: some runs failed
  EXPECT_EQ(QUERY_SUCCESS, result);
  EXPECT_EQ((std::vector<std::string>{"com.example.first.application", "com.example.second.application",
                                      "com.example.third.application"}),
            values);
}

TEST(AllocationFailure, OpeningQueryingAndValidatingLeakNothing) {
  WriteFile("/tmp/alloc/doc.xml", kDocument);
  WriteFile("/tmp/alloc/part.xsd", kSchema);
  WriteFile("/tmp/alloc/schema.xsd",
            "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"part.xsd\"/>"
            "</xs:schema>");
  WriteEncryptedFile("/tmp/alloc/schema.xsde", kSchema, kDocumentKey);
  bool opened = false;
  std::string text;
  bool plainPassed = false;
  bool encryptedPassed = false;
  bool matched = false;
  FailEachAllocationInTurn([&] {
    TavixXmlImplementation doc("/tmp/alloc/doc.xml", nullptr);
    opened = doc.isOK();
    char value[256] = {};
    doc.selectSingleNode("a", value, false);
    text.assign(value);
    plainPassed = doc.validate("/tmp/alloc/schema.xsd");
    encryptedPassed = doc.validate("/tmp/alloc/schema.xsde");
    std::vector<std::string> expressions = {"^com\\.example\\.", "first"};
    matched = findFirstMatchingExpression(expressions, "com.example.first.application") != nullptr;
  });
  EXPECT_TRUE(opened);
  EXPECT_EQ("a value long enough to be allocated", text);
  EXPECT_TRUE(plainPassed);
  EXPECT_TRUE(encryptedPassed);
  EXPECT_TRUE(matched);
}
