// The schema-file loader: files read as the parser asks for them, escaped NULs that name no
// file, and the host's own external-entity loaders on every other parse in the process.
#include "TavixSchemaLoader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TavixXmlImplementation.h"
#include "TestSupport.h"

using namespace tavix_test;

namespace {

const char kSchemaHead[] = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
const char kWordType[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:simpleType name=\"word\"><xs:restriction base=\"xs:string\"/></xs:simpleType></xs:schema>";

// A schema whose only include is `location`, for a <tavix> of type "word" from the include.
std::string IncludingSchema(const std::string& location) {
  return std::string(kSchemaHead) + "<xs:include schemaLocation=\"" + location +
         "\"/><xs:element name=\"tavix\" type=\"word\"/></xs:schema>";
}

std::string Replaced(std::string text, const std::string& location) {
  const std::string::size_type at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, location);
  return text;
}

// The text of the root element of `xml` parsed from memory with entity substitution, or "(none)".
std::string ParsedText(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return "(none)";
  xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(doc));
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "(none)";
  xmlFree(content);
  xmlFreeDoc(doc);
  return text;
}

// A document whose one external entity is `url`.
std::string EntityDocument(const std::string& url) {
  return "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + url + "\">]><r>&e;</r>";
}

xmlParserInputPtr InputOf(const char* text, xmlParserCtxtPtr ctxt) {
  xmlParserInputBufferPtr buffer =
      xmlParserInputBufferCreateMem(text, static_cast<int>(strlen(text)), XML_CHAR_ENCODING_NONE);
  if (buffer == nullptr) return nullptr;
  xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (input == nullptr) xmlFreeParserInputBuffer(buffer);
  return input;
}

// Set on the host's thread: a load that a host loader serves on any other thread counts as stray.
thread_local bool t_hostThread = false;
std::atomic<int> g_strayCalls{0};

// Validates on its own thread, `rounds` times in turn, a schema including a regular file (true),
// one including a FIFO and one including a location of another scheme that the host's loaders
// would serve (both false), counting the answers that differ.
struct Validator {
  explicit Validator(int rounds) : rounds(rounds) {}
  void Prepare() {
    MakeDirs("/tmp/v");
    WriteFile("/tmp/v/types.xsd", kWordType);
    ASSERT_EQ(0, mkfifo("/tmp/v/fifo.xsd", 0644));
    WriteFile("/tmp/v/good.xsd", IncludingSchema("types.xsd"));
    WriteFile("/tmp/v/fifo-including.xsd", IncludingSchema("fifo.xsd"));
    WriteFile("/tmp/v/host-including.xsd", IncludingSchema("host:types.xsd"));
    WriteFile("/tmp/v/doc.xml", "<tavix>x</tavix>");
  }
  void Run() {
    TavixXmlImplementation doc("/tmp/v/doc.xml", nullptr);
    const char* const kSchemas[] = {"/tmp/v/good.xsd", "/tmp/v/fifo-including.xsd", "/tmp/v/host-including.xsd"};
    for (int i = 0; i < rounds; ++i) {
      if (doc.validate(kSchemas[i % 3]) != (i % 3 == 0)) ++wrong;
      done.store(i + 1);
    }
  }
  const int rounds;
  std::atomic<int> done{0};
  int wrong = 0;
};

// The host's counting loaders of the two-thread test, each serving "host:entity" from memory with
// a text that names it. The first, installed before any validation, serves every "host:" location
// (for "host:types.xsd" a schema that the validations must never get). The second, installed
// while a validation may be running, hands every other location to the loader it replaced, as a
// loader must for libxml2's other users.
std::atomic<int> g_servedBy[3];
std::atomic<xmlExternalEntityLoader> g_replacedBySecond{nullptr};
template <int kLoader>
xmlParserInputPtr CountingLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (url != nullptr && strcmp(url, "host:entity") == 0) {
    if (!t_hostThread) ++g_strayCalls;
    ++g_servedBy[kLoader];
    return InputOf(kLoader == 1 ? "first" : "second", ctxt);
  }
  if (kLoader == 2) {
    xmlExternalEntityLoader replaced = g_replacedBySecond.load();
    return replaced != nullptr ? replaced(url, id, ctxt) : nullptr;
  }
  if (url == nullptr || strcmp(url, "host:types.xsd") != 0) return nullptr;
  if (!t_hostThread) ++g_strayCalls;
  return InputOf(kWordType, ctxt);
}

