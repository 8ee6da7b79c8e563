// The expansion budget of documents and schemas: what entities may build, and what opening or
// refusing a document costs.
#include "TavixExpansionBudget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TavixXmlImplementation.h"
#include "TestSupport.h"

using namespace tavix_test;

namespace {

constexpr size_t kMiB = 1024 * 1024;

std::string Repeat(const std::string& unit, size_t times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// A `size`-byte document: the internal subset `subset`, then <tavix> holding as many empty
// elements as fill the size and then `body`.
std::string DocumentOfSize(const std::string& subset, const std::string& body, size_t size) {
  const std::string doctype = subset.empty() ? "" : "<!DOCTYPE tavix [" + subset + "]>";
  const size_t used = doctype.size() + body.size() + strlen("<tavix></tavix>");
  const size_t fill = size > used ? size - used : 0;
  return doctype + std::string(fill % 4, ' ') + "<tavix>" + Repeat("<b/>", fill / 4) + body + "</tavix>";
}

// A `size`-byte document without entities that builds the most for its size: <tavix> holding
// empty elements, each followed by a character of text (two nodes for five bytes).
std::string DensestPlainDocument(size_t size) {
  const size_t used = strlen("<tavix></tavix>");
  const size_t fill = size > used ? size - used : 0;
  return std::string(fill % 5, ' ') + "<tavix>" + Repeat("<b/> ", fill / 5) + "</tavix>";
}

bool Opens(const std::string& path) { return TavixXmlImplementation(path.c_str(), kDocumentKey).isOK(); }

// Entities used `uses` times in a 1 MiB document: in the internal subset when `inSubset` (a
// parameter entity), else in the body.
struct Shape {
  const char* name;
  std::string declarations;
  std::string use;
  bool inSubset;

  std::string Document(size_t uses) const {
    return inSubset ? DocumentOfSize(declarations + Repeat(use, uses), "", kMiB)
                    : DocumentOfSize(declarations, Repeat(use, uses), kMiB);
  }
};

std::vector<Shape> Shapes() {
  return {
      {"markup", "<!ENTITY m '" + Repeat("<b/>x", 100) + "'>", "&m;", false},
      {"nested markup", "<!ENTITY n '" + Repeat("<b/>x", 10) + "'><!ENTITY m '" + Repeat("&n;", 10) + "'>", "&m;",
       false},
      {"markup with attributes", "<!ENTITY m '" + Repeat("<b c=\"1\" d=\"2\"/>", 20) + "'>", "&m;", false},
      // Texts each in an element of its own: side by side, libxml2 appends each copy to one text node,
      // measuring that node's length every time.
      {"text", "<!ENTITY m '" + std::string(5000, 'x') + "'>", "<v>&m;</v>", false},
      {"attribute value", "<!ENTITY e '" + std::string(10000, 'x') + "'>", "<a x=\"&e;\"/>", false},
      {"declarations with comments", "<!ENTITY % p '" + Repeat("<!---->", 100) + "'>", "%p;", true},
      {"nested text", "<!ENTITY a '" + std::string(1000, 'x') + "'><!ENTITY m '" + Repeat("&a;", 20) + "'>", "<v>&m;</v>",
       false},
      {"nested attribute value", "<!ENTITY a '" + std::string(1000, 'x') + "'><!ENTITY e '" + Repeat("&a;", 20) + "'>",
       "<a x=\"&e;\"/>", false},
      {"defaulted namespace", "<!ATTLIST e xmlns:p CDATA \"urn:" + std::string(60000, 'A') + "\">", "<e/>", false},
      {"defaulted namespace in an entity",
       "<!ATTLIST e xmlns:p CDATA \"urn:" + std::string(60000, 'A') + "\"><!ENTITY m '<e/>'>", "&m;", false},
  };
}

// The largest number of uses, below `high`, with which `shape`'s document opens (each try in a
// process of its own, so that no try's memory stays in this one).
size_t LargestOpening(const Shape& shape, const std::string& path, size_t high) {
  size_t low = 0;
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    WriteFile(path, shape.Document(middle));
    if (MeasureInChild([&] { return Opens(path); }).passed) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

// An entity of markup used 20,000 times in 1 MiB builds 4 million nodes, many times what the
// densest document of that size without entities builds: refused within twice the cost of that
// document.
TEST(TavixExpansionBudget, MarkupExpansionsAreChargedWhatTheyBuild) {
  const Shape markup = Shapes()[0];
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::string path = encrypted ? "/tmp/budget/doc.xenc" : "/tmp/budget/doc.xml";
    WriteDocumentFile(path, DensestPlainDocument(kMiB), encrypted);
    const ChildCost plain = MeasureInChild([&] { return Opens(path); });
    ASSERT_TRUE(plain.passed);

    WriteDocumentFile(path, markup.Document(20000), encrypted);
    const ChildCost amplified = MeasureInChild([&] { return !Opens(path); });
    EXPECT_TRUE(amplified.passed);
    if (CostIsMeasurable()) {
      EXPECT_LE(amplified.peakKib, 2 * plain.peakKib);
    }
    // A few uses of the same entity open, as written out.
    WriteDocumentFile(path, markup.Document(3), encrypted);
    TavixXmlImplementation few(path.c_str(), kDocumentKey);
    ASSERT_TRUE(few.isOK());
    char value[256] = {};
    EXPECT_EQ(QUERY_SUCCESS, few.selectSingleNode("/tavix/text()[300]", value, false));
    EXPECT_STREQ("x", value);
    EXPECT_EQ(NODE_NOT_FOUND, few.selectSingleNode("/tavix/text()[301]", value, false));
  }
}

// Entities within entities are charged once for what they build, not again at each level that
// libxml2 expands: a document whose expansions fit (also within libxml2's own ratio of expansion
// to the input read so far) opens and answers as its written-out twin.
TEST(TavixExpansionBudget, NestedReferencesAreChargedOnce) {
  const std::string x1000(1000, 'x');
  // e0 holds 1,000 characters, each further entity twice the one before it.
  std::string chain = "<!ENTITY e0 '" + x1000 + "'>";
  for (int level = 1; level <= 5; ++level) {
    chain += "<!ENTITY e" + std::to_string(level) + " '" + Repeat("&e" + std::to_string(level - 1) + ";", 2) + "'>";
  }
  const struct {
    const char* name;
    std::string subset;
    std::string body;
    std::string writtenOut;
    std::string query;
    size_t size;  // of the documents, filled with empty elements before the body; 0 for none
  } kCases[] = {
      {"text in content", "<!ENTITY a '" + x1000 + "'><!ENTITY b '" + Repeat("&a;", 20) + "'>", "&b;",
       std::string(20000, 'x'), "/tavix[. = '" + std::string(20000, 'x') + "']", 0},
      {"markup in content",
       "<!ENTITY a '" + x1000 + "'><!ENTITY c '<c>&a;</c>'><!ENTITY b '" + Repeat("&c;", 15) + "'>", "&b;",
       Repeat("<c>" + x1000 + "</c>", 15), "/tavix[c[15] = '" + x1000 + "']", 0},
      {"six levels in an attribute value", chain, "<v a=\"&e5;\"/>", "<v a=\"" + std::string(32000, 'x') + "\"/>",
       "/tavix/v[@a = '" + std::string(32000, 'x') + "']", 4096},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string document = DocumentOfSize(c.subset, c.body, c.size);
    // The same elements, with the body written out and no internal subset.
    std::string twin = document.substr(document.find("<tavix>"));
    twin.replace(twin.rfind(c.body), c.body.size(), c.writtenOut);
    WriteFile("/tmp/budget/nested.xml", document);
    WriteFile("/tmp/budget/written.xml", twin);
    TavixXmlImplementation nested("/tmp/budget/nested.xml", kDocumentKey);
    TavixXmlImplementation written("/tmp/budget/written.xml", kDocumentKey);
    ASSERT_TRUE(written.isOK());
    ASSERT_TRUE(written.isNodeValid(c.query.c_str()));
    EXPECT_TRUE(nested.isOK());
    EXPECT_TRUE(nested.isNodeValid(c.query.c_str()));
    for (const char* query : {"/tavix/text()[2]", "/tavix/*[16]", "/tavix/v/@a"}) {
      EXPECT_EQ(written.isNodeValid(query), nested.isNodeValid(query)) << query;
    }
  }
}

// Namespace declarations that the DTD defaults are copied into every element that they apply to,
// also into each element that an entity's text builds and each copy of it: 20,000 elements that
// each take a 60,000-character default in a document of 140 KB (or of 120 KB, through an entity)
// are refused at the cost of the plain document, while a few of them open.
TEST(TavixExpansionBudget, DefaultedNamespacesAreChargedWhatTheyBuild) {
  const std::string defaults = "<!ATTLIST e xmlns:p CDATA \"urn:" + std::string(60000, 'A') + "\">";
  const struct {
    std::string subset;
    std::string use;
  } kForms[] = {{defaults, "<e/>"}, {defaults + "<!ENTITY m '<e/>'>", "&m;"}};
  for (const auto& [subset, use] : kForms) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(use + (encrypted ? " encrypted" : " plain"));
      const std::string amplified = DocumentOfSize(subset, Repeat(use, 20000), 0);
      const std::string path = encrypted ? "/tmp/budget/ns.xenc" : "/tmp/budget/ns.xml";
      WriteDocumentFile(path, DensestPlainDocument(amplified.size()), encrypted);
      const ChildCost plain = MeasureInChild([&] { return Opens(path); });
      ASSERT_TRUE(plain.passed);

      WriteDocumentFile(path, amplified, encrypted);
      const ChildCost cost = MeasureInChild([&] { return !Opens(path); });
      EXPECT_TRUE(cost.passed);
      if (CostIsMeasurable()) {
        EXPECT_LE(cost.peakKib, 2 * plain.peakKib);
      }

      WriteDocumentFile(path, DocumentOfSize(subset, Repeat(use, 3), 0), encrypted);
      TavixXmlImplementation few(path.c_str(), kDocumentKey);
      ASSERT_TRUE(few.isOK());
      EXPECT_TRUE(few.isNodeValid("/tavix/*[3]"));
      EXPECT_FALSE(few.isNodeValid("/tavix/*[4]"));
    }
  }
}

