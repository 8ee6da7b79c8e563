// A configuration document from any bytes, plain (.xml) or encrypted by the harness with the
// build's document key (.xenc), then every kind of query on it. Input: a flags byte (bit 0
// encrypted, bit 1 validate against a permissive schema first, bit 2 the reader is given a key
// one character short, which leaves an encrypted document unopened), a value query, an attribute-list
// query and an attribute name, each ended by a NUL, then the document.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TavixBuildSettings.h"
#include "TavixXmlImplementation.h"

namespace {

const char kPlainPath[] = "/tmp/fuzz/document.xml";
const char kEncryptedPath[] = "/tmp/fuzz/document.xenc";
const char kSchemaPath[] = "/tmp/fuzz/any.xsd";
constexpr size_t kMaxQuery = 200;  // longer expressions only measure libxml2's XPath engine

// Accepts the three roots that the readers query, with any content.
const char kSchema[] =
    "<?xml version=\"1.0\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
    "  <xs:complexType name=\"open\" mixed=\"true\">\n"
    "    <xs:sequence><xs:any minOccurs=\"0\" maxOccurs=\"unbounded\" processContents=\"lax\"/></xs:sequence>\n"
    "    <xs:anyAttribute processContents=\"lax\"/>\n"
    "  </xs:complexType>\n"
    "  <xs:element name=\"tavix\" type=\"open\"/>\n"
    "  <xs:element name=\"client\" type=\"open\"/>\n"
    "  <xs:element name=\"Nimbuslane_common\" type=\"open\"/>\n"
    "  <xs:element name=\"TavixPowerLevels\" type=\"open\"/>\n"
    "</xs:schema>\n";

const char* const kValueQueries[] = {
    "/tavix/svn_version",
    "svn_version",
    "/tavix/customer/customer_key",
    "/client/state",
    "/client/apps/app[@name='com.example.viewer']",
    "/tavix/apps/app[@name='com.example.reader']/power_states/high_save/ovic_param_gp",
    "/Nimbuslane_common/priority_black_list[contains(.,' com.example')]",
    "/Nimbuslane_common/user_table_path",
    "/Nimbuslane_common/MeasurementConfiguration/BatteryLevel/ratio",
    "/TavixPowerLevels/BatteryLevelThreshold/normal_save",
    "/*",
    "//*",
    "//@*",
    "//text()",
    "//comment()",
    "name(/*)",
    "count(//*)",
    "/*[name()='client']",
    "1 = 1",
};

const char* const kListQueries[][2] = {
    {"/client/apps_regex/app", "name"},
    {"/Nimbuslane_common/regex_bl/app_regex", "name"},
    {"//*", "name"},
    {"//app[starts-with(@name,'com')]", "name"},
};

void queryAll(TavixXmlImplementation& doc, const char* query) {
  // Exactly 256 bytes on the heap, so that any write past them is seen.
  std::unique_ptr<char[]> value(new char[256]());
  QueryResult found = doc.selectSingleNode(query, value.get(), true);
  FUZZ_CHECK(value[0] == '\0');
  QueryResult read = doc.selectSingleNode(query, value.get(), false);
  FUZZ_CHECK(value[255] == '\0');
  if (read == QUERY_SUCCESS) FUZZ_CHECK(found == QUERY_SUCCESS);
  FUZZ_CHECK(doc.isNodeValid(query) == (found == QUERY_SUCCESS));
  if (!doc.isOK()) FUZZ_CHECK(found == QUERY_ERROR && read == QUERY_ERROR);

  (void)doc.getIntValueFromXml(query, 10, -1);
  (void)doc.getIntValueFromXml(query, 0, 7);
  (void)doc.getIntValueFromXml(query, 0xffffffffu, 7);
  (void)doc.getFloatValueFromXml(query);

  std::unique_ptr<char[]> text(new char[256]());
  bool got = doc.getStringValueFromXml(query, text.get());
  FUZZ_CHECK(text[255] == '\0');
  if (got) FUZZ_CHECK(text[0] != '\0');
}

void listAll(TavixXmlImplementation& doc, const char* query, const char* attribute) {
  std::vector<std::string> values = {"kept"};
  QueryResult result = doc.selectListOfStringsByAttrName(query, attribute, values);
  if (result == QUERY_SUCCESS) FUZZ_CHECK(!values.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavix_fuzz::QuietLibxml();
  tavix_fuzz::WriteFile(kSchemaPath, kSchema);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix_fuzz::InputParts in(data, size);
  uint8_t flags = in.Byte();
  std::string valueQuery = in.Field().substr(0, kMaxQuery);
  std::string listQuery = in.Field().substr(0, kMaxQuery);
  std::string attribute = in.Field().substr(0, kMaxQuery);
  std::string document = in.Rest();

  bool encrypted = (flags & 1) != 0;
  const char* path = encrypted ? kEncryptedPath : kPlainPath;
  if (encrypted) {
    tavix_fuzz::WriteEncryptedFile(path, document.data(), document.size(), TAVIX_DOCUMENT_KEY);
  } else {
    tavix_fuzz::WriteFile(path, document);
  }

  const std::string shortKey = std::string(TAVIX_DOCUMENT_KEY).substr(0, 15);
  TavixXmlImplementation doc(path, (flags & 4) != 0 ? shortKey.c_str() : TAVIX_DOCUMENT_KEY);
  if (encrypted && (flags & 4) != 0) FUZZ_CHECK(!doc.isOK());
  if ((flags & 2) != 0) {
    bool passed = doc.validate(kSchemaPath);
    FUZZ_CHECK(passed == doc.isOK());
  }

  queryAll(doc, valueQuery.c_str());
  for (const char* query : kValueQueries) queryAll(doc, query);
  listAll(doc, listQuery.c_str(), attribute.c_str());
  for (const auto& query : kListQueries) listAll(doc, query[0], query[1]);
  listAll(doc, listQuery.c_str(), "name");
  return 0;
}
