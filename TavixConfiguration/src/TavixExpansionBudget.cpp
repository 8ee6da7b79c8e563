#include "TavixExpansionBudget.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "TavixThreadSlot.h"
#include "TavixXmlText.h"

namespace {

constexpr size_t kFreeExpansion = 64 * 1024;
constexpr int kMaxEntityDepth = 40;
constexpr size_t kShortName = 64;

// What libxml2's allocations for the nodes of an expansion take: every block carries the
// allocator's header and rounding, and no block is smaller than the allocator's smallest.
constexpr size_t kBlockOverhead = 2 * sizeof(void*);
constexpr size_t kSmallestBlock = 4 * sizeof(void*);
// An element, comment, processing instruction or text node, without its strings.
constexpr size_t kNodeBlock = sizeof(xmlNode) + kBlockOverhead;
// An attribute, without its text node.
constexpr size_t kAttributeBlock = sizeof(xmlAttr) + kBlockOverhead;
// A namespace of an element, without its strings.
constexpr size_t kNamespaceBlock = sizeof(xmlNs) + kBlockOverhead;
// The densest document without entities: empty elements each followed by a character of text
// (`<b/> `), two nodes for every five bytes; the short texts take no block of their own.
constexpr size_t kDensestNodes = 2;
constexpr size_t kDensestBytes = 5;

TavixThreadSlot<TavixExpansionBudget::State> g_running;

size_t sum(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

size_t product(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// What a `sourceLength`-byte source adds to the allowance: what the densest document of that size
// without entities builds.
size_t expansionOf(size_t sourceLength) {
  return product(sourceLength / kDensestBytes, kDensestNodes * kNodeBlock) +
         (sourceLength % kDensestBytes) * kDensestNodes * kNodeBlock / kDensestBytes;
}

// What a block of `length` bytes takes.
size_t blockCost(size_t length) { return std::max(sum(length, kBlockOverhead), kSmallestBlock); }

// What a string that libxml2 copies takes: its characters, terminator and block.
size_t copyCost(const xmlChar* text) {
  return text == nullptr ? 0 : blockCost(strlen(reinterpret_cast<const char*>(text)) + 1);
}

bool isExternal(xmlEntityPtr entity) {
  return entity != nullptr && entity->etype != XML_INTERNAL_GENERAL_ENTITY &&
         entity->etype != XML_INTERNAL_PARAMETER_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY;
}

// Ends the parse: the document does not open. Clearing wellFormed also keeps libxml2 from
// looking the entity up once more on its own.
void refuseDocument(xmlParserCtxtPtr ctxt) {
  TavixExpansionBudget::State* budget = g_running.get();
  if (budget != nullptr) budget->refused = true;
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// Takes `cost` from the running budget; false, taking nothing, when it does not fit.
bool charge(TavixExpansionBudget::State* budget, size_t cost) {
  if (cost > budget->left) return false;
  budget->left -= cost;
  return true;
}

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

// How the text of an entity is used where it is referenced, for expansionCost.
enum class Use {
  kCharacters,    // in an attribute value: its characters only
  kDeclarations,  // a parameter entity between declarations: each node that it may build
};

// What `entity` expands to where it is used as `use`, each general reference in an attribute
// value counted with its own expansion; more than `limit` as soon as the count passes it (a loop
// or a nesting deeper than libxml2 takes counts as beyond any limit). Every byte of text looked at
// costs at least one, so that counting costs no more than what it charges. Between declarations
// each '<' may start a node with the text after it, each '=' an attribute, and references are
// left to their own lookups.
size_t expansionCost(xmlDocPtr doc, xmlEntityPtr entity, Use use, size_t limit, int depth) {
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
  if (depth > kMaxEntityDepth) return SIZE_MAX;
  size_t cost = use == Use::kCharacters ? 0 : kNodeBlock + kSmallestBlock;
  const xmlChar* text = entity->content;
  while (text != nullptr && *text != '\0' && cost <= limit) {
    const xmlChar* end = text + 1;
    if (*text == '&' && *end != '#') {
      while (*end != '\0' && *end != ';' && *end != '&') ++end;
    }
    if (*text != '&' || *end != ';') {
      size_t character = 1;
      if (use == Use::kDeclarations && text[0] == '<') character += 2 * (kNodeBlock + kSmallestBlock);
      if (use == Use::kDeclarations && text[0] == '=') character += kAttributeBlock + kNodeBlock + kSmallestBlock;
      cost = sum(cost, character);
      ++text;
      continue;
    }
    cost = sum(cost, static_cast<size_t>(end - text) + 1);
    if (use == Use::kCharacters && cost <= limit) {
      xmlEntityPtr referenced = entityNamed(doc, text + 1, static_cast<size_t>(end - text - 1));
      if (referenced != nullptr && !isExternal(referenced)) {
        cost = sum(cost, expansionCost(doc, referenced, use, limit - cost, depth + 1));
      }
    }
    text = end + 1;
  }
  return cost;
}

// What a copy of the nodes from `first` on, with their attributes, namespaces and descendants,
// takes (libxml2 copies an entity's nodes for each further reference); more than `limit` as soon
// as the count passes it. Names come from the document's dictionary and take nothing.
size_t treeCost(xmlNodePtr first, size_t limit) {
  size_t cost = 0;
  for (xmlNodePtr top = first; top != nullptr && cost <= limit; top = top->next) {
    xmlNodePtr node = top;
    while (node != nullptr && cost <= limit) {
      cost = sum(cost, kNodeBlock);
      if (node->type == XML_ELEMENT_NODE) {
        for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
          cost = sum(cost, sum(kNamespaceBlock, sum(copyCost(ns->href), copyCost(ns->prefix))));
        }
        for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
          cost = sum(cost, kAttributeBlock);
          for (xmlNodePtr value = attribute->children; value != nullptr; value = value->next) {
            cost = sum(cost, sum(kNodeBlock, copyCost(value->content)));
          }
        }
        if (node->children != nullptr) {
          node = node->children;
          continue;
        }
      } else if (node->type != XML_ENTITY_REF_NODE) {
        cost = sum(cost, copyCost(node->content));
      }
      while (node != top && node->next == nullptr) node = node->parent;
      node = node == top ? nullptr : node->next;
    }
  }
  return cost;
}

// The parse of `ctxt` among those running under `budget`: the document's own (level 0) or that
// of an entity's text, which libxml2 parses in a context of its own at its first reference (level
// 1 in the document's content, 2 in that text, and so on). Each context is met first at the depth
// of its content, which is kept as its base; deeper lookups in it are within an attribute value
// being expanded. Contexts above the one met have ended. Null when the nesting passes libxml2's.
TavixExpansionBudget::Parse* parseOf(TavixExpansionBudget::State* budget, xmlParserCtxtPtr ctxt) {
  size_t level = budget->parses;
  while (level > 0 && budget->parse[level - 1].ctxt != ctxt) --level;
  if (level > 0 && ctxt->depth >= budget->parse[level - 1].base) {
    budget->parses = level;
    return &budget->parse[level - 1];
  }
  if (budget->parses == TavixExpansionBudget::kMaxParses) return nullptr;
  budget->parse[budget->parses] = {ctxt, ctxt->depth};
  return &budget->parse[budget->parses++];
}

// How many copies a node built in `parse` ends up as: one, and one more in the text of each
// entity around it, as libxml2 copies each entity's nodes into the place of its first reference
// and keeps them.
size_t copiesAt(const TavixExpansionBudget::State* budget, const TavixExpansionBudget::Parse* parse) {
  return static_cast<size_t>(parse - budget->parse) + 1;
}

// Charges the reference to general entity `entity` that `ctxt` is about to expand; false when it
// does not fit.
bool chargeGeneralReference(TavixExpansionBudget::State* budget, xmlParserCtxtPtr ctxt, xmlEntityPtr entity) {
  TavixExpansionBudget::Parse* parse = parseOf(budget, ctxt);
  if (parse == nullptr) return false;
  // A declaration looks its new entity up to keep its literal value: nothing is expanded.
  if (ctxt->instate == XML_PARSER_ENTITY_VALUE && entity->orig == nullptr) return true;
  if (ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE || ctxt->instate == XML_PARSER_ENTITY_VALUE) {
    // The outermost reference of a value pays for its whole expansion, twice: libxml2 expands it
    // into a buffer, then copies the value into the attribute.
    if (ctxt->depth > parse->base) return true;
    const size_t characters = expansionCost(ctxt->myDoc, entity, Use::kCharacters, budget->left / 2, 0);
    return charge(budget, product(characters, 2));
  }
  const size_t copies = copiesAt(budget, parse);
  if (entity->children != nullptr) {
    // A further reference copies the entity's nodes here.
    const size_t limit = budget->left / copies;
    return charge(budget, product(treeCost(entity->children, limit), copies));
  }
  // The first reference parses the text in a context of its own, under a root of its own; what
  // that parse builds is charged as it is built.
  return charge(budget, kNodeBlock);
}

// Charges what `ctxt` is about to build under the running budget: when it parses an entity's text,
// `inEntity()` for each copy that the node ends up as; in the document's own content,
// `inDocument()`. The costs are worked out only where they are charged. False when it does not
// fit.
template <typename EntityCost, typename DocumentCost>
bool chargeBuilt(xmlParserCtxtPtr ctxt, const EntityCost& inEntity, const DocumentCost& inDocument) {
  TavixExpansionBudget::State* budget = g_running.get();
  if (budget == nullptr || ctxt == nullptr) return true;
  TavixExpansionBudget::Parse* parse = parseOf(budget, ctxt);
  if (parse == nullptr) return false;
  if (parse == budget->parse) return charge(budget, inDocument());
  return charge(budget, product(inEntity(), copiesAt(budget, parse)));
}

// The same for a node that the document's own content builds for free.
template <typename EntityCost>
bool chargeBuilt(xmlParserCtxtPtr ctxt, const EntityCost& inEntity) {
  return chargeBuilt(ctxt, inEntity, [] { return size_t{0}; });
}

// Entity lookups of a document parse: a reference to an external entity (general or parameter),
// or one whose expansion passes the parse's budget, ends the parse before anything is loaded or
// built; internal entities are found as usual. A parameter entity pays for what its text may
// build at each level.
template <bool parameter>
xmlEntityPtr getInternalEntityOfKind(void* userData, const xmlChar* name) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (ctxt == nullptr) return nullptr;
  if (ctxt->myDoc != nullptr) {
    xmlEntityPtr declared =
        parameter ? xmlGetParameterEntity(ctxt->myDoc, name) : xmlGetDocEntity(ctxt->myDoc, name);
    bool fits = !isExternal(declared);
    TavixExpansionBudget::State* budget = g_running.get();
    if (fits && budget != nullptr && declared != nullptr && declared->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
      fits = parameter ? charge(budget, expansionCost(ctxt->myDoc, declared, Use::kDeclarations, budget->left, 0))
                       : chargeGeneralReference(budget, ctxt, declared);
    }
    if (!fits) {
      refuseDocument(ctxt);
      return nullptr;
    }
  }
  return parameter ? xmlSAX2GetParameterEntity(userData, name) : xmlSAX2GetEntity(userData, name);
}

// What the namespaces that an element is given take.
size_t namespacesCost(int namespaceCount, const xmlChar** namespaces) {
  size_t cost = 0;
  for (int i = 0; namespaces != nullptr && i < namespaceCount; ++i) {
    cost = sum(cost, sum(kNamespaceBlock, sum(copyCost(namespaces[2 * i]), copyCost(namespaces[2 * i + 1]))));
  }
  return cost;
}

// What an element takes with the namespaces and attributes that it is given.
size_t elementCost(int namespaceCount, const xmlChar** namespaces, int attributeCount, const xmlChar** attributes) {
  size_t cost = sum(kNodeBlock, namespacesCost(namespaceCount, namespaces));
  // Each attribute: localname, prefix, URI, value and end of the value.
  for (int i = 0; attributes != nullptr && i < attributeCount; ++i) {
    const size_t length = static_cast<size_t>(attributes[5 * i + 4] - attributes[5 * i + 3]);
    cost = sum(cost, sum(kAttributeBlock + kNodeBlock, blockCost(length + 1)));
  }
  return cost;
}

// The start of an element. Built from an entity's text, it pays for itself, its namespaces and
// its attributes; in the document's own content, where the DTD declares attribute defaults,
// libxml2 hands each element the namespace declarations that it defaults and copies each, so the
// element pays for its namespaces. An element that does not fit ends the parse unbuilt.
void startElementWithinBudget(void* userData, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                              int namespaceCount, const xmlChar** namespaces, int attributeCount,
                              int defaultedCount, const xmlChar** attributes) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  const bool fits = chargeBuilt(
      ctxt, [&] { return elementCost(namespaceCount, namespaces, attributeCount, attributes); },
      [&] { return ctxt->attsDefault != nullptr ? namespacesCost(namespaceCount, namespaces) : 0; });
  if (!fits) return refuseDocument(ctxt);
  xmlSAX2StartElementNs(userData, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                        attributes);
}

