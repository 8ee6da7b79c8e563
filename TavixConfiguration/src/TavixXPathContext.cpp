#include "TavixXPathContext.h"

#include <libxml/xmlerror.h>
#include <libxml/xpathInternals.h>

namespace {

// Enters the two functions; false when the table could not take them.
bool registerReducedFunctions(xmlXPathContextPtr ctxt, xmlXPathFunction nameFunction) {
  if (nameFunction == nullptr) return false;
  return xmlXPathRegisterFunc(ctxt, BAD_CAST "contains", xmlXPathContainsFunction) == 0 &&
         xmlXPathRegisterFunc(ctxt, BAD_CAST "name", nameFunction) == 0;
}

// libxml2 does not export its "name" function; a full context holds it in its table.
xmlXPathFunction nameFunctionOfFullContext() {
  xmlXPathContextPtr full = xmlXPathNewContext(nullptr);
  if (full == nullptr) return nullptr;
  xmlXPathFunction nameFunction = xmlXPathFunctionLookup(full, BAD_CAST "name");
  xmlXPathFreeContext(full);
  return nameFunction;
}

}  // namespace

xmlXPathContextPtr xmlXPathNewContext_tavix(xmlDocPtr doc) {
  xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
  if (ctxt == nullptr) return nullptr;
  xmlXPathFunction nameFunction = xmlXPathFunctionLookup(ctxt, BAD_CAST "name");
  xmlXPathRegisteredFuncsCleanup(ctxt);
  if (!registerReducedFunctions(ctxt, nameFunction)) {
    xmlXPathFreeContext_tavix(ctxt);
    return nullptr;
  }
  return ctxt;
}

void xmlXPathRegisterAllFunctions_tavix(xmlXPathContextPtr ctxt) {
  if (ctxt == nullptr) return;
  registerReducedFunctions(ctxt, nameFunctionOfFullContext());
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
