#include "TavixXPathContext.h"

#include <libxml/hash.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpathInternals.h>
#include <string.h>

#include <atomic>

namespace {

// libxml2 does not export its "name" function; a full context holds it in its table.
xmlXPathFunction nameFunctionOfFullContext() {
  xmlXPathContextPtr full = xmlXPathNewContext(nullptr);
  if (full == nullptr) return nullptr;
  xmlXPathFunction nameFunction = xmlXPathFunctionLookup(full, BAD_CAST "name");
  xmlXPathFreeContext(full);
  return nameFunction;
}

// The "name" function, looked up once per process; a lookup that failed (no memory) is tried
// again by the next caller.
xmlXPathFunction nameFunction() {
  static std::atomic<xmlXPathFunction> found{nullptr};
  xmlXPathFunction function = found.load(std::memory_order_acquire);
  if (function == nullptr) {
    function = nameFunctionOfFullContext();
    if (function != nullptr) found.store(function, std::memory_order_release);
  }
  return function;
}

// Enters the two functions; false when the table could not take them.
bool registerReducedFunctions(xmlXPathContextPtr ctxt, xmlXPathFunction name) {
  if (name == nullptr) return false;
  return xmlXPathRegisterFunc(ctxt, BAD_CAST "contains", xmlXPathContainsFunction) == 0 &&
         xmlXPathRegisterFunc(ctxt, BAD_CAST "name", name) == 0;
}

}  // namespace

xmlXPathContextPtr xmlXPathNewContext_tavix(xmlDocPtr doc) {
  const xmlXPathFunction name = nameFunction();
  if (name == nullptr) return nullptr;
  // The fields that xmlXPathNewContext sets (its object cache stays off, as there), with a
  // two-entry function table in place of its table of every function: building and freeing
  // that table cost several times the query itself.
  auto* ctxt = static_cast<xmlXPathContextPtr>(xmlMalloc(sizeof(xmlXPathContext)));
  if (ctxt == nullptr) {
    xmlXPathErr(nullptr, XPATH_MEMORY_ERROR);
    return nullptr;
  }
  memset(ctxt, 0, sizeof(*ctxt));
  ctxt->doc = doc;
  ctxt->contextSize = -1;
  ctxt->proximityPosition = -1;
  ctxt->funcHash = xmlHashCreate(2);
  if (ctxt->funcHash == nullptr || !registerReducedFunctions(ctxt, name)) {
    xmlXPathFreeContext_tavix(ctxt);
    return nullptr;
  }
  return ctxt;
}

void xmlXPathRegisterAllFunctions_tavix(xmlXPathContextPtr ctxt) {
  if (ctxt == nullptr) return;
  registerReducedFunctions(ctxt, nameFunction());
}

void xmlXPathFreeContext_tavix(xmlXPathContextPtr ctxt) {
  if (ctxt == nullptr) return;
  // Each call frees its table when there is one (namespaces with the default deallocator,
  // functions without freeing entries, variables as XPath objects) and clears its pointer.
  xmlXPathContextSetCache(ctxt, 0, -1, 0);
  xmlXPathRegisteredNsCleanup(ctxt);
  xmlXPathRegisteredFuncsCleanup(ctxt);
  xmlXPathRegisteredVariablesCleanup(ctxt);
  xmlResetError(&ctxt->lastError);
  xmlFree(ctxt);
}
