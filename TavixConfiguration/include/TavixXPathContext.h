// The reduced XPath context of the document queries: libxml2's context with a function table
// that holds only "contains" and "name".
#pragma once

#include <libxml/xpath.h>

// A new context on `doc` with the reduced function table; null when it cannot be made.
xmlXPathContextPtr xmlXPathNewContext_tavix(xmlDocPtr doc);

// Enters "contains" and "name" into the context's (empty) function table.
void xmlXPathRegisterAllFunctions_tavix(xmlXPathContextPtr ctxt);

// Frees a context made by xmlXPathNewContext_tavix; null is ignored.
void xmlXPathFreeContext_tavix(xmlXPathContextPtr ctxt);