// At the edge of the budget, with each kind of expansion, the document that still opens and the
// one that is refused each cost at most twice what the densest document of their size without
// entities costs. One shape per test, each in a process of its own.
class TavixExpansionBudgetEdge : public ::testing::TestWithParam<size_t> {};

TEST_P(TavixExpansionBudgetEdge, OpeningOrRefusingCostsAtMostTwiceTheDensestPlainDocument) {
  const Shape shape = Shapes()[GetParam()];
  SCOPED_TRACE(shape.name);
  const std::string path = "/tmp/budget/edge.xml";
  const std::string encryptedPath = "/tmp/budget/edge.xenc";
  // A few uses open; a quarter of a million are refused.
  for (bool encrypted : {false, true}) {
    WriteDocumentFile(encrypted ? encryptedPath : path, shape.Document(2), encrypted);
    EXPECT_TRUE(Opens(encrypted ? encryptedPath : path));
    WriteDocumentFile(encrypted ? encryptedPath : path, shape.Document(250000), encrypted);
    EXPECT_FALSE(Opens(encrypted ? encryptedPath : path));
  }
  if (!CostIsMeasurable()) return;

  WriteFile(path, DensestPlainDocument(kMiB));
  WriteEncryptedFile(encryptedPath, DensestPlainDocument(kMiB), kDocumentKey);
  const ChildCost plain = MeasureInChild([&] { return Opens(path); });
  const ChildCost plainEncrypted = MeasureInChild([&] { return Opens(encryptedPath); });
  ASSERT_TRUE(plain.passed);
  ASSERT_TRUE(plainEncrypted.passed);
  const size_t edge = LargestOpening(shape, path, 250000);
  ASSERT_GT(edge, 1u);
  for (size_t uses : {edge, edge + 1}) {
    SCOPED_TRACE(uses);
    const bool opens = uses == edge;
    WriteFile(path, shape.Document(uses));
    WriteEncryptedFile(encryptedPath, shape.Document(uses), kDocumentKey);
    const ChildCost cost = MeasureInChild([&] { return Opens(path) == opens; });
    const ChildCost encrypted = MeasureInChild([&] { return Opens(encryptedPath) == opens; });
    EXPECT_TRUE(cost.passed);
    EXPECT_TRUE(encrypted.passed);
    EXPECT_LE(cost.peakKib, 2 * plain.peakKib);
    EXPECT_LE(encrypted.peakKib, 2 * plainEncrypted.peakKib);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TavixExpansionBudgetEdge, ::testing::Range<size_t>(0, Shapes().size()));

// Ordinary documents with entities open and answer as their written-out twins, plain and
// encrypted, at no more than twice the twin's cost.
TEST(TavixExpansionBudget, OrdinaryDocumentsOpenAsTheirTwins) {
  const struct {
    const char* name;
    std::string subset;
    std::string use;
    std::string writtenOut;
    size_t uses;
    std::vector<std::string> queries;  // answered alike by the document and its twin
  } kCases[] = {
      {"a chain of small entities", "<!ENTITY c 'z'><!ENTITY b '&c;&c;'><!ENTITY a '&b;&b;'>", "<v>&a;</v>",
       "<v>zzzz</v>", 30000, {"/tavix/v[1]", "/tavix/v[30000]", "/tavix/v[30001]", "/tavix/v[30000]/text()[2]"}},
      {"a one-character entity", "<!ENTITY on '1'>", "<v>&on;</v>", "<v>1</v>", 90000,
       {"/tavix/v[1]", "/tavix/v[90000]", "/tavix/v[90001]"}},
      {"a small element", "<!ENTITY el '<e>1</e>'>", "<s>&el;</s>", "<s><e>1</e></s>", 30000,
       {"/tavix/s[1]/e", "/tavix/s[30000]/e", "/tavix/s[30000]/e[2]", "/tavix/s[30001]"}},
      {"a namespace that the DTD defaults", "<!ATTLIST v xmlns CDATA 'urn:example:config'>", "<v/>",
       "<v xmlns=\"urn:example:config\"/>", 30000,
       {"/tavix/*[30000][name() = 'v']", "/tavix/*[30001]", "/tavix/v"}},
      {"text in attribute values", "<!ENTITY t 'some text'>", "<v a=\"&t;\"/>", "<v a=\"some text\"/>", 30000,
       {"/tavix/v[30000][@a = 'some text']", "/tavix/v[30001]"}},
      {"nested text in attribute values and content", "<!ENTITY w 'word'><!ENTITY ws '&w; &w;'>",
       "<v a=\"&ws;\">&ws;</v>", "<v a=\"word word\">word word</v>", 20000,
       {"/tavix/v[20000][@a = 'word word'][. = 'word word']", "/tavix/v[20001]"}},
      {"markup with attributes in the content of elements", "<!ENTITY m \"<k n='1'>x</k><k n='2'/>\">",
       "<s>&m;</s>", "<s><k n=\"1\">x</k><k n=\"2\"/></s>", 100,
       {"/tavix/s[100]/k[1][@n = '1']", "/tavix/s[100]/k[2][@n = '2']", "/tavix/s[100]/k[3]", "/tavix/s[101]"}},
  };
  for (const auto& c : kCases) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (encrypted ? ", encrypted" : ", plain"));
      const std::string path = encrypted ? "/tmp/budget/ordinary.xenc" : "/tmp/budget/ordinary.xml";
      const std::string twinPath = encrypted ? "/tmp/budget/twin.xenc" : "/tmp/budget/twin.xml";
      WriteDocumentFile(path, DocumentOfSize(c.subset, Repeat(c.use, c.uses), 0), encrypted);
      WriteDocumentFile(twinPath, DocumentOfSize("", Repeat(c.writtenOut, c.uses), 0), encrypted);
      TavixXmlImplementation document(path.c_str(), kDocumentKey);
      TavixXmlImplementation twin(twinPath.c_str(), kDocumentKey);
      ASSERT_TRUE(twin.isOK());
      ASSERT_TRUE(document.isOK());
      for (const std::string& query : c.queries) {
        char expected[256] = {};
        char value[256] = {};
        EXPECT_EQ(twin.selectSingleNode(query.c_str(), expected, false),
                  document.selectSingleNode(query.c_str(), value, false))
            << query;
        EXPECT_STREQ(expected, value) << query;
      }
      if (CostIsMeasurable()) {
        const ChildCost cost = MeasureInChild([&] { return Opens(path); });
        const ChildCost twinCost = MeasureInChild([&] { return Opens(twinPath); });
        EXPECT_TRUE(cost.passed);
        EXPECT_LE(cost.peakKib, 2 * twinCost.peakKib);
      }
    }
  }
}

