#include "TavixExpansionBudget.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

#include <stdint.h>

#include <algorithm>

namespace {

constexpr size_t kMaxExpansion = 10;
constexpr size_t kFreeExpansion = 64 * 1024;
constexpr int kMaxEntityDepth = 40;

// What the document parse running on this thread may still expand; null outside one.
thread_local size_t* t_expansionLeft = nullptr;

struct XmlTextDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlTextDeleter>;

bool isExternal(xmlEntityPtr entity) {
  return entity != nullptr && entity->etype != XML_INTERNAL_GENERAL_ENTITY &&
         entity->etype != XML_INTERNAL_PARAMETER_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY;
}

// Ends the parse: the document does not open. Clearing wellFormed also keeps libxml2 from
// looking the entity up once more on its own.
void refuseDocument(xmlParserCtxtPtr ctxt) {
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// The bytes that `entity` expands to, each reference in it counted with its own expansion; more
// than `limit` as soon as the count passes it (a loop or a nesting deeper than libxml2 takes
// counts as beyond any limit).
size_t expansionCost(xmlDocPtr doc, xmlEntityPtr entity, size_t limit, int depth) {
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
  if (depth > kMaxEntityDepth) return SIZE_MAX;
  size_t cost = 0;
  const xmlChar* text = entity->content;
  while (text != nullptr && *text != '\0' && cost <= limit) {
    const xmlChar* end = text + 1;
    if (*text == '&' && *end != '#') {
      while (*end != '\0' && *end != ';' && *end != '&') ++end;
    }
    if (*text != '&' || *end != ';') {
      ++cost;
      ++text;
      continue;
    }
    cost += static_cast<size_t>(end - text) + 1;
    XmlText name(xmlStrndup(text + 1, static_cast<int>(end - text - 1)));
    if (name == nullptr) return SIZE_MAX;
    xmlEntityPtr referenced = xmlGetDocEntity(doc, name.get());
    if (referenced != nullptr && !isExternal(referenced) && cost <= limit) {
      const size_t nested = expansionCost(doc, referenced, limit - cost, depth + 1);
      cost = nested > limit - cost ? SIZE_MAX : cost + nested;
    }
    text = end + 1;
  }
  return cost;
}

// Charges a reference to `entity` to the running parse; false when it does not fit.
bool chargeExpansion(xmlDocPtr doc, xmlEntityPtr entity) {
  if (t_expansionLeft == nullptr || entity == nullptr) return true;
  const size_t cost = expansionCost(doc, entity, *t_expansionLeft, 0);
  if (cost > *t_expansionLeft) return false;
  *t_expansionLeft -= cost;
  return true;
}

// Entity lookups of a document parse: a reference to an external entity (general or parameter),
// or one whose expansion passes the parse's budget, ends the parse before anything is loaded or
// copied; internal entities are found as usual.
template <bool parameter>
xmlEntityPtr getInternalEntityOfKind(void* userData, const xmlChar* name) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (ctxt == nullptr) return nullptr;
  if (ctxt->myDoc != nullptr) {
    xmlEntityPtr declared =
        parameter ? xmlGetParameterEntity(ctxt->myDoc, name) : xmlGetDocEntity(ctxt->myDoc, name);
    if (isExternal(declared) || !chargeExpansion(ctxt->myDoc, declared)) {
      refuseDocument(ctxt);
      return nullptr;
    }
  }
  return parameter ? xmlSAX2GetParameterEntity(userData, name) : xmlSAX2GetEntity(userData, name);
}

bool isDeclaredReference(xmlDocPtr doc, xmlNodePtr node) {
  return node->type == XML_ENTITY_REF_NODE && xmlGetDocEntity(doc, node->name) != nullptr;
}

// False when the parse left a reference to a declared entity in the tree.
bool isFullyExpanded(xmlDocPtr doc) {
  xmlNodePtr node = doc->children;
  while (node != nullptr) {
    if (isDeclaredReference(doc, node)) return false;
    if (node->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        for (xmlNodePtr value = attribute->children; value != nullptr; value = value->next) {
          if (isDeclaredReference(doc, value)) return false;
        }
      }
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == reinterpret_cast<xmlNodePtr>(doc)) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
  return true;
}

}  // namespace

TavixParserContext tavixNewDocumentParser() {
  TavixParserContext ctxt(xmlNewParserCtxt());
  if (ctxt == nullptr || ctxt->sax == nullptr) return nullptr;
  ctxt->sax->getEntity = getInternalEntityOfKind<false>;
  ctxt->sax->getParameterEntity = getInternalEntityOfKind<true>;
  return ctxt;
}

TavixExpansionBudget::TavixExpansionBudget(size_t sourceLength)
    : m_left(std::min(sourceLength, SIZE_MAX / 4 / kMaxExpansion) * kMaxExpansion + kFreeExpansion) {
  t_expansionLeft = &m_left;
}

TavixExpansionBudget::~TavixExpansionBudget() { t_expansionLeft = nullptr; }

xmlDocPtr tavixAcceptExpandedDocument(xmlDocPtr doc) {
  if (doc != nullptr && !isFullyExpanded(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

void tavixPrepareSchemaDocumentParse(xmlParserCtxtPtr /*ctxt*/, size_t /*sourceLength*/) {}
