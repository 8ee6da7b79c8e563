// Entities of configuration documents: expanded once, at the parse, within a budget, and never
// loaded from outside the document.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <stddef.h>

#include <memory>

// Parse options of every document whose entities are expanded at the parse.
constexpr int TAVIX_DOCUMENT_PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOENT;

// Owns a parser context and frees it on every path.
struct TavixParserContextDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using TavixParserContext = std::unique_ptr<xmlParserCtxt, TavixParserContextDeleter>;

// A parser context whose entity lookups refuse every external entity (general or parameter, also
// through an internal one) and charge each reference to the thread's running expansion budget:
// a reference that does not fit, or that names an external entity, ends the parse before
// anything is loaded or copied. Null when no context can be made.
TavixParserContext tavixNewDocumentParser();

// The expansion allowed to the parses on this thread for its lifetime: entities of a
// `sourceLength`-byte source may expand, all references together, to ten times its size (libxml2's
// own factor) plus a fixed 64 KiB (as libxml2 lets small expansions through before its ratio
// applies); entity nesting deeper than libxml2's 40 levels or a loop counts as beyond any budget.
// libxml2 2.9 bounds neither entities expanded in attribute values nor the copies of entities
// that hold attributes, so every reference pays for its whole expansion.
class TavixExpansionBudget {
 public:
  explicit TavixExpansionBudget(size_t sourceLength);
  ~TavixExpansionBudget();
  TavixExpansionBudget(const TavixExpansionBudget&) = delete;
  TavixExpansionBudget& operator=(const TavixExpansionBudget&) = delete;

 private:
  size_t m_left;
};

// Readies `ctxt`, about to parse one schema document of `sourceLength` bytes, for that parse.
void tavixPrepareSchemaDocumentParse(xmlParserCtxtPtr ctxt, size_t sourceLength);

// `doc` when the parse left no reference to a declared entity in its tree (whose text a query
// would expand again); otherwise the document is freed and the result is null. References to
// entities that are not declared expand to nothing and are kept. Null stays null.
xmlDocPtr tavixAcceptExpandedDocument(xmlDocPtr doc);