// A chain of entities each referring once to the next, the last a text of 1 MiB: libxml2 keeps a
// copy at every level, and each is charged. Whether the document opens (13 levels) or is stopped
// (20 levels, beyond libxml2's nesting), it costs at most twice the densest plain document.
TEST(TavixExpansionBudget, ChainOfCopiesIsChargedAtEveryLevel) {
  for (int levels : {13, 20}) {
    std::string chain = "<!ENTITY e0 '" + std::string(kMiB, 'x') + "'>";
    for (int level = 1; level <= levels; ++level) {
      chain += "<!ENTITY e" + std::to_string(level) + " '&e" + std::to_string(level - 1) + ";'>";
    }
    const std::string document = DocumentOfSize(chain, "&e" + std::to_string(levels) + ";", 0);
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::to_string(levels) + (encrypted ? " levels, encrypted" : " levels, plain"));
      const std::string path = encrypted ? "/tmp/budget/chain.xenc" : "/tmp/budget/chain.xml";
      WriteDocumentFile(path, DensestPlainDocument(document.size()), encrypted);
      const ChildCost plain = MeasureInChild([&] { return Opens(path); });
      ASSERT_TRUE(plain.passed);
      WriteDocumentFile(path, document, encrypted);
      const ChildCost cost = MeasureInChild([&] {
        TavixXmlImplementation chained(path.c_str(), kDocumentKey);
        char value[256] = {};
        // Open with the whole text, or not at all.
        return !chained.isOK() || chained.selectSingleNode("/tavix", value, false) == QUERY_ERROR;
      });
      EXPECT_TRUE(cost.passed);
      if (CostIsMeasurable()) {
        EXPECT_LE(cost.peakKib, 2 * plain.peakKib);
        EXPECT_LT(cost.seconds, 1.0);
      }
    }
  }
}

