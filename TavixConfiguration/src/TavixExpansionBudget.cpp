#include "TavixExpansionBudget.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "TavixXmlText.h"

namespace {

constexpr size_t kMaxExpansion = 10;
constexpr size_t kFreeExpansion = 64 * 1024;
constexpr int kMaxEntityDepth = 40;
constexpr size_t kShortName = 64;

// What libxml2's allocations for the nodes of an expansion take: every block carries the
// allocator's header and rounding, and a node's text takes at least the allocator's smallest block.
constexpr size_t kBlockOverhead = 2 * sizeof(void*);
constexpr size_t kSmallestBlock = 4 * sizeof(void*);
// An element, comment, processing instruction or run of text.
constexpr size_t kNodeCost = sizeof(xmlNode) + kBlockOverhead + kSmallestBlock;
// An attribute (or namespace declaration) and the text node that holds its value.
constexpr size_t kAttributeCost = sizeof(xmlAttr) + kBlockOverhead + kNodeCost;
// A namespace of an element, without its strings.
constexpr size_t kNamespaceCost = sizeof(xmlNs) + kBlockOverhead;

// The budget of the parses running on this thread; null outside one.
thread_local TavixExpansionBudget::State* t_running = nullptr;

size_t sum(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// What a `sourceLength`-byte source adds to the allowance, beyond the free part.
size_t expansionOf(size_t sourceLength) {
  return sourceLength > SIZE_MAX / kMaxExpansion ? SIZE_MAX : sourceLength * kMaxExpansion;
}

// What a string that libxml2 copies takes: its characters, terminator and allocator header.
size_t copyCost(const xmlChar* text) {
  return text == nullptr ? 0 : sum(strlen(reinterpret_cast<const char*>(text)) + 1, kBlockOverhead);
}

bool isExternal(xmlEntityPtr entity) {
  return entity != nullptr && entity->etype != XML_INTERNAL_GENERAL_ENTITY &&
         entity->etype != XML_INTERNAL_PARAMETER_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY;
}

// Ends the parse: the document does not open. Clearing wellFormed also keeps libxml2 from
// looking the entity up once more on its own.
void refuseDocument(xmlParserCtxtPtr ctxt) {
  if (t_running != nullptr) t_running->refused = true;
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// How the text of an entity is used where it is referenced.
enum class Use {
  kCharacters,    // in an attribute or entity value: its characters only
  kContent,       // in content: the nodes it builds and their characters
  kDeclarations,  // a parameter entity between declarations: as content, without reaching into others
};

// The general entity named `length` bytes at `name`; null when none is declared (or the name
// cannot be copied).
xmlEntityPtr entityNamed(xmlDocPtr doc, const xmlChar* name, size_t length) {
  xmlChar shortName[kShortName];
  TavixXmlText longName;
  const xmlChar* terminated = shortName;
  if (length < sizeof(shortName)) {
    memcpy(shortName, name, length);
    shortName[length] = '\0';
  } else {
    longName.reset(xmlStrndup(name, static_cast<int>(std::min<size_t>(length, INT_MAX))));
    if (longName == nullptr) return nullptr;
    terminated = longName.get();
  }
  return xmlGetDocEntity(doc, terminated);
}

// What a character of an entity's text, and the markup it starts, costs in content, where each
// element may be given namespaces costing `perElement` by the DTD's defaults.
size_t contentCost(const xmlChar* text, size_t perElement) {
  if (text[0] == '<') return text[1] == '/' ? 1 + kNodeCost : sum(1 + 2 * kNodeCost, perElement);
  if (text[0] == '=') return 1 + kAttributeCost;
  return 1;
}

// What the namespace declarations that the internal subset defaults cost an element at most (all
// of them, whichever element each belongs to), for the attribute table counted: libxml2 gives
// them to every element it builds from an entity's text and to every copy of that element. Kept
// for the parse running on this thread, whose table only grows.
struct NamespaceDefaults {
  const void* table = nullptr;
  int declarations = 0;
  size_t cost = 0;
};
thread_local NamespaceDefaults t_namespaceDefaults;

void addNamespaceDefault(void* payload, void* data, const xmlChar* /*name*/) {
  const xmlAttribute* attribute = static_cast<const xmlAttribute*>(payload);
  if (attribute == nullptr || attribute->defaultValue == nullptr) return;
  const bool declaresNamespace = xmlStrEqual(attribute->prefix, BAD_CAST "xmlns") ||
                                 (attribute->prefix == nullptr && xmlStrEqual(attribute->name, BAD_CAST "xmlns"));
  if (!declaresNamespace) return;
  size_t& cost = *static_cast<size_t*>(data);
  cost = sum(cost, sum(kNamespaceCost, sum(copyCost(attribute->name), copyCost(attribute->defaultValue))));
}

size_t namespaceDefaultsCost(xmlParserCtxtPtr ctxt) {
  if (ctxt->attsDefault == nullptr || ctxt->myDoc == nullptr || ctxt->myDoc->intSubset == nullptr) return 0;
  xmlHashTablePtr table = static_cast<xmlHashTablePtr>(ctxt->myDoc->intSubset->attributes);
  if (table == nullptr) return 0;
  NamespaceDefaults& known = t_namespaceDefaults;
  const int declarations = xmlHashSize(table);
  if (known.table != table || known.declarations != declarations) {
    known = NamespaceDefaults{table, declarations, 0};
    xmlHashScan(table, addNamespaceDefault, &known.cost);
  }
  return known.cost;
}

// What `entity` expands to where it is used as `use`, each reference in it counted with its own
// expansion; more than `limit` as soon as the count passes it (a loop or a nesting deeper than
// libxml2 takes counts as beyond any limit). Every byte of text looked at costs at least one, so
// that counting costs no more than what it charges.
//
// In content, each '<' may start a node (end tags excepted) with the namespaces that the DTD
// defaults (`perElement`) and the run of text after it, each '=' an attribute with its text node,
// and each reference the run of text after it: every node that a parse of the text can build is
// among these, wherever quotes, comments or sections make the count too high.
size_t expansionCost(xmlDocPtr doc, xmlEntityPtr entity, Use use, size_t perElement, size_t limit, int depth) {
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
  if (depth > kMaxEntityDepth) return SIZE_MAX;
  size_t cost = use == Use::kCharacters ? 0 : kNodeCost;
  const xmlChar* text = entity->content;
  while (text != nullptr && *text != '\0' && cost <= limit) {
    const xmlChar* end = text + 1;
    if (*text == '&' && *end != '#') {
      while (*end != '\0' && *end != ';' && *end != '&') ++end;
    }
    if (*text != '&' || *end != ';') {
      cost = sum(cost, use == Use::kCharacters ? 1 : contentCost(text, use == Use::kContent ? perElement : 0));
      ++text;
      continue;
    }
    cost = sum(cost, static_cast<size_t>(end - text) + 1 + (use == Use::kCharacters ? 0 : kNodeCost));
    if (use != Use::kDeclarations && cost <= limit) {
      xmlEntityPtr referenced = entityNamed(doc, text + 1, static_cast<size_t>(end - text - 1));
      if (referenced != nullptr && !isExternal(referenced)) {
        cost = sum(cost, expansionCost(doc, referenced, use, perElement, limit - cost, depth + 1));
      }
    }
    text = end + 1;
  }
  return cost;
}

// Takes `cost` from the running budget; false, taking nothing, when it does not fit.
bool charge(TavixExpansionBudget::State* budget, size_t cost) {
  if (cost > budget->left) return false;
  budget->left -= cost;
  return true;
}

// Charges the reference to `entity` that `ctxt` is about to expand to the running budget; false
// when it does not fit.
bool chargeReference(xmlParserCtxtPtr ctxt, xmlEntityPtr entity, bool parameter) {
  TavixExpansionBudget::State* budget = t_running;
  if (budget == nullptr || entity == nullptr) return true;
  // A general entity looked up below the document's own level is inside a reference that paid for
  // its whole expansion, nested references included. A parameter entity pays at any level: the
  // cost of an expansion does not reach into them.
  if (!parameter && ctxt->depth > 0) return true;
  const bool inValue = ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE || ctxt->instate == XML_PARSER_ENTITY_VALUE;
  // A declaration looks its new entity up to keep its literal value: nothing is expanded.
  if (ctxt->instate == XML_PARSER_ENTITY_VALUE && entity->orig == nullptr) return true;
  const Use use = inValue ? Use::kCharacters : parameter ? Use::kDeclarations : Use::kContent;
  const size_t perElement = use == Use::kContent ? namespaceDefaultsCost(ctxt) : 0;
  size_t cost = expansionCost(ctxt->myDoc, entity, use, perElement, budget->left, 0);
  // The first reference in content parses the text into the entity's own nodes, then copies them.
  if (use == Use::kContent && entity->children == nullptr) cost = sum(cost, cost);
  return charge(budget, cost);
}

// Entity lookups of a document parse: a reference to an external entity (general or parameter),
// or one whose expansion passes the parse's budget, ends the parse before anything is loaded or
// built; internal entities are found as usual.
template <bool parameter>
xmlEntityPtr getInternalEntityOfKind(void* userData, const xmlChar* name) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (ctxt == nullptr) return nullptr;
  if (ctxt->myDoc != nullptr) {
    xmlEntityPtr declared =
        parameter ? xmlGetParameterEntity(ctxt->myDoc, name) : xmlGetDocEntity(ctxt->myDoc, name);
    if (isExternal(declared) || !chargeReference(ctxt, declared, parameter)) {
      refuseDocument(ctxt);
      return nullptr;
    }
  }
  return parameter ? xmlSAX2GetParameterEntity(userData, name) : xmlSAX2GetEntity(userData, name);
}

// The start of an element: where the DTD defaults attributes, libxml2 hands each element the
// namespace declarations that it defaults and copies each into the element's tree, so under a
// budget every namespace of the element pays for its copy first; an element whose namespaces do
// not fit ends the parse unbuilt.
void startElementWithinBudget(void* userData, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                              int namespaceCount, const xmlChar** namespaces, int attributeCount,
                              int defaultedCount, const xmlChar** attributes) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  TavixExpansionBudget::State* budget = t_running;
  // Below the document's own level the element is built from an entity's text, whose reference
  // paid for its namespaces.
  if (ctxt != nullptr && budget != nullptr && ctxt->attsDefault != nullptr && ctxt->depth == 0 &&
      namespaces != nullptr) {
    size_t cost = 0;
    for (int i = 0; i < namespaceCount; ++i) {
      cost = sum(cost, sum(kNamespaceCost, sum(copyCost(namespaces[2 * i]), copyCost(namespaces[2 * i + 1]))));
    }
    if (!charge(budget, cost)) {
      refuseDocument(ctxt);
      return;
    }
  }
  xmlSAX2StartElementNs(userData, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                        attributes);
}

void useInternalEntities(xmlSAXHandlerPtr sax) {
  sax->getEntity = getInternalEntityOfKind<false>;
  sax->getParameterEntity = getInternalEntityOfKind<true>;
  if (sax->startElementNs == xmlSAX2StartElementNs) sax->startElementNs = startElementWithinBudget;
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
  useInternalEntities(ctxt->sax);
  return ctxt;
}

TavixExpansionBudget::TavixExpansionBudget(size_t sourceLength)
    : m_state{sum(expansionOf(sourceLength), kFreeExpansion), false}, m_enclosing(t_running) {
  t_running = &m_state;
  t_namespaceDefaults = NamespaceDefaults{};
}

TavixExpansionBudget::~TavixExpansionBudget() {
  t_running = m_enclosing;
  t_namespaceDefaults = NamespaceDefaults{};
}

void tavixPrepareSchemaDocumentParse(xmlParserCtxtPtr ctxt, size_t sourceLength) {
  if (ctxt == nullptr || ctxt->sax == nullptr) return;
  useInternalEntities(ctxt->sax);
  if (t_running != nullptr && ctxt->inputNr == 0 && ctxt->myDoc == nullptr) {
    t_running->left = sum(t_running->left, expansionOf(sourceLength));
    t_namespaceDefaults = NamespaceDefaults{};
  }
}

xmlDocPtr tavixAcceptExpandedDocument(xmlDocPtr doc) {
  if (doc != nullptr && !isFullyExpanded(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}
