// The reduced XPath context of the document queries: libxml2's context with a function table
// that holds only "contains" and "name".
#pragma once

#include <libxml/xpath.h>

// A new context on `doc`, with the fields that xmlXPathNewContext gives (no context node, no
// namespaces, no variables, context size and proximity position -1, no object cache) and a
// function table of only "contains" and "name"; null when it cannot be made. Thread-safe.
xmlXPathContextPtr xmlXPathNewContext_tavix(xmlDocPtr doc);

// Enters "contains" and "name" into the context's (empty) function table.
void xmlXPathRegisterAllFunctions_tavix(xmlXPathContextPtr ctxt);

// Frees a context made by xmlXPathNewContext_tavix, or any context whose tables may be absent;
// null is ignored.
void xmlXPathFreeContext_tavix(xmlXPathContextPtr ctxt);