namespace {

const char kSchemaHead[] = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";

// A schema of the element tavix whose annotation holds `uses` elements, each with an attribute
// that uses one entity of `entityLength` characters.
std::string AmplifiedSchema(size_t entityLength, size_t uses) {
  return "<!DOCTYPE xs:schema [<!ENTITY e '" + std::string(entityLength, 'x') + "'>]>" + kSchemaHead +
         "<xs:element name=\"tavix\"><xs:annotation><xs:appinfo>" + Repeat("<p a=\"&e;\"/>", uses) +
         "</xs:appinfo></xs:annotation></xs:element></xs:schema>";
}

// A schema of the element tavix that includes /tmp/sch/c.xsd (see WriteIncludedFile) `count`
// times, each time under another spelling of its path (empty and "." steps), so that each
// include is a schema document of its own.
std::string SchemaIncludingOneFile(size_t count) {
  std::string includes;
  for (size_t i = 0; i < count; ++i) {
    includes += "<xs:include schemaLocation=\"/tmp/sch";
    for (size_t bit = 0; bit < 12; ++bit) includes += (i >> bit) & 1 ? "/." : "/";
    includes += "/c.xsd\"/>";
  }
  return kSchemaHead + includes + "<xs:element name=\"tavix\"/></xs:schema>";
}

// A 1.3 KB schema without components whose annotation uses one 1,000-character entity 15 times.
void WriteIncludedFile() {
  WriteFile("/tmp/sch/c.xsd", "<!DOCTYPE xs:schema [<!ENTITY e '" + std::string(1000, 'x') + "'>]>" + kSchemaHead +
                                  "<xs:annotation><xs:appinfo>" + Repeat("<p a=\"&e;\"/>", 15) +
                                  "</xs:appinfo></xs:annotation></xs:schema>");
}

// The ways a schema text reaches validation: as the plain or the encrypted schema itself, or
// included (by absolute path) by a small plain or encrypted schema.
struct SchemaForm {
  const char* name;
  bool encrypted;
  bool included;
};
const SchemaForm kSchemaForms[] = {
    {"plain", false, false},
    {"encrypted", true, false},
    {"included by a plain schema", false, true},
    {"included by an encrypted schema", true, true},
};

// Writes `schema` in `form` under /tmp/sch and returns the path to validate against.
std::string WriteSchema(const SchemaForm& form, const std::string& schema) {
  std::string text = schema;
  if (form.included) {
    WriteFile("/tmp/sch/included.xsd", schema);
    text = std::string(kSchemaHead) + "<xs:include schemaLocation=\"/tmp/sch/included.xsd\"/></xs:schema>";
  }
  const std::string path = form.encrypted ? "/tmp/sch/schema.xsde" : "/tmp/sch/schema.xsd";
  WriteDocumentFile(path, text, form.encrypted);
  return path;
}

}  // namespace