// Text, or a CDATA section, of `length` bytes: a node of its own, or more room in the text node
// that it extends (libxml2 doubles that room as it grows).
size_t textCost(xmlParserCtxtPtr ctxt, xmlElementType type, int length) {
  const xmlNode* last = ctxt->node != nullptr ? ctxt->node->last : nullptr;
  const size_t characters = length > 0 ? static_cast<size_t>(length) : 0;
  if (last != nullptr && last->type == type && (type != XML_TEXT_NODE || last->name == xmlStringText)) {
    return product(characters, 2);
  }
  return sum(kNodeBlock, blockCost(characters + 1));
}

void charactersWithinBudget(void* userData, const xmlChar* text, int length) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (!chargeBuilt(ctxt, [&] { return textCost(ctxt, XML_TEXT_NODE, length); })) return refuseDocument(ctxt);
  xmlSAX2Characters(userData, text, length);
}

void cdataWithinBudget(void* userData, const xmlChar* text, int length) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (!chargeBuilt(ctxt, [&] { return textCost(ctxt, XML_CDATA_SECTION_NODE, length); })) {
    return refuseDocument(ctxt);
  }
  xmlSAX2CDataBlock(userData, text, length);
}

void commentWithinBudget(void* userData, const xmlChar* text) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (!chargeBuilt(ctxt, [&] { return sum(kNodeBlock, copyCost(text)); })) return refuseDocument(ctxt);
  xmlSAX2Comment(userData, text);
}

