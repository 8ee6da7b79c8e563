// Opening plain and encrypted documents, the reduced and full XPath queries, the value getters
// and schema validation.
#include "TavixXmlImplementation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpathInternals.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TavixXPathContext.h"
#include "TestSupport.h"

using namespace tavix_test;

namespace {

std::unique_ptr<TavixXmlImplementation> OpenPlain(const std::string& path, const std::string& content) {
  WriteFile(path, content);
  return std::make_unique<TavixXmlImplementation>(path.c_str(), nullptr);
}

std::unique_ptr<TavixXmlImplementation> OpenEncrypted(const std::string& path, const std::string& content,
                                                      const char* key = kDocumentKey) {
  WriteEncryptedFile(path, content, key);
  return std::make_unique<TavixXmlImplementation>(path.c_str(), key);
}

const char kValues[] =
    "<tavix>"
    "<a>x</a>"
    "<b><c>deep</c></b>"
    "<num>123456789</num><ten>1234567890</ten><empty/><mixed>12abc</mixed><spaced>\n7    </spaced>"
    "<f>1.5</f><word>abc</word>"
    "<list><item name=\"apple\"/><item name=\"banana\"/></list>"
    "</tavix>";

// Accepts <tavix> with any content; kRejectingSchema wants another root.
const char kAcceptingSchema[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"tavix\"><xs:complexType><xs:sequence>"
    "<xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>";
const char kRejectingSchema[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"client\" type=\"xs:string\"/></xs:schema>";

}  // namespace

TEST(TavixXmlImplementation, ExtensionChoosesHowTheFileOpens) {
  ASSERT_EQ(0, chdir("/tmp"));
  const char kPlain[] = "<tavix><a>1</a></tavix>";
  const struct {
    const char* path;
    bool opens;
  } kCases[] = {
      {"/tmp/ext/doc.xml", true},      {"/tmp/ext/doc.XML", false},    {"/tmp/ext/doc.xml.bak", false}, {".xml", false},
      {"/tmp/ext/noextension", false}, {"/tmp/ext/dir.d/file", false}, {"/tmp/ext/doc.xmlx", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    WriteFile(c.path, kPlain);
    for (const char* key : {static_cast<const char*>(nullptr), "INVALID", kDocumentKey}) {
      TavixXmlImplementation doc(c.path, key);
      EXPECT_EQ(c.opens, doc.isOK());
    }
  }
  TavixXmlImplementation noName(nullptr, kDocumentKey);
  EXPECT_FALSE(noName.isOK());
  TavixXmlImplementation missing("/tmp/ext/missing.xml", nullptr);
  EXPECT_FALSE(missing.isOK());

  // A name longer than 255 characters is not cut to the name of another file.
  const std::string cut = "/tmp/" + std::string(200, 'd') + "/" + std::string(45, 'n') + ".xml";
  ASSERT_EQ(255u, cut.size());
  WriteFile(cut, kPlain);
  EXPECT_TRUE(TavixXmlImplementation(cut.c_str(), nullptr).isOK());
  EXPECT_FALSE(TavixXmlImplementation((cut + ".xml").c_str(), nullptr).isOK());
}

TEST(TavixXmlImplementation, EncryptedDocumentNeedsASixteenCharacterKey) {
  const std::string key15(kDocumentKey, 15);
  const std::string key17 = std::string(kDocumentKey) + "x";
  const struct {
    const char* name;
    const char* fileKey;
    const char* givenKey;
    bool opens;
  } kCases[] = {
      {"16 characters", kDocumentKey, kDocumentKey, true},
      {"customer key", kCustomerKey, kCustomerKey, true},
      {"longer key uses its first 16", kDocumentKey, key17.c_str(), true},
      {"15 characters", key15.c_str(), key15.c_str(), false},
      {"no key", kDocumentKey, nullptr, false},
      {"INVALID", "INVALID", "INVALID", false},
      {"wrong key", kDocumentKey, kCustomerKey, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteEncryptedFile("/system/etc/tavix/NimbuslaneConfig.xenc", "<tavix><a>v</a></tavix>", c.fileKey);
    TavixXmlImplementation doc("/system/etc/tavix/NimbuslaneConfig.xenc", c.givenKey);
    EXPECT_EQ(c.opens, doc.isOK());
  }
}

TEST(TavixXmlImplementation, DecryptedTextIsParsedOnlyWithAKnownWord) {
  const struct {
    std::string text;
    bool opens;
  } kCases[] = {
      {"<tavix><a>1</a></tavix>", true},
      {"<client><a>1</a></client>", true},
      {"<root><BatteryLevelThreshold>3</BatteryLevelThreshold></root>", true},
      {"<root><!-- client --><a>1</a></root>", true},
      {"<root a=\"tavix\"/>", true},
      {"<root><threshold>3</threshold></root>", false},
      {"<Tavix><Client/></Tavix>", false},
      {std::string("<tavix><a>1</a></tavix>\0<garbage", 32), true},
      {std::string("<root/>\0client", 14), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto doc = OpenEncrypted("/tmp/word.xenc", c.text);
    EXPECT_EQ(c.opens, doc->isOK());
  }
  // Parsed only up to the NUL: the document before it answers.
  auto doc = OpenEncrypted("/tmp/nul.xenc", std::string("<tavix><a>1</a></tavix>\0<b>2</b>", 32));
  EXPECT_EQ(1, doc->getIntValueFromXml("a", 10, -5));
}

TEST(TavixXmlImplementation, MalformedDecryptedTextWritesNothing) {
  testing::internal::CaptureStderr();
  auto encrypted = OpenEncrypted("/tmp/broken.xenc", "<tavix><customer_key>SecretKey</tavix>");
  const std::string encryptedOutput = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(encrypted->isOK());
  EXPECT_EQ("", encryptedOutput);
}

TEST(TavixXmlImplementation, QueriesStartAtTheRootElement) {
  auto doc = OpenPlain("/tmp/q.xml", kValues);
  ASSERT_TRUE(doc->isOK());
  const struct {
    const char* query;
    QueryResult result;
    const char* text;
  } kCases[] = {
      {"a", QUERY_SUCCESS, "x"},
      {"b/c", QUERY_SUCCESS, "deep"},
      {"b", QUERY_SUCCESS, "deep"},
      {"/tavix/a", QUERY_SUCCESS, "x"},
      {"list/item/@name", QUERY_SUCCESS, "apple"},
      {"list/item[contains(@name,'nan')]/@name", QUERY_SUCCESS, "banana"},
      {"*[name()='a']", QUERY_SUCCESS, "x"},
      {"/a", NODE_NOT_FOUND, ""},
      {"tavix/a", NODE_NOT_FOUND, ""},
      {"missing", NODE_NOT_FOUND, ""},
      {"1+1", NODE_NOT_FOUND, ""},
      {"1=1", NODE_NOT_FOUND, ""},
      {"'text'", NODE_NOT_FOUND, ""},
      {"count(a)", QUERY_ERROR, ""},
      {"list/item[starts-with(@name,'a')]", QUERY_ERROR, ""},
      {"list/item[not(@id)]", QUERY_ERROR, ""},
      {"a[", QUERY_ERROR, ""},
      {nullptr, QUERY_ERROR, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query ? c.query : "(null)");
    char value[256] = {};
    EXPECT_EQ(c.result, doc->selectSingleNode(c.query, value, false));
    EXPECT_STREQ(c.text, value);
    EXPECT_EQ(c.result == QUERY_SUCCESS, doc->isNodeValid(c.query));
  }
  // An existence test leaves the buffer alone.
  char value[256] = {};
  EXPECT_EQ(QUERY_SUCCESS, doc->selectSingleNode("a", value, true));
  EXPECT_STREQ("", value);
}

TEST(TavixXmlImplementation, TextLongerThan255CharactersFails) {
  const std::string t255(255, 'k');
  auto doc = OpenPlain("/tmp/long.xml",
                       "<tavix><ok>" + t255 + "</ok><long>" + t255 + "L</long><attr v=\"" + t255 + "L\"/></tavix>");
  char value[256] = {};
  EXPECT_EQ(QUERY_SUCCESS, doc->selectSingleNode("ok", value, false));
  EXPECT_EQ(t255, std::string(value, 255));

  const char* kTooLong[] = {"long", "attr/@v"};
  for (const char* query : kTooLong) {
    SCOPED_TRACE(query);
    char untouched[256] = {};
    EXPECT_EQ(QUERY_ERROR, doc->selectSingleNode(query, untouched, false));
    EXPECT_EQ(std::string(256, '\0'), std::string(untouched, 256));
    char text[256] = {};
    EXPECT_FALSE(doc->getStringValueFromXml(query, text));
    EXPECT_EQ(-3, doc->getIntValueFromXml(query, 1000, -3));
  }
}

TEST(TavixXmlImplementation, IntegerValuesHonourTheLengthLimit) {
  auto doc = OpenPlain("/tmp/int.xml", kValues);
  const struct {
    const char* query;
    int expected;
  } kCases[] = {
      {"num", 123456789}, {"ten", -1}, {"empty", 0}, {"mixed", 12}, {"spaced", 7}, {"missing", -1}, {"count(a)", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.expected, doc->getIntValueFromXml(c.query, 10, -1));
  }
  EXPECT_EQ(-1, doc->getIntValueFromXml("spaced", 6, -1));  // white space counts toward the length
}

TEST(TavixXmlImplementation, FloatAndStringValues) {
  auto doc = OpenPlain("/tmp/fs.xml", kValues);
  EXPECT_FLOAT_EQ(1.5f, doc->getFloatValueFromXml("f"));
  EXPECT_FLOAT_EQ(0.0f, doc->getFloatValueFromXml("empty"));
  EXPECT_FLOAT_EQ(0.0f, doc->getFloatValueFromXml("word"));
  EXPECT_FLOAT_EQ(-1.0f, doc->getFloatValueFromXml("missing"));

  char value[256];
  memset(value, 'Z', sizeof(value));
  EXPECT_TRUE(doc->getStringValueFromXml("word", value));
  EXPECT_STREQ("abc", value);
  EXPECT_FALSE(doc->getStringValueFromXml("empty", value));
  EXPECT_STREQ("", value);
  memset(value, 'Z', sizeof(value));
  EXPECT_FALSE(doc->getStringValueFromXml("missing", value));
  EXPECT_EQ('\0', value[0]);
}

TEST(TavixXmlImplementation, UnopenedDocumentAnswersAsMissing) {
  TavixXmlImplementation doc("/tmp/none.xml", nullptr);
  char value[256] = {};
  EXPECT_EQ(QUERY_ERROR, doc.selectSingleNode("a", value, false));
  EXPECT_FALSE(doc.isNodeValid("a"));
  EXPECT_EQ(4, doc.getIntValueFromXml("a", 10, 4));
  EXPECT_FLOAT_EQ(-1.0f, doc.getFloatValueFromXml("a"));
  EXPECT_FALSE(doc.getStringValueFromXml("a", value));
  std::vector<std::string> list = {"old"};
  EXPECT_EQ(QUERY_ERROR, doc.selectListOfStringsByAttrName("item", "name", list));
  EXPECT_EQ(std::vector<std::string>{"old"}, list);
  WriteFile("/tmp/accept.xsd", kAcceptingSchema);
  EXPECT_FALSE(doc.validate("/tmp/accept.xsd"));
  EXPECT_FALSE(doc.isOK());
}

TEST(TavixXmlImplementation, AttributeListTakesOnlyFirstAttributes) {
  auto doc = OpenPlain("/tmp/attr.xml",
                       "<tavix><list>"
                       "<item name=\"a\"/><item id=\"x\" name=\"b\"/><item name=\"c\"/>"
                       "</list><other><item id=\"1\"/><item/>text</other></tavix>");
  const struct {
    const char* query;
    QueryResult result;
    std::vector<std::string> values;
  } kCases[] = {
      {"list/item", QUERY_SUCCESS, {"a", "c"}},
      {"/tavix/list/*", QUERY_SUCCESS, {"a", "c"}},
      {"list/item[starts-with(@name,'c')]", QUERY_SUCCESS, {"c"}},
      {"list/item[count(@*)=1]", QUERY_SUCCESS, {"a", "c"}},
      {"other/item", QUERY_ERROR, {}},
      {"other/node()", QUERY_ERROR, {}},
      {"list/item/@name", QUERY_ERROR, {}},
      {"missing", QUERY_ERROR, {"old"}},
      {"count(list/item)", QUERY_ERROR, {"old"}},
      {"list[", QUERY_ERROR, {"old"}},
      {nullptr, QUERY_ERROR, {"old"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query ? c.query : "(null)");
    std::vector<std::string> list = {"old"};
    EXPECT_EQ(c.result, doc->selectListOfStringsByAttrName(c.query, "name", list));
    EXPECT_EQ(c.values, list);
  }
}

TEST(TavixXmlImplementation, ValidationGatesTheValueQueries) {
  WriteFile("/tmp/schemas/accept.xsd", kAcceptingSchema);
  WriteFile("/tmp/schemas/reject.xsd", kRejectingSchema);
  WriteFile("/tmp/schemas/broken.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element");
  auto doc = OpenPlain("/tmp/v.xml", kValues);
  ASSERT_TRUE(doc->isOK());

  EXPECT_TRUE(doc->validate("/tmp/schemas/accept.xsd"));
  EXPECT_TRUE(doc->isOK());

  EXPECT_FALSE(doc->validate("/tmp/schemas/reject.xsd"));
  EXPECT_FALSE(doc->isOK());
  EXPECT_EQ(-8, doc->getIntValueFromXml("num", 10, -8));
  EXPECT_FALSE(doc->isNodeValid("a"));
  char value[256] = {};
  EXPECT_FALSE(doc->getStringValueFromXml("word", value));
  std::vector<std::string> list;
  EXPECT_EQ(QUERY_SUCCESS, doc->selectListOfStringsByAttrName("list/item", "name", list));
  EXPECT_EQ((std::vector<std::string>{"apple", "banana"}), list);

  // Schemas that cannot be used leave the state as it was.
  EXPECT_FALSE(doc->validate("/tmp/schemas/missing.xsd"));
  EXPECT_FALSE(doc->validate("/tmp/schemas/broken.xsd"));
  EXPECT_FALSE(doc->validate(nullptr));
  EXPECT_FALSE(doc->isOK());

  EXPECT_TRUE(doc->validate("/tmp/schemas/accept.xsd"));
  EXPECT_EQ(123456789, doc->getIntValueFromXml("num", 10, -8));
  EXPECT_FALSE(doc->validate("/tmp/schemas/missing.xsd"));
  EXPECT_FALSE(doc->validate("/tmp/schemas/broken.xsd"));
  EXPECT_TRUE(doc->isOK());
}

TEST(TavixXmlImplementation, EncryptedSchemas) {
  const struct {
    const char* name;
    const char* path;
    const char* content;
    const char* key;  // null: a plain file
    bool passes;
    bool openAfterwards;
  } kCases[] = {
      {"encrypted accepting", "/tmp/s/schemaCommon.xsde", kAcceptingSchema, kDocumentKey, true, true},
      {"encrypted rejecting", "/tmp/s/schemaCommon.xsde", kRejectingSchema, kDocumentKey, false, false},
      {"customer key is not used", "/tmp/s/schemaCommon.xsde", kAcceptingSchema, kCustomerKey, false, true},
      {"plain text named encrypted", "/tmp/s/schemaCommon.xsde", kAcceptingSchema, nullptr, false, true},
      {".xsde in a directory, encrypted", "/tmp/d.xsde/schemaCommon.xsd", kAcceptingSchema, kDocumentKey, true, true},
      {".xsde in a directory, plain", "/tmp/d.xsde/schemaCommon.xsd", kAcceptingSchema, nullptr, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.key) {
      WriteEncryptedFile(c.path, c.content, c.key);
    } else {
      WriteFile(c.path, c.content);
    }
    auto doc = OpenEncrypted("/tmp/s/doc.xenc", kValues, kCustomerKey);
    ASSERT_TRUE(doc->isOK());
    EXPECT_EQ(c.passes, doc->validate(c.path));
    EXPECT_EQ(c.openAfterwards, doc->isOK());
  }
}

TEST(TavixXmlImplementation, DecryptedSchemaTextWritesNothing) {
  WriteEncryptedFile("/tmp/bad.xsde", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><secret", kDocumentKey);
  auto doc = OpenPlain("/tmp/doc.xml", kValues);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(doc->validate("/tmp/bad.xsde"));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(doc->isOK());

  // Plain documents keep libxml2's messages afterwards.
  testing::internal::CaptureStderr();
  auto broken = OpenPlain("/tmp/broken.xml", "<tavix><a></tavix>");
  EXPECT_NE("", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(broken->isOK());
}

TEST(TavixXmlImplementation, SchemaImportsFetchNothingOverTheNetwork) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  if (server < 0) GTEST_SKIP() << "no sockets in this environment";
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(server, 4) != 0 ||
      getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(server);
    GTEST_SKIP() << "no loopback network in this environment";
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/other.xsd";
  WriteFile("/tmp/net.xsd",
            "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
            "<xs:import namespace=\"urn:other\" schemaLocation=\"" +
                url + "\"/><xs:include schemaLocation=\"" + url +
                "\"/>"
                "<xs:element name=\"tavix\"/></xs:schema>");
  auto doc = OpenPlain("/tmp/net.xml", "<tavix/>");
  alarm(30);  // a fetch would wait for an answer that never comes
  doc->validate("/tmp/net.xsd");
  alarm(0);
  fcntl(server, F_SETFL, O_NONBLOCK);
  int client = accept(server, nullptr, nullptr);
  EXPECT_LT(client, 0) << "the schema parser connected to " << url;
  if (client >= 0) close(client);
  close(server);
}

TEST(TavixXmlImplementation, ReducedContextHoldsOnlyContainsAndName) {
  xmlDocPtr doc = xmlReadMemory("<tavix/>", 8, nullptr, nullptr, 0);
  ASSERT_NE(nullptr, doc);
  xmlXPathContextPtr ctxt = xmlXPathNewContext_tavix(doc);
  ASSERT_NE(nullptr, ctxt);
  EXPECT_NE(nullptr, xmlXPathFunctionLookup(ctxt, BAD_CAST "contains"));
  EXPECT_NE(nullptr, xmlXPathFunctionLookup(ctxt, BAD_CAST "name"));
  EXPECT_EQ(nullptr, xmlXPathFunctionLookup(ctxt, BAD_CAST "count"));
  EXPECT_EQ(doc, ctxt->doc);
  EXPECT_EQ(nullptr, ctxt->node);
  // Registered namespaces and variables are freed with the context (the leak checker sees it).
  xmlXPathRegisterNs(ctxt, BAD_CAST "p", BAD_CAST "urn:p");
  xmlXPathRegisterVariable(ctxt, BAD_CAST "v", xmlXPathNewString(BAD_CAST "value"));
  xmlXPathFreeContext_tavix(ctxt);
  xmlXPathFreeContext_tavix(nullptr);

  // A cleared table gets the same two functions again.
  xmlXPathContextPtr full = xmlXPathNewContext(doc);
  ASSERT_NE(nullptr, full);
  xmlXPathFunction name = xmlXPathFunctionLookup(full, BAD_CAST "name");
  xmlXPathRegisteredFuncsCleanup(full);
  xmlXPathRegisterAllFunctions_tavix(full);
  EXPECT_EQ(name, xmlXPathFunctionLookup(full, BAD_CAST "name"));
  EXPECT_NE(nullptr, xmlXPathFunctionLookup(full, BAD_CAST "contains"));
  EXPECT_EQ(nullptr, xmlXPathFunctionLookup(full, BAD_CAST "not"));
  xmlXPathFreeContext_tavix(full);
  xmlFreeDoc(doc);
}

TEST(TavixXmlImplementation, FifoInPlaceOfADocumentOrSchemaDoesNotBlock) {
  ASSERT_EQ(0, mkfifo("/tmp/doc.xml", 0644));
  ASSERT_EQ(0, mkfifo("/tmp/schema.xsd", 0644));
  WriteFile("/tmp/real.xml", "<tavix><a>1</a></tavix>");
  alarm(20);  // opening a FIFO for reading blocks until a writer comes
  TavixXmlImplementation fifoDocument("/tmp/doc.xml", nullptr);
  EXPECT_FALSE(fifoDocument.isOK());
  TavixXmlImplementation document("/tmp/real.xml", nullptr);
  ASSERT_TRUE(document.isOK());
  EXPECT_FALSE(document.validate("/tmp/schema.xsd"));
  EXPECT_TRUE(document.isOK());
  alarm(0);
}

TEST(TavixXmlImplementation, SchemaIncludingAFifoFailsAtOnce) {
  MakeDirs("/tmp/inc");
  ASSERT_EQ(0, mkfifo("/tmp/inc/fifo.xsd", 0644));
  ASSERT_EQ(0, mkdir("/tmp/inc/dir.xsd", 0755));
  WriteFile("/tmp/inc/types.xsd",
            "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
            "<xs:simpleType name=\"word\"><xs:restriction base=\"xs:string\"/></xs:simpleType></xs:schema>");
  const std::string head = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
  const std::string tail = "<xs:element name=\"tavix\"/></xs:schema>";
  const struct {
    const char* name;
    std::string schema;
  } kCases[] = {
      {"include", head + "<xs:include schemaLocation=\"fifo.xsd\"/>" + tail},
      {"include by absolute path", head + "<xs:include schemaLocation=\"/tmp/inc/fifo.xsd\"/>" + tail},
      {"include by file URL", head + "<xs:include schemaLocation=\"file:///tmp/inc/fifo.xsd\"/>" + tail},
      {"import", head + "<xs:import namespace=\"urn:other\" schemaLocation=\"fifo.xsd\"/>" + tail},
      {"redefine", head + "<xs:redefine schemaLocation=\"fifo.xsd\"/>" + tail},
      {"include after a regular one",
       head + "<xs:include schemaLocation=\"types.xsd\"/><xs:include schemaLocation=\"fifo.xsd\"/>" + tail},
      {"include of a directory", head + "<xs:include schemaLocation=\"dir.xsd\"/>" + tail},
      {"include of a device", head + "<xs:include schemaLocation=\"/dev/zero\"/>" + tail},
  };
  auto doc = OpenPlain("/tmp/inc/doc.xml", "<tavix/>");
  ASSERT_TRUE(doc->isOK());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("/tmp/inc/schema.xsd", c.schema);
    WriteEncryptedFile("/tmp/inc/schema.xsde", c.schema, kDocumentKey);
    ASSERT_EQ(0, chdir("/tmp/inc"));  // a decrypted schema's relative locations start here
    alarm(10);  // opening a FIFO for reading blocks until a writer comes
    EXPECT_FALSE(doc->validate("/tmp/inc/schema.xsd"));
    EXPECT_FALSE(doc->validate("/tmp/inc/schema.xsde"));
    alarm(0);
    EXPECT_TRUE(doc->isOK());  // a schema that cannot be used leaves the state
  }
}

TEST(TavixXmlImplementation, IncludedSchemasBesideTheSchemaValidate) {
  const std::string head = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
  WriteFile("/tmp/rel/schemas/types.xsd",
            head + "<xs:include schemaLocation=\"sub/more.xsd\"/>"
                   "<xs:simpleType name=\"level\"><xs:restriction base=\"xs:int\"/></xs:simpleType></xs:schema>");
  WriteFile("/tmp/rel/schemas/sub/more.xsd",
            head + "<xs:simpleType name=\"word\"><xs:restriction base=\"xs:string\"/></xs:simpleType></xs:schema>");
  WriteFile("/tmp/rel/schemas/other.xsd",
            "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:other\">"
            "<xs:simpleType name=\"code\"><xs:restriction base=\"xs:string\"/></xs:simpleType></xs:schema>");
  const std::string body =
      "<xs:element name=\"tavix\"><xs:complexType><xs:sequence>"
      "<xs:element name=\"state\" type=\"level\"/><xs:element name=\"name\" type=\"word\"/>"
      "</xs:sequence></xs:complexType></xs:element></xs:schema>";
  const struct {
    const char* name;
    std::string schema;
  } kCases[] = {
      {"include", head + "<xs:include schemaLocation=\"types.xsd\"/>" + body},
      {"include by absolute path", head + "<xs:include schemaLocation=\"/tmp/rel/schemas/types.xsd\"/>" + body},
      {"include by file URL", head + "<xs:include schemaLocation=\"file:///tmp/rel/schemas/types.xsd\"/>" + body},
      {"include by short file URL", head + "<xs:include schemaLocation=\"file:/tmp/rel/schemas/types.xsd\"/>" + body},
      {"import and include",
       "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:o=\"urn:other\">"
       "<xs:import namespace=\"urn:other\" schemaLocation=\"other.xsd\"/>"
       "<xs:include schemaLocation=\"types.xsd\"/>" +
           body},
      {"redefine", head + "<xs:redefine schemaLocation=\"types.xsd\"/>" + body},
  };
  auto good = OpenPlain("/tmp/rel/good.xml", "<tavix><state>3</state><name>x</name></tavix>");
  auto bad = OpenPlain("/tmp/rel/bad.xml", "<tavix><state>three</state><name>x</name></tavix>");
  ASSERT_EQ(0, chdir("/"));  // relative locations resolve against the including file, not here
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("/tmp/rel/schemas/main.xsd", c.schema);
    EXPECT_TRUE(good->validate("/tmp/rel/schemas/main.xsd"));
    EXPECT_FALSE(bad->validate("/tmp/rel/schemas/main.xsd"));
    EXPECT_TRUE(good->isOK());
    EXPECT_FALSE(bad->isOK());
  }
  // A decrypted schema has no file name: its relative locations start at the working directory.
  WriteEncryptedFile("/tmp/rel/schemas/main.xsde", kCases[0].schema, kDocumentKey);
  ASSERT_EQ(0, chdir("/tmp/rel/schemas"));
  EXPECT_TRUE(good->validate("/tmp/rel/schemas/main.xsde"));
  WriteEncryptedFile("/tmp/rel/schemas/main.xsde", kCases[1].schema, kDocumentKey);
  ASSERT_EQ(0, chdir("/"));
  EXPECT_TRUE(good->validate("/tmp/rel/schemas/main.xsde"));
}

TEST(TavixXmlImplementation, EntityAmplificationIsNotTaken) {
  // Nested entities: 100 x 100 x 100 characters from a few hundred bytes, beyond libxml2's limits.
  std::string a(100, 'a');
  std::string b;
  for (int i = 0; i < 100; ++i) b += "&a;";
  std::string state;
  for (int i = 0; i < 100; ++i) state += "&b;";
  WriteFile("/tmp/entities.xml", "<!DOCTYPE tavix [<!ENTITY a '" + a + "'><!ENTITY b '" + b + "'>]><tavix><state>" +
                                     state + "</state></tavix>");
  WriteFile("/tmp/doctype.xml", "<!DOCTYPE tavix><tavix><state>3</state></tavix>");
  EXPECT_FALSE(TavixXmlImplementation("/tmp/entities.xml", nullptr).isOK());
  TavixXmlImplementation plain("/tmp/doctype.xml", nullptr);
  ASSERT_TRUE(plain.isOK());
  EXPECT_EQ(3, plain.getIntValueFromXml("/tavix/state", 10, -1));

  // One large entity copied at every reference, in attributes or in copied markup: libxml2 2.9
  // takes both, at a cost that grows with the square of the source.
  const std::string large(10000, 'x');
  std::string attributes;
  std::string copies;
  for (int i = 0; i < 2000; ++i) {
    attributes += "<a x=\"&e;\"/>";
    copies += "&m;";
  }
  WriteFile("/tmp/attributes.xml",
            "<!DOCTYPE tavix [<!ENTITY e '" + large + "'>]><tavix>" + attributes + "</tavix>");
  WriteFile("/tmp/copies.xml", "<!DOCTYPE tavix [<!ENTITY e '" + large +
                                   "'><!ENTITY m '<b x=\"&e;\"/>'>]><tavix>" + copies + "</tavix>");
  EXPECT_FALSE(TavixXmlImplementation("/tmp/attributes.xml", nullptr).isOK());
  EXPECT_FALSE(TavixXmlImplementation("/tmp/copies.xml", nullptr).isOK());
  // Within the limits: an entity used a few times.
  WriteFile("/tmp/few.xml", "<!DOCTYPE tavix [<!ENTITY e '" + large + "'>]><tavix><a x=\"&e;\">&e;&e;</a></tavix>");
  TavixXmlImplementation few("/tmp/few.xml", nullptr);
  ASSERT_TRUE(few.isOK());
  std::vector<std::string> values;
  EXPECT_EQ(QUERY_SUCCESS, few.selectListOfStringsByAttrName("a", "x", values));
  EXPECT_EQ(std::vector<std::string>{large}, values);

  // The fuzzing regression input: a flags byte and three fields ended by NULs, then the document.
  std::string input = ReadFile(SourcePath("fuzz/corpus/fuzz_document/entity_amplification"));
  size_t start = 1;
  for (int field = 0; field < 3; ++field) start = input.find('\0', start) + 1;
  ASSERT_LT(start, input.size());
  WriteFile("/tmp/amplification.xml", input.substr(start));
  EXPECT_FALSE(TavixXmlImplementation("/tmp/amplification.xml", nullptr).isOK());
}

TEST(TavixXmlImplementation, DocumentsWithEntitiesAnswerAsWrittenOut) {
  const std::string ten(10, 't');
  // A small entity used many times: far more than ten times the document, but small.
  const std::string sixty(60, 's');
  std::string manyUses;
  for (int i = 0; i < 80; ++i) manyUses += "&s;";
  const struct {
    const char* name;
    std::string withEntities;
    std::string writtenOut;
  } kCases[] = {
      {"entity in text and attribute",
       "<!DOCTYPE tavix [<!ENTITY v '3'>]><tavix><state>&v;</state><a name=\"x&v;y\">p&v;q</a></tavix>",
       "<!DOCTYPE tavix [<!ENTITY v '3'>]><tavix><state>3</state><a name=\"x3y\">p3q</a></tavix>"},
      {"declared, never used", "<!DOCTYPE tavix [<!ENTITY v 'unused'>]><tavix><state>3</state><a name=\"n\">q</a></tavix>",
       "<!DOCTYPE tavix [<!ENTITY v 'unused'>]><tavix><state>3</state><a name=\"n\">q</a></tavix>"},
      {"markup",
       "<!DOCTYPE tavix [<!ENTITY m '<b name=\"in\">in</b>q'>]><tavix><state>1</state><a name=\"m\">&m;&m;</a></tavix>",
       "<!DOCTYPE tavix [<!ENTITY m '<b name=\"in\">in</b>q'>]><tavix><state>1</state><a name=\"m\"><b "
       "name=\"in\">in</b>q<b name=\"in\">in</b>q</a></tavix>"},
      {"nested",
       "<!DOCTYPE tavix [<!ENTITY t '" + ten + "'><!ENTITY h '&t;&t;&t;&t;&t;&t;&t;&t;&t;&t;'>]>"
       "<tavix><state>&h;</state><a name=\"&h;\">&h;&h;</a></tavix>",
       "<!DOCTYPE tavix [<!ENTITY t '" + ten + "'><!ENTITY h '&t;&t;&t;&t;&t;&t;&t;&t;&t;&t;'>]>"
       "<tavix><state>" + std::string(100, 't') + "</state><a name=\"" + std::string(100, 't') + "\">" +
           std::string(200, 't') + "</a></tavix>"},
      {"small entity used many times",
       "<!DOCTYPE tavix [<!ENTITY s '" + sixty + "'>]><tavix><state>1</state><a name=\"&s;\">" + manyUses +
           "</a></tavix>",
       "<!DOCTYPE tavix [<!ENTITY s '" + sixty + "'>]><tavix><state>1</state><a name=\"" + sixty + "\">" +
           [&] {
             std::string text;
             for (int i = 0; i < 80; ++i) text += sixty;
             return text;
           }() +
           "</a></tavix>"},
      {"parameter entity",
       "<!DOCTYPE tavix [<!ENTITY % p '<!ENTITY v \"7\">'> %p;]><tavix><state>&v;</state><a name=\"&v;\"/></tavix>",
       "<!DOCTYPE tavix [<!ENTITY % p '<!ENTITY v \"7\">'> %p;]><tavix><state>7</state><a name=\"7\"/></tavix>"},
  };
  const char* const kQueries[] = {"state", "a", "a/@name", "a/text()", "a/node()[2]", "a/node()[3]", "a/b[2]",
                                  "/node()", "/tavix/node()[1]", "//text()", "a/b/text()"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto expected = OpenPlain("/tmp/ent/written.xml", c.writtenOut);
    auto actual = OpenPlain("/tmp/ent/entities.xml", c.withEntities);
    ASSERT_TRUE(expected->isOK());
    ASSERT_TRUE(actual->isOK());
    for (const char* query : kQueries) {
      SCOPED_TRACE(query);
      char expectedValue[256] = {};
      char actualValue[256] = {};
      EXPECT_EQ(expected->selectSingleNode(query, expectedValue, false),
                actual->selectSingleNode(query, actualValue, false));
      EXPECT_EQ(std::string(expectedValue, sizeof(expectedValue)), std::string(actualValue, sizeof(actualValue)));
      EXPECT_EQ(expected->getIntValueFromXml(query, 10, -9), actual->getIntValueFromXml(query, 10, -9));
    }
    for (const char* query : {"//*", "a", "a/*"}) {
      SCOPED_TRACE(query);
      std::vector<std::string> expectedList = {"old"};
      std::vector<std::string> actualList = {"old"};
      EXPECT_EQ(expected->selectListOfStringsByAttrName(query, "name", expectedList),
                actual->selectListOfStringsByAttrName(query, "name", actualList));
      EXPECT_EQ(expectedList, actualList);
    }
    // Encrypted, the same.
    auto encrypted = OpenEncrypted("/tmp/ent/entities.xenc", c.withEntities);
    ASSERT_TRUE(encrypted->isOK());
    char expectedValue[256] = {};
    char actualValue[256] = {};
    EXPECT_EQ(expected->selectSingleNode("a", expectedValue, false),
              encrypted->selectSingleNode("a", actualValue, false));
    EXPECT_STREQ(expectedValue, actualValue);
  }
}

TEST(TavixXmlImplementation, ExternalEntitiesAreNeverLoaded) {
  WriteFile("/tmp/ext/secret.txt", "SECRET");
  WriteFile("/tmp/ext/secret.dtd", "<!ENTITY y 'SECRET'>");
  WriteFile("/tmp/ext/secret.xml", "<s>SECRET</s>");
  const struct {
    const char* name;
    std::string document;
    bool opens;
  } kCases[] = {
      {"used in text", "<!DOCTYPE tavix [<!ENTITY x SYSTEM 'secret.txt'>]><tavix><a>&x;</a></tavix>", false},
      {"absolute path", "<!DOCTYPE tavix [<!ENTITY x SYSTEM '/tmp/ext/secret.txt'>]><tavix><a>&x;</a></tavix>",
       false},
      {"file URL", "<!DOCTYPE tavix [<!ENTITY x SYSTEM 'file:///tmp/ext/secret.xml'>]><tavix><a>&x;</a></tavix>",
       false},
      {"public identifier",
       "<!DOCTYPE tavix [<!ENTITY x PUBLIC '-//x//y' 'secret.txt'>]><tavix><a>&x;</a></tavix>", false},
      {"through an internal entity",
       "<!DOCTYPE tavix [<!ENTITY x SYSTEM 'secret.txt'><!ENTITY n 'n&x;'>]><tavix><a>&n;</a></tavix>", false},
      {"in an attribute", "<!DOCTYPE tavix [<!ENTITY x SYSTEM 'secret.txt'>]><tavix><a name=\"&x;\"/></tavix>",
       false},
      {"parameter entity",
       "<!DOCTYPE tavix [<!ENTITY % p SYSTEM 'secret.dtd'> %p;]><tavix><a>&y;</a></tavix>", false},
      // Unused declarations open; an external subset is never read, its entities stay unknown.
      {"declared, never used", "<!DOCTYPE tavix [<!ENTITY x SYSTEM 'secret.txt'>]><tavix><a>1</a></tavix>", true},
      {"external subset", "<!DOCTYPE tavix SYSTEM 'secret.dtd'><tavix><a>1&y;</a></tavix>", true},
  };
  ASSERT_EQ(0, chdir("/tmp/ext"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (bool encrypted : {false, true}) {
      auto doc = encrypted ? OpenEncrypted("/tmp/ext/doc.xenc", c.document) : OpenPlain("/tmp/ext/doc.xml", c.document);
      EXPECT_EQ(c.opens, doc->isOK());
      char value[256] = {};
      doc->selectSingleNode("a", value, false);
      EXPECT_EQ(nullptr, strstr(value, "SECRET"));
      if (c.opens) {
        EXPECT_STREQ("1", value);
      }
      std::vector<std::string> list;
      doc->selectListOfStringsByAttrName("a", "name", list);
      for (const std::string& item : list) EXPECT_EQ(std::string::npos, item.find("SECRET"));
    }
  }
}