// Schema documents expand their entities within the documents' budget, all the documents of a
// validation together, and never load an external one: a schema beyond either does not parse and
// leaves the document as it was.
TEST(TavixExpansionBudget, SchemaEntitiesExpandWithinTheBudget) {
  WriteIncludedFile();
  WriteFile("/tmp/sch/marker.txt",
            "<xs:element xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" name=\"tavix\" type=\"xs:string\"/>");
  WriteFile("/tmp/sch/types.ent", "<!ENTITY t 'xs:string'>");
  const struct {
    const char* name;
    std::string schema;
    bool passes;
  } kCases[] = {
      {"small entity", std::string("<!DOCTYPE xs:schema [<!ENTITY t 'xs:string'>]>") + kSchemaHead +
                           "<xs:element name=\"tavix\" type=\"&t;\"/></xs:schema>",
       true},
      {"amplified", AmplifiedSchema(20000, 3000), false},
      {"a few includes of a file with entities", SchemaIncludingOneFile(3), true},
      {"nested text entities used many times in documentation",
       std::string("<!DOCTYPE xs:schema [<!ENTITY d 'documentation text &amp; more'><!ENTITY dd '&d; &d;'>]>") +
           kSchemaHead + "<xs:element name=\"tavix\" type=\"xs:string\"><xs:annotation><xs:documentation>" +
           Repeat("&dd;", 200) + "</xs:documentation></xs:annotation></xs:element></xs:schema>",
       true},
      {"external entity", std::string("<!DOCTYPE xs:schema [<!ENTITY x SYSTEM '/tmp/sch/marker.txt'>]>") +
                              kSchemaHead + "&x;</xs:schema>",
       false},
      {"external parameter entity",
       std::string("<!DOCTYPE xs:schema [<!ENTITY % p SYSTEM '/tmp/sch/types.ent'> %p;]>") + kSchemaHead +
           "<xs:element name=\"tavix\" type=\"&t;\"/></xs:schema>",
       false},
  };
  WriteFile("/tmp/sch/doc.xml", "<tavix>text</tavix>");
  TavixXmlImplementation text("/tmp/sch/doc.xml", nullptr);
  ASSERT_TRUE(text.isOK());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const SchemaForm& form : kSchemaForms) {
      SCOPED_TRACE(form.name);
      EXPECT_EQ(c.passes, text.validate(WriteSchema(form, c.schema).c_str()));
      EXPECT_TRUE(text.isOK());
    }
  }
}