// The host loaders of the chain test: loader k serves "hk:" locations and hands every other one
// to the loader it replaced, recording its number in the thread's trace.
std::atomic<xmlExternalEntityLoader> g_replaced[4];
thread_local std::string t_trace;
template <int kLoader>
xmlParserInputPtr ChainedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  t_trace += static_cast<char>('0' + kLoader);
  const std::string own = "h" + std::to_string(kLoader) + ":";
  if (url != nullptr && strncmp(url, own.c_str(), own.size()) == 0) {
    if (!t_hostThread) ++g_strayCalls;
    return InputOf(own.c_str(), ctxt);
  }
  xmlExternalEntityLoader replaced = g_replaced[kLoader].load();
  return replaced != nullptr ? replaced(url, id, ctxt) : nullptr;
}

}  // namespace

TEST(TavixSchemaLoader, LargeSchemaFilesAreReadAsTheParserAsks) {
  // A schema file of 1.5 GiB that holds no data (a hole): only what the parser reads is read.
  const off_t kHugeSize = off_t{1536} * 1024 * 1024;
  const std::string head = std::string("<?xml version=\"1.0\"?>") + kSchemaHead + "<xs:element name=\"tavix\"/>";
  WriteFile("/tmp/big/huge.xsd", head);
  ASSERT_EQ(0, truncate("/tmp/big/huge.xsd", kHugeSize));
  WriteFile("/tmp/big/types.xsd", kWordType);
  const struct {
    const char* name;
    std::string schema;  // empty: the huge file is the schema itself
  } kCases[] = {
      {"the schema itself", ""},
      {"include", IncludingSchema("huge.xsd")},
      {"include after a regular one",
       std::string(kSchemaHead) +
           "<xs:include schemaLocation=\"types.xsd\"/><xs:include schemaLocation=\"huge.xsd\"/>"
           "<xs:element name=\"tavix\" type=\"word\"/></xs:schema>"},
      {"import", std::string(kSchemaHead) + "<xs:import namespace=\"urn:other\" schemaLocation=\"huge.xsd\"/>"
                                             "<xs:element name=\"tavix\"/></xs:schema>"},
      {"redefine", std::string(kSchemaHead) + "<xs:redefine schemaLocation=\"huge.xsd\"/>"
                                               "<xs:element name=\"tavix\"/></xs:schema>"},
  };
  WriteFile("/tmp/big/doc.xml", "<tavix>x</tavix>");
  TavixXmlImplementation opened("/tmp/big/doc.xml", nullptr);
  ASSERT_TRUE(opened.isOK());
  ASSERT_EQ(0, chdir("/tmp/big"));  // a decrypted schema's relative locations start here
  for (const auto& c : kCases) {
    for (const bool encrypted : {false, true}) {
      if (c.schema.empty() && encrypted) continue;
      SCOPED_TRACE(std::string(c.name) + (encrypted ? " (decrypted)" : ""));
      std::string path = "/tmp/big/huge.xsd";
      if (!c.schema.empty()) {
        path = encrypted ? "/tmp/big/main.xsde" : "/tmp/big/main.xsd";
        WriteDocumentFile(path, c.schema, encrypted);
      }
      const ChildCost cost = MeasureInChild([&] {
        const int descriptors = OpenDescriptors();
        // Nothing is left open, and the state of a document whose schema cannot be used stays.
        return !opened.validate(path.c_str()) && opened.isOK() && OpenDescriptors() == descriptors;
      });
      EXPECT_TRUE(cost.passed);
      if (CostIsMeasurable()) {
        EXPECT_LT(cost.seconds, 1.0);
        EXPECT_LT(cost.peakKib, 50 * 1024);
      }
    }
  }
}

