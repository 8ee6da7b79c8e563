// Entities of configuration documents and schemas: expanded once, at the parse, within a budget,
// and never loaded from outside the document.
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
// anything is loaded, built or copied. Where the DTD declares attribute defaults, each element
// also pays for the namespaces that it is given (the DTD may default them) before it is built,
// and one whose namespaces do not fit ends the parse unbuilt. Outside a budget only external
// entities are refused. Null when no context can be made.
TavixParserContext tavixNewDocumentParser();

// The expansion allowed to the parses on this thread for its lifetime (the innermost budget runs;
// its end restores the one around it): entities of a `sourceLength`-byte source may build, all
// references together, ten times its size (libxml2's own factor) plus a fixed 64 KiB (as libxml2
// lets small expansions through before its ratio applies), counted in the memory that libxml2 gives
// what they build; the schema documents that tavixPrepareSchemaDocumentParse readies add to it. A
// reference pays for its whole expansion where it is made (the references within it, met as libxml2
// expands it, pay nothing more): in an attribute value (or an entity value) one byte for each
// character of it; in content each node that its text builds (an element, comment, processing
// instruction or run of text at the size of a node and its text's smallest allocation, an attribute
// at that of the attribute and its text node) and one byte for each character of its text, markup
// included, and the first reference to an entity twice that, as libxml2 then builds its nodes once
// for the entity and once for the reference; a parameter entity the same for its text, without ever
// reaching into other entities. A declaration looking its own entity up is not a reference. Entity
// nesting deeper than libxml2's 40 levels or a loop counts as beyond any budget. A namespace that
// an element is given, where the DTD declares attribute defaults, pays for its node and its copied
// strings; in an entity's text each element pays for every namespace that the DTD defaults. libxml2
// 2.9 bounds neither entities expanded in attribute values nor the nodes that copies of entities
// build, so every reference pays for its whole expansion before libxml2 builds any of it.
class TavixExpansionBudget {
 public:
  explicit TavixExpansionBudget(size_t sourceLength);
  ~TavixExpansionBudget();
  TavixExpansionBudget(const TavixExpansionBudget&) = delete;
  TavixExpansionBudget& operator=(const TavixExpansionBudget&) = delete;

  // True once the lookups ended a parse under this budget (an expansion beyond it, or a
  // reference to an external entity).
  bool refused() const { return m_state.refused; }

  // What a running budget holds, seen by the lookups of the thread's parses.
  struct State {
    size_t left;
    bool refused;
  };

 private:
  State m_state;
  State* m_enclosing;
};

// Readies `ctxt`, about to parse one schema document of `sourceLength` bytes, for that parse: its
// entity lookups become those of tavixNewDocumentParser, and ten times `sourceLength` is added to
// what the thread's running budget has left (saturating). All the schema documents of a
// validation thus share one budget: held at TavixExpansionBudget(0), it allows the fixed 64 KiB
// once and ten times the size of each document as that document starts, however many documents
// (or spellings of one location) the schema reads. A context that already parses adds nothing;
// a null context is ignored.
void tavixPrepareSchemaDocumentParse(xmlParserCtxtPtr ctxt, size_t sourceLength);

// `doc` when the parse left no reference to a declared entity in its tree (whose text a query
// would expand again); otherwise the document is freed and the result is null. References to
// entities that are not declared expand to nothing and are kept. Null stays null.
xmlDocPtr tavixAcceptExpandedDocument(xmlDocPtr doc);