// Schemas whose expansions pass the budget answer false at once, in every form: a 1 MiB schema
// whose attributes use one 32,000-character entity 85,000 times, and a 260 KB schema that
// includes a 1.3 KB file with entities 4,000 times, each include a document of its own.
TEST(TavixExpansionBudget, AmplifiedSchemaFailsAtOnce) {
  WriteIncludedFile();
  const struct {
    const char* name;
    std::string schema;
  } kCases[] = {
      {"one entity used many times", AmplifiedSchema(32000, 85000)},
      {"one file included many times", SchemaIncludingOneFile(4000)},
  };
  WriteFile("/tmp/sch/doc.xml", "<tavix/>");
  TavixXmlImplementation doc("/tmp/sch/doc.xml", nullptr);
  ASSERT_TRUE(doc.isOK());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const SchemaForm& form : kSchemaForms) {
      SCOPED_TRACE(form.name);
      const std::string path = WriteSchema(form, c.schema);
      const ChildCost cost = MeasureInChild([&] { return !doc.validate(path.c_str()) && doc.isOK(); });
      EXPECT_TRUE(cost.passed);
      if (CostIsMeasurable()) {
        EXPECT_LT(cost.seconds, 1.0);
        EXPECT_LT(cost.peakKib, 100 * 1024);
      }
    }
  }
}
