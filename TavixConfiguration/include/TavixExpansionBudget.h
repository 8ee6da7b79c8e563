// Entities of configuration documents and schemas: expanded once, at the parse, within a budget,
// and never loaded from outside the document.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <stddef.h>
#include <sys/stat.h>

#include <memory>
#include <utility>
#include <vector>

// Parse options of every document whose entities are expanded at the parse.
constexpr int TAVIX_DOCUMENT_PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOENT;

// Owns a parser context and frees it on every path.
struct TavixParserContextDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using TavixParserContext = std::unique_ptr<xmlParserCtxt, TavixParserContextDeleter>;

// A parser context whose entity lookups refuse every external entity (general or parameter, also
// through an internal one) and charge each expansion to the thread's running expansion budget (see
// TavixExpansionBudget): a reference that does not fit, or that names an external entity, ends
// the parse before anything is loaded, built or copied, and so does a node of an entity's text
// that does not fit. Outside a budget only external entities are refused. Null when no context
// can be made.
TavixParserContext tavixNewDocumentParser();

// The expansion allowed to the parses on this thread for its lifetime (the innermost budget runs;
// its end restores the one around it). The rule: the entities of a `sourceLength`-byte source,
// all references together, may build what the densest document of that size without entities
// builds (empty elements each followed by a character of text, two nodes for every five bytes),
// plus a fixed 64 KiB; the schema documents that tavixPrepareSchemaDocumentParse readies add to
// it. What is charged is what libxml2 builds, in the memory that it takes:
// - In content, the first reference to an entity has libxml2 parse its text in a context of its
//   own: each node that the parse builds (with its namespaces, attributes and text) pays as it is
//   built, once for itself and once for each level of entity text around it, as libxml2 keeps a
//   copy of an entity's nodes at every level; references within it are charged the same way at
//   their own level. Text that extends a text node pays for its characters, twice (libxml2 doubles
//   the room as the node grows). Each further reference pays for the copy of the entity's nodes
//   that it makes, their size walked before the copy is made, again once for each level.
// - In an attribute value, the outermost reference pays twice for each character of its whole
//   expansion (libxml2 expands it into a buffer, then copies it into the attribute).
// - A parameter entity pays at each reference for each node that its text may build.
// - In the document's own content, where the DTD declares attribute defaults, each element pays
//   for the namespaces that it is given (the DTD may default them) before it is built.
// A reference, or an element, that would pass the budget ends the parse before libxml2 builds it.
// A declaration looking its own entity up is not a reference. Entity nesting deeper than
// libxml2's 40 levels or a loop counts as beyond any budget.
class TavixExpansionBudget {
 public:
  explicit TavixExpansionBudget(size_t sourceLength);
  ~TavixExpansionBudget();
  TavixExpansionBudget(const TavixExpansionBudget&) = delete;
  TavixExpansionBudget& operator=(const TavixExpansionBudget&) = delete;

  // True once the lookups ended a parse under this budget (an expansion beyond it, or a
  // reference to an external entity), or when the budget could not be made the thread's.
  bool refused() const { return m_state.refused; }

  // A parse running under the budget: the document's own, or that of an entity's text, which
  // libxml2 parses in a context of its own; `base` is the context's depth in its content.
  struct Parse {
    xmlParserCtxtPtr ctxt;
    int base;
  };
  // libxml2 nests the parses of entity texts two depths apart, up to its 40 levels.
  static constexpr size_t kMaxParses = 32;

  // What a running budget holds, seen by the lookups of the thread's parses: what is left, the
  // parses running now (the document's first), and the files whose allowance it holds (device
  // and inode).
  struct State {
    size_t left = 0;
    bool refused = false;
    Parse parse[kMaxParses] = {};
    size_t parses = 0;
    std::vector<std::pair<dev_t, ino_t>> files;
  };

 private:
  State m_state;
  State* m_enclosing;
};

// Readies `ctxt`, about to parse one schema document of `sourceLength` bytes, for that parse: its
// entity lookups become those of tavixNewDocumentParser, and what the densest document of
// `sourceLength` bytes builds is added to what the thread's running budget has left (saturating).
// All the schema documents of a validation thus share one budget: held at TavixExpansionBudget(0),
// it allows the fixed 64 KiB once and that much for each document as it starts. A document read
// from `file` adds nothing when the budget holds that file's allowance already (the same file
// read again, under any spelling of its location); one read from memory (`file` null) always
// adds its own. A context that already parses adds nothing; a null context is ignored.
void tavixPrepareSchemaDocumentParse(xmlParserCtxtPtr ctxt, size_t sourceLength, const struct stat* file);

// `doc` when the parse left no reference to a declared entity in its tree (whose text a query
// would expand again); otherwise the document is freed and the result is null. References to
// entities that are not declared expand to nothing and are kept. Null stays null.
xmlDocPtr tavixAcceptExpandedDocument(xmlDocPtr doc);