void processingInstructionWithinBudget(void* userData, const xmlChar* target, const xmlChar* data) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (!chargeBuilt(ctxt, [&] { return sum(kNodeBlock, sum(copyCost(target), copyCost(data))); })) {
    return refuseDocument(ctxt);
  }
  xmlSAX2ProcessingInstruction(userData, target, data);
}

void useInternalEntities(xmlSAXHandlerPtr sax) {
  sax->getEntity = getInternalEntityOfKind<false>;
  sax->getParameterEntity = getInternalEntityOfKind<true>;
  if (sax->startElementNs == xmlSAX2StartElementNs) sax->startElementNs = startElementWithinBudget;
  if (sax->characters == xmlSAX2Characters) sax->characters = charactersWithinBudget;
  if (sax->ignorableWhitespace == xmlSAX2Characters) sax->ignorableWhitespace = charactersWithinBudget;
  if (sax->cdataBlock == xmlSAX2CDataBlock) sax->cdataBlock = cdataWithinBudget;
  if (sax->comment == xmlSAX2Comment) sax->comment = commentWithinBudget;
  if (sax->processingInstruction == xmlSAX2ProcessingInstruction) {
    sax->processingInstruction = processingInstructionWithinBudget;
  }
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
  if (!g_running.usable()) return nullptr;
  TavixParserContext ctxt(xmlNewParserCtxt());
  if (ctxt == nullptr || ctxt->sax == nullptr) return nullptr;
  useInternalEntities(ctxt->sax);
  return ctxt;
}