// A location whose unescaping holds a NUL, or that names another host, names no local file.
TEST(TavixSchemaLoader, LocationsNamingNoLocalFileFailAsMissing) {
  MakeDirs("/tmp/nul/sub");
  WriteFile("/tmp/nul/r.xsd", kWordType);
  WriteFile("/tmp/nul/o.xsd",
            "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:other\">"
            "<xs:element name=\"code\" type=\"xs:int\"/></xs:schema>");
  const std::string typedTavix = "<xs:element name=\"tavix\" type=\"word\"/></xs:schema>";
  // A location that names no file makes the schema fail, whether included or imported.
  const std::string laxTavix =
      "<xs:element name=\"tavix\"><xs:complexType><xs:sequence>"
      "<xs:any namespace=\"urn:other\" processContents=\"lax\"/>"
      "</xs:sequence></xs:complexType></xs:element></xs:schema>";
  const std::string otherDoc = "<tavix><o:code xmlns:o=\"urn:other\">5</o:code></tavix>";
  const struct {
    const char* name;
    std::string schema;  // "{}" stands for the location
    std::string included;  // when not empty, the schema includes mid.xsd, which is this
    std::string document;
    const char* noFile;
    const char* present;
    const char* missing;
  } kCases[] = {
      {"include", std::string(kSchemaHead) + "<xs:include schemaLocation=\"{}\"/>" + typedTavix, "",
       "<tavix>x</tavix>", "r.xsd%00junk", "r.xsd", "none.xsd"},
      {"include written with a character reference",
       std::string(kSchemaHead) + "<xs:include schemaLocation=\"{}\"/>" + typedTavix, "", "<tavix>x</tavix>",
       "r.xsd&#37;00junk", "r.xsd", "none.xsd"},
      {"include by absolute path", std::string(kSchemaHead) + "<xs:include schemaLocation=\"{}\"/>" + typedTavix,
       "", "<tavix>x</tavix>", "/tmp/nul/r.xsd%00junk", "/tmp/nul/r.xsd", "/tmp/nul/none.xsd"},
      {"include by file URL", std::string(kSchemaHead) + "<xs:include schemaLocation=\"{}\"/>" + typedTavix, "",
       "<tavix>x</tavix>", "file:///tmp/nul/r.xsd%00junk", "file:///tmp/nul/r.xsd", "file:///tmp/nul/none.xsd"},
      {"include by file URL of another host",
       std::string(kSchemaHead) + "<xs:include schemaLocation=\"{}\"/>" + typedTavix, "", "<tavix>x</tavix>",
       "file://tmp/nul/r.xsd", "file:///tmp/nul/r.xsd", "file:///tmp/nul/none.xsd"},
      {"include below an xml:base",
       std::string(kSchemaHead) + "<xs:include xml:base=\"{}\" schemaLocation=\"r.xsd\"/>" + typedTavix, "",
       "<tavix>x</tavix>", "sub%00x/", "sub/../", "none/"},
      {"redefine", std::string(kSchemaHead) + "<xs:redefine schemaLocation=\"{}\"/>" + typedTavix, "",
       "<tavix>x</tavix>", "r.xsd%00junk", "r.xsd", "none.xsd"},
      {"import",
       "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
       "<xs:import namespace=\"urn:other\" schemaLocation=\"{}\"/>" +
           laxTavix,
       "", otherDoc, "o.xsd%00junk", "o.xsd", "none.xsd"},
      {"include in an included schema",
       std::string(kSchemaHead) + "<xs:include schemaLocation=\"mid.xsd\"/>" + typedTavix,
       std::string(kSchemaHead) + "<xs:include schemaLocation=\"{}\"/></xs:schema>", "<tavix>x</tavix>",
       "r.xsd%00junk", "r.xsd", "none.xsd"},
  };
  ASSERT_EQ(0, chdir("/tmp/nul"));  // a decrypted schema's relative locations start here
  for (const auto& c : kCases) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (encrypted ? " (decrypted)" : ""));
      WriteFile("/tmp/nul/doc.xml", c.document);
      TavixXmlImplementation doc("/tmp/nul/doc.xml", nullptr);
      ASSERT_TRUE(doc.isOK());
      auto answer = [&](const char* location) {
        const std::string schema = c.included.empty() ? Replaced(c.schema, location) : c.schema;
        if (!c.included.empty()) WriteFile("/tmp/nul/mid.xsd", Replaced(c.included, location));
        const char* path = encrypted ? "/tmp/nul/main.xsde" : "/tmp/nul/main.xsd";
        WriteDocumentFile(path, schema, encrypted);
        return doc.validate(path);
      };
      const bool missingAnswer = answer(c.missing);
      ASSERT_NE(missingAnswer, answer(c.present));  // the fixture tells the two apart
      EXPECT_EQ(missingAnswer, answer(c.noFile));
    }
  }
}

