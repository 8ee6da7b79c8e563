// Validation of a fixed document against any schema bytes. Input: a flags byte (bit 0: the
// schema is encrypted by the harness with the build's document key and named .xsde; bits 1-2:
// which of the four kinds of document is validated), then the schema.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TavixBuildSettings.h"
#include "TavixXmlImplementation.h"

namespace {

// Each input writes its schema to one of these two paths before validating, so the file on disk
// belongs to the input being run.
const char kPlainSchema[] = "/tmp/fuzz/schema.xsd";
const char kEncryptedSchema[] = "/tmp/fuzz/schema.xsde";

// Each row is a path and the text written there. The row is picked by a two-bit number, so the
// table must keep four rows: with three, the index 3 would read past its end. Each text has to
// open without error, because every run checks that before it tries the schema.
const char* const kDocuments[][2] = {
    {"/tmp/fuzz/customer.xml",
     "<?xml version=\"1.0\"?>\n<client>\n  <state>2</state>\n  <ovic_factor>3</ovic_factor>\n"
     "  <default><power_states><normal_save><ovic_param_gp>curve_g2</ovic_param_gp></normal_save>"
     "</power_states></default>\n"
     "  <apps><app name=\"com.example.viewer\"><power_states><ultra_save><ovic_param_fs>curve_g1"
     "</ovic_param_fs></ultra_save></power_states></app></apps>\n"
     "  <apps_regex><app name=\"^com\\.example\\.games\\.\"/></apps_regex>\n</client>\n"},
    {"/tmp/fuzz/automatic.xml",
     "<?xml version=\"1.0\"?>\n<TavixPowerLevels>\n"
     "  <BatteryLevelThreshold><normal_save>30</normal_save><high_save>20</high_save>"
     "<ultra_save>10</ultra_save></BatteryLevelThreshold>\n"
     "  <BatteryTempThreshold><normal_save>40</normal_save><high_save>45</high_save>"
     "<ultra_save>50</ultra_save></BatteryTempThreshold>\n"
     "  <CpuTempThreshold><normal_save>60</normal_save><high_save>70</high_save>"
     "<ultra_save>80</ultra_save></CpuTempThreshold>\n</TavixPowerLevels>\n"},
    {"/tmp/fuzz/common.xml",
     "<?xml version=\"1.0\"?>\n<Nimbuslane_common>\n  <default_log_level>2</default_log_level>\n"
     "  <dpi>480</dpi>\n  <user_table_path>/data/tables</user_table_path>\n"
     "  <MeasurementConfiguration><BatteryLevel><file>/sys/class/power_supply/battery/capacity</file>"
     "<ratio>1</ratio><average>1</average></BatteryLevel></MeasurementConfiguration>\n"
     "  <priority_black_list>com.example.blocked com.vendor.launcher</priority_black_list>\n"
     "  <prefix_bl>com.adware</prefix_bl>\n  <regex_bl><app_regex name=\"^org\\.test\\.\"/></regex_bl>\n"
     "</Nimbuslane_common>\n"},
    {"/tmp/fuzz/main.xml",
     "<?xml version=\"1.0\"?>\n<tavix>\n  <svn_version>4711</svn_version>\n  <state>0</state>\n"
     "  <customer><customer_name>Example</customer_name><customer_key>ExampleCustKey16</customer_key>"
     "</customer>\n  <apps><app name=\"com.example.reader\"/></apps>\n</tavix>\n"},
};

}  // namespace

// The documents are written once for the whole process, since the inputs change only the schema.
// Each run opens its document again from disk.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavix_fuzz::QuietLibxml();
  for (const auto& document : kDocuments) tavix_fuzz::WriteFile(document[0], document[1]);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix_fuzz::InputParts in(data, size);
  uint8_t flags = in.Byte();
  std::string schema = in.Rest();
  bool encrypted = (flags & 1) != 0;
  const char* schemaPath = encrypted ? kEncryptedSchema : kPlainSchema;
  if (encrypted) {
    // Passing pointer and size keeps NUL bytes inside the schema; a C string would end at the
    // first one.
    tavix_fuzz::WriteEncryptedFile(schemaPath, schema.data(), schema.size(), TAVIX_DOCUMENT_KEY);
  } else {
    tavix_fuzz::WriteFile(schemaPath, schema);
  }

  // For flags 5 (binary 101), bit 0 asks for encryption and (5 >> 1) & 3 is 2, which picks
  // common.xml. Bits 3 to 7 have no effect.
  TavixXmlImplementation doc(kDocuments[(flags >> 1) & 3][0], nullptr);
  FUZZ_CHECK(doc.isOK());
  bool first = doc.validate(schemaPath);
  // Only a pass is checked. Arbitrary bytes are seldom a usable schema, so a false result is an
  // ordinary outcome and says nothing here about the document's state.
  if (first) FUZZ_CHECK(doc.isOK());
  std::vector<std::string> values;
  (void)doc.selectListOfStringsByAttrName("//*", "name", values);
  // A second validation runs after the first released libxml2's schema type tables.
  bool second = doc.validate(schemaPath);
  if (second) FUZZ_CHECK(doc.isOK());
  FUZZ_CHECK(doc.isNodeValid("/*") == doc.isOK());
  return 0;
}
