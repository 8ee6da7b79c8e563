// The properties files that the Java side writes: any text as the internal file, the global,
// master and application files of the user table directory, then one read of them all. Input: a
// flags byte (bits 0-3: the internal, global, master and application files are present; bit 4:
// the application name is the first field, else a fixed one), then the NUL-ended texts of the
// internal, global and master files and, as the rest, the application file.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzSupport.h"
#include "JavaApiReader.h"
#include "TavixCommonXml.h"
#include "TavixConfigDefs.h"
#include "TavixUtils.h"

namespace {

const char kUserTable[] = "/data/tables";
const char kInternal[] = "/data/user/0/com.tavix.power/files/internal_global.properties";
const char kFixedApp[] = "com.example.viewer";

const char kCommonDocument[] =
    "<?xml version=\"1.0\"?>\n<Nimbuslane_common>\n"
    "  <user_table_path>/data/tables</user_table_path>\n"
    "</Nimbuslane_common>\n";

void place(bool present, const std::string& path, const std::string& text) {
  if (present) {
    (void)tavix_fuzz::TryWriteFile(path, text.data(), text.size());
  } else {
    tavix_fuzz::RemoveFile(path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavix_fuzz::QuietLibxml();
  tavix_fuzz::WriteFile("/system/etc/tavix/NimbuslaneCommonConfig.xml", kCommonDocument);
  tavix_fuzz::MakeDirs(kUserTable);
  tavix_fuzz::MakeDirs("/data/user/0/com.tavix.power/files");
  std::string table = TavixCommonXml::getInstance()->getUserDBPath();
  FUZZ_CHECK(table == kUserTable);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix_fuzz::InputParts in(data, size);
  uint8_t flags = in.Byte();
  std::string app = (flags & 16) != 0 ? in.Field() : std::string(kFixedApp);
  std::string internal = in.Field();
  std::string global = in.Field();
  std::string master = in.Field();
  std::string application = in.Rest();

  place(flags & 1, kInternal, internal);
  place(flags & 2, std::string(kUserTable) + "/global.properties", global);
  place(flags & 4, std::string(kUserTable) + "/master.properties", master);
  char queryForm[256] = {};
  bool hasQueryForm = updateAppNameForQuery(app.c_str(), queryForm);
  std::string appFile = std::string(kUserTable) + "/" + queryForm + ".properties";
  if (hasQueryForm) place(flags & 8, appFile, application);

  JavaApiReader reader;
  bool read = reader.readValuesFromFile(app.c_str());
  if (reader.m_controlPanelInstalled) {
    FUZZ_CHECK(read && !reader.m_isGlobalsFileInstalled && !reader.m_isDtActive);
  }
  if (read) FUZZ_CHECK(reader.m_controlPanelInstalled || reader.m_isGlobalsFileInstalled || reader.m_isDtActive);
  const int states[] = {STATE_OFF, 1, STATE_NORMAL_SAVE, STATE_HIGH_SAVE, STATE_ULTRA_SAVE, -1, 5};
  for (int state : states) {
    (void)reader.getBatteryLevel(static_cast<EnumPowerState>(state));
    (void)reader.getEnableTouchByState(static_cast<EnumPowerState>(state));
    (void)reader.getTouchPowerLevelByState(static_cast<EnumPowerState>(state));
  }
  // A second read of the same files on the same reader gives the same findings.
  bool readAgain = reader.readValuesFromFile(app.c_str());
  FUZZ_CHECK(read == readAgain);

  if (hasQueryForm && (flags & 8) != 0) tavix_fuzz::RemoveFile(appFile);
  return 0;
}