TEST(TavixSchemaLoader, HostParsesOnOtherThreadsReachTheHostLoader) {
  xmlInitParser();
  Validator validator(300);
  validator.Prepare();
  // The host's thread: parses documents whose external entity its own loader serves, and
  // installs a second loader of its own halfway through the validations.
  t_hostThread = true;
  xmlSetExternalEntityLoader(CountingLoader<1>);
  std::thread validating([&] { validator.Run(); });
  int parses = 0, misserved = 0;
  bool second = false;
  while (validator.done.load() < validator.rounds || parses < 300) {
    if (!second && validator.done.load() >= validator.rounds / 2) {
      g_replacedBySecond.store(xmlGetExternalEntityLoader());
      xmlSetExternalEntityLoader(CountingLoader<2>);
      second = true;
    }
    if (ParsedText(EntityDocument("host:entity")) != (second ? "second" : "first")) ++misserved;
    ++parses;
  }
  validating.join();
  EXPECT_TRUE(second);
  EXPECT_EQ(0, validator.wrong);  // the library's rule served each validation
  EXPECT_EQ(0, misserved);
  EXPECT_EQ(parses, g_servedBy[1].load() + g_servedBy[2].load());
  EXPECT_EQ(0, g_strayCalls.load());
  // After the last validation, the loader that the host installed last serves the host.
  EXPECT_EQ("second", ParsedText(EntityDocument("host:entity")));
}

TEST(TavixSchemaLoader, HostLoaderChainsRunAsWithoutTheLibrary) {
  xmlInitParser();
  Validator validator(300);
  validator.Prepare();
  std::thread validating([&] { validator.Run(); });

  // The host's thread installs three loaders, each over the one before, while the validations
  // run; a location of loader k passes the newer ones first, newest first, and one of none
  // passes them all before it reaches libxml2's own loader.
  t_hostThread = true;
  const xmlExternalEntityLoader kLoaders[] = {nullptr, ChainedLoader<1>, ChainedLoader<2>, ChainedLoader<3>};
  int installed = 0, checks = 0, wrong = 0;
  auto checkAll = [&] {
    for (int k = 1; k <= installed + 1; ++k) {
      const bool known = k <= installed;
      const std::string url = known ? "h" + std::to_string(k) + ":x" : "none:x";
      std::string expectedTrace;
      for (int n = installed; n >= (known ? k : 1); --n) expectedTrace += static_cast<char>('0' + n);
      t_trace.clear();
      const std::string text = ParsedText(EntityDocument(url));
      const bool served =
          known ? text == "h" + std::to_string(k) + ":" : text != "h1:" && text != "h2:" && text != "h3:";
      if (!served || t_trace != expectedTrace) {
        ++wrong;
        ADD_FAILURE() << url << " with " << installed << " loaders: trace " << t_trace << ", text " << text;
      }
      ++checks;
    }
  };
  // A host thread kept off the processor while the validations end still installs all three.
  while (installed < 3 || validator.done.load() < validator.rounds || checks < 300) {
    if (installed < 3 && validator.done.load() >= validator.rounds * installed / 3) {
      ++installed;
      g_replaced[installed].store(xmlGetExternalEntityLoader());
      xmlSetExternalEntityLoader(kLoaders[installed]);
    }
    checkAll();
    if (wrong > 5) break;
  }
  validating.join();
  EXPECT_EQ(3, installed);
  EXPECT_EQ(0, validator.wrong);
  EXPECT_EQ(0, g_strayCalls.load());
  checkAll();
  EXPECT_EQ(0, wrong);
}

