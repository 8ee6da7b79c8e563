// Owns a string that libxml2 allocated and frees it on every path.
#pragma once

#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <memory>

struct TavixXmlTextDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using TavixXmlText = std::unique_ptr<xmlChar, TavixXmlTextDeleter>;