TavixExpansionBudget::TavixExpansionBudget(size_t sourceLength) : m_state(), m_enclosing(g_running.get()) {
  m_state.left = sum(expansionOf(sourceLength), kFreeExpansion);
  // Without the slot no lookup would see the budget: nothing is allowed instead.
  if (!g_running.set(&m_state)) {
    m_state.left = 0;
    m_state.refused = true;
  }
}

TavixExpansionBudget::~TavixExpansionBudget() {
  if (g_running.get() == &m_state) g_running.set(m_enclosing);
}

void tavixPrepareSchemaDocumentParse(xmlParserCtxtPtr ctxt, size_t sourceLength, const struct stat* file) {
  if (ctxt == nullptr || ctxt->sax == nullptr) return;
  useInternalEntities(ctxt->sax);
  TavixExpansionBudget::State* budget = g_running.get();
  if (budget == nullptr || ctxt->inputNr != 0 || ctxt->myDoc != nullptr) return;
  budget->parses = 0;
  if (file != nullptr) {
    const std::pair<dev_t, ino_t> id(file->st_dev, file->st_ino);
    auto known = std::lower_bound(budget->files.begin(), budget->files.end(), id);
    if (known != budget->files.end() && *known == id) return;
    try {
      budget->files.insert(known, id);
    } catch (...) {
      // Without room to remember the file it gets no allowance of its own.
      return;
    }
  }
  budget->left = sum(budget->left, expansionOf(sourceLength));
}

xmlDocPtr tavixAcceptExpandedDocument(xmlDocPtr doc) {
  if (doc != nullptr && !isFullyExpanded(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}