namespace {

// A host loader that serves "put-back:" locations and hands every other one to the loader it
// replaced; installing it again is a no-op while it is installed, as a careful host writes it.
std::atomic<xmlExternalEntityLoader> g_replacedByPutBack{nullptr};
std::atomic<int> g_putBackCalls{0};
xmlParserInputPtr PutBackLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (++g_putBackCalls > 1000) return nullptr;  // a loop, cut short for the test's sake
  if (url != nullptr && strncmp(url, "put-back:", 9) == 0) return InputOf("put back", ctxt);
  xmlExternalEntityLoader replaced = g_replacedByPutBack.load();
  return replaced != nullptr ? replaced(url, id, ctxt) : nullptr;
}
void PutBackLoaderUnlessInstalled() {
  if (xmlGetExternalEntityLoader() == PutBackLoader) return;
  g_replacedByPutBack.store(xmlGetExternalEntityLoader());
  xmlSetExternalEntityLoader(PutBackLoader);
}

// A host loader that serves every "host:" location itself, and hands on nothing.
xmlParserInputPtr EagerLoader(const char* url, const char*, xmlParserCtxtPtr ctxt) {
  if (url == nullptr || strncmp(url, "host:", 5) != 0) return nullptr;
  return InputOf(strcmp(url, "host:types.xsd") == 0 ? kWordType : "eager", ctxt);
}

}  // namespace

// A host loader put back after a validation keeps the library's install below it as the loader it
// replaced: a load that it hands on comes back to it once, then fails, as one that no loader
// serves, instead of running round the loop until the stack is gone.
TEST(TavixSchemaLoader, HostLoaderPutBackOverTheLibraryRunsNoLoop) {
  xmlInitParser();
  Validator validator(6);
  validator.Prepare();
  PutBackLoaderUnlessInstalled();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    validator.Run();
    PutBackLoaderUnlessInstalled();
    g_putBackCalls = 0;
    EXPECT_EQ("put back", ParsedText(EntityDocument("put-back:x")));
    g_putBackCalls = 0;
    EXPECT_EQ("", ParsedText(EntityDocument("none:x")));  // unloaded: the entity is empty
    EXPECT_LE(g_putBackCalls.load(), 3);
  }
  EXPECT_EQ(0, validator.wrong);
}

// A host that installs its own loader before each of its parses, many times over, between
// validations: each validation is still served by the library's rule alone.
TEST(TavixSchemaLoader, HostLoaderInstalledBeforeEachParseLeavesTheRuleToValidations) {
  xmlInitParser();
  Validator validator(3);
  validator.Prepare();
  for (int round = 0; round < 100; ++round) {
    xmlSetExternalEntityLoader(EagerLoader);
    ASSERT_EQ("eager", ParsedText(EntityDocument("host:x"))) << round;
    validator.Run();
    ASSERT_EQ(0, validator.wrong) << round;
  }
}

namespace {

template <int kLoader>
xmlParserInputPtr DistinctEagerLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  return EagerLoader(url, id, ctxt);
}
template <int... kLoaders>
std::vector<xmlExternalEntityLoader> DistinctEagerLoaders(std::integer_sequence<int, kLoaders...>) {
  return {DistinctEagerLoader<kLoaders>...};
}

}  // namespace

// Past the 64 distinct host loaders that the rule can be installed over, a validation answers
// false rather than run with a host loader in front of the rule.
TEST(TavixSchemaLoader, ValidationsFailOnceTheRuleCannotBeInstalled) {
  xmlInitParser();
  Validator validator(0);
  validator.Prepare();
  TavixXmlImplementation doc("/tmp/v/doc.xml", nullptr);
  ASSERT_TRUE(doc.isOK());
  const std::vector<xmlExternalEntityLoader> loaders = DistinctEagerLoaders(std::make_integer_sequence<int, 70>());
  for (size_t i = 0; i < loaders.size(); ++i) {
    SCOPED_TRACE(i);
    xmlSetExternalEntityLoader(loaders[i]);
    EXPECT_EQ(i < 64, doc.validate("/tmp/v/good.xsd"));
    EXPECT_FALSE(doc.validate("/tmp/v/host-including.xsd"));
  }
}
