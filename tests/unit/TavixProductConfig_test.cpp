// The product configuration: start-up, package queries, the periodic read of the Java-side
// values with the power state, and the validation of the documents.
#include "TavixProductConfig.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "JavaApiReader.h"
#include "TavixCommonXml.h"
#include "TavixConfigXml.h"
#include "TavixPowerLevelsXml.h"
#include "TestSupport.h"

using namespace tavix_test;

struct TavixProductConfigPeer {
  // 0 stands for no read yet. The next periodic read then goes ahead whatever the interval.
  static long long prevReadTime(TavixProductConfig* pc) { return pc->m_prevGetPowerLevelTimeInNanoSec; }
  static EnumPowerState iceState(TavixProductConfig* pc) { return pc->m_iceStateConfig; }
  static void setMode(TavixProductConfig* pc, EnumNimbuslaneMode mode) { pc->m_autoModeConfig = mode; }
};

namespace {

// When not negative, readdir lists that many more curve files and then fails with EOVERFLOW,
// as a 32-bit readdir does on a file system with 64-bit directory offsets.
int g_curveEntriesBeforeReaddirError = -1;

}  // namespace

// This binary's readdir, which the core library's loader calls: the C library's, with the
// failure above when it is armed.
extern "C" struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
#ifdef __USE_FILE_OFFSET64
  // With 64-bit file offsets glibc maps the name readdir to the symbol readdir64, and this
  // definition with it. The real function must therefore be looked up under that name. RTLD_NEXT
  // skips this binary's own definition, which would otherwise call itself without end.
  static const Readdir real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir64"));
#else
  static const Readdir real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
#endif
  // readdir returns null both at the end of a directory and on an error; errno alone tells them
  // apart. The counter stays at 0, so every later call fails too until the counter is set back to
  // -1.
  if (g_curveEntriesBeforeReaddirError == 0) {
    errno = EOVERFLOW;
    return nullptr;
  }
  // Entries without .ovic in their name, such as "." and "..", pass uncounted, so the point of
  // failure does not depend on where they are listed. With the counter at 1 the first curve file
  // is still returned, and the call after it fails.
  struct dirent* entry = real(dir);
  if (entry != nullptr && g_curveEntriesBeforeReaddirError > 0 && strstr(entry->d_name, ".ovic") != nullptr)
    --g_curveEntriesBeforeReaddirError;
  return entry;
}

namespace {

const char kTables[] = "/data/tables";

// The user_table_path names the directory of global.properties and of the user curves. A second
// call replaces the whole document, which is how tests add black lists to an installation.
void WriteCommon(const std::string& extra = "") {
  WriteFile("/system/etc/tavix/NimbuslaneCommonConfig.xml",
            "<Nimbuslane_common><user_table_path>/data/tables</user_table_path>" + extra + "</Nimbuslane_common>");
}

void WriteMain(const std::string& body) {
  WriteFile("/system/etc/tavix/NimbuslaneConfig.xml", "<tavix>" + body + "</tavix>");
}

void WriteCustomer(const std::string& body) {
  WriteFile("/system/etc/tavix/NimbuslaneCustomerConfig.xml", "<client>" + body + "</client>");
}

// Only the battery level gets thresholds; the document has no section for the two temperatures.
void WriteAutomaticMode(int normal, int high, int ultra) {
  WriteFile("/system/etc/tavix/NimbuslaneAutomaticMode.xml",
            "<TavixPowerLevels><BatteryLevelThreshold><normal_save>" + std::to_string(normal) +
                "</normal_save><high_save>" + std::to_string(high) + "</high_save><ultra_save>" +
                std::to_string(ultra) + "</ultra_save></BatteryLevelThreshold></TavixPowerLevels>");
}

// The global values of the Java side: MODE, STATE and BATTERY_LEVEL_TRIGGERS. The text replaces
// the file, so a key left out is absent and does not keep its earlier value.
void WriteGlobals(const std::string& text) { WriteFile(std::string(kTables) + "/global.properties", text); }

void WriteCapacity(int percent) {
  WriteFile("/sys/class/power_supply/battery/capacity", std::to_string(percent) + "\n");
}

// A full installation: common, main with customer key and version, customer with state 3,
// automatic mode with battery thresholds 15, 10, 5.
void WriteInstallation() {
  WriteCommon();
  // The main document says state 2 and the customer document 3. Tests on this installation that
  // see 3 therefore see the customer's value.
  WriteMain("<svn_version>777</svn_version><customer><customer_key>" + std::string(kCustomerKey) +
            "</customer_key></customer><state>2</state>");
  WriteCustomer("<state>3</state>");
  WriteAutomaticMode(15, 10, 5);
  MakeDirs(kTables);
}

// Keeps the order of the list, so a comparison also notices curves that only changed places.
std::vector<int> CurveIds(TavixProductConfig* pc) {
  std::vector<int> ids;
  for (const CurveConfig& c : pc->getCurves()) ids.push_back(c.getId());
  return ids;
}

// Another commonRoot makes just the common document fail its validation, while the customer and
// automatic-mode schemas still accept theirs.
void WriteSchemas(const std::string& dir, const char* commonRoot = "Nimbuslane_common") {
  WriteFile(dir + "/schemaCustomer.xsd", PermissiveSchema("client"));
  WriteFile(dir + "/schemaAutomaticMode.xsd", PermissiveSchema("TavixPowerLevels"));
  WriteFile(dir + "/schemaCommon.xsd", PermissiveSchema(commonRoot));
}

}  // namespace

TEST(TavixProductConfig, GetInstanceConstructsOnce) {
  TavixCommonXml* common = TavixCommonXml::getInstance();
  TavixProductConfig* first = TavixProductConfig::getInstance();
  EXPECT_EQ(first, TavixProductConfig::getInstance());
  // The common document's singleton was created first. Constructing the product configuration must
  // use that object and not replace it.
  EXPECT_EQ(common, TavixCommonXml::getInstance());
}

TEST(TavixProductConfig, StartsInManualModeWithTheCustomerStateConstant) {
  WriteCommon();
  WriteMain("<state>2</state>");
  WriteCustomer("<state>3</state>");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_EQ(MANUAL_MODE, pc->getAutoModeConfig());
  // 3 from the customer document and not 2 from the main one: the customer's state has priority.
  EXPECT_EQ(3, pc->getPowerStateConfig());
}

TEST(TavixProductConfig, StateConstantFromTheMainDocumentWithoutACustomerOne) {
  WriteCommon();
  WriteMain("<state>2</state>");
  EXPECT_EQ(2, TavixProductConfig::getInstance()->getPowerStateConfig());
}

TEST(TavixProductConfig, StateIsZeroWithoutDocuments) {
  EXPECT_EQ(0, TavixProductConfig::getInstance()->getPowerStateConfig());
  EXPECT_EQ(MANUAL_MODE, TavixProductConfig::getInstance()->getAutoModeConfig());
}

TEST(TavixProductConfig, ProcessNameIsCutTo255Characters) {
  // 300 characters: "com." and 296 times 'n'.
  const std::string name = "com." + std::string(296, 'n');
  // The process name must be in place before the configuration reads it.
  TAVIX_RUN_AS_PROCESS(name);
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // Construction alone does not determine the name. It is null until getConfigurationWithoutThread
  // has run.
  EXPECT_EQ(nullptr, pc->getCurrentPackageName());
  pc->getConfigurationWithoutThread();
  ASSERT_NE(nullptr, pc->getCurrentPackageName());
  EXPECT_EQ(name.substr(0, 255), pc->getCurrentPackageName());
}

TEST(TavixProductConfig, OncePerProcessStepRunsOnce) {
  TAVIX_RUN_AS_PROCESS("com.example.app");
  WriteInstallation();
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  pc->getConfigurationWithoutThread();
  const char* name = pc->getCurrentPackageName();
  TavixPowerLevelsXml* reader = pc->getTavixPowerLevelsXml();
  ASSERT_NE(nullptr, reader);
  EXPECT_STREQ("com.example.app", name);
  pc->getConfigurationWithoutThread();
  // Compares pointers, not texts. A repeated call must keep the same buffer and the same reader,
  // so pointers handed out earlier remain usable.
  EXPECT_EQ(name, pc->getCurrentPackageName());
  EXPECT_EQ(reader, pc->getTavixPowerLevelsXml());
}

TEST(TavixProductConfig, PackageSupport) {
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_FALSE(pc->isPackageSupported(nullptr));
  EXPECT_FALSE(pc->isPackageSupported("zygote"));  // hard-coded list, no common document
  EXPECT_TRUE(pc->isPackageSupported("com.example.app"));
}

TEST(TavixProductConfig, CommonBlackListsDecideAfterTheHardCodedList) {
  WriteCommon("<priority_black_list>com.blocked.app</priority_black_list>");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // The name is not refused without the common document's list, so the refusal comes from
  // priority_black_list.
  EXPECT_FALSE(pc->isPackageSupported("com.blocked.app"));
  EXPECT_TRUE(pc->isPackageSupported("com.example.app"));
}

TEST(TavixProductConfig, UnlistedPackageIsNotApprovedAndBecomesCurrent) {
  WriteInstallation();
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_FALSE(pc->isPackageApproved("com.unlisted.app"));
  // The query has a side effect: even a refused package becomes the current one of the
  // configuration reader.
  EXPECT_STREQ("com.unlisted.app", pc->getTavixConfigXml()->getCurrentPackageName());
}

TEST(TavixProductConfig, WhiteListedPackageIsApprovedAndItsCacheWritten) {
  WriteInstallation();
  // Replaces the customer document of the installation, so the state of 3 is gone and the list of
  // applications is all that remains.
  WriteCustomer("<apps><app name='com.listed.app'/></apps>");
  // The data directory has to exist, because the cache file is written into it.
  MakeDirs("/data/user/0/com.listed.app");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_TRUE(pc->isPackageApproved("com.listed.app"));
  EXPECT_NE(std::string::npos,
            ReadFile("/data/user/0/com.listed.app/configurationCache.txt").find("is_blacklist==0\n"));
  // Asked again now that the cache file exists; the answer must stay the same.
  EXPECT_TRUE(pc->isPackageApproved("com.listed.app"));
}

TEST(TavixProductConfig, PowerLevelsReaderGetsTheMainDocumentsCustomerKey) {
  WriteCommon();
  WriteMain("<svn_version>5</svn_version>");
  // Encrypted under the default customer key, which the built-in profile puts into the property:
  // the reader must get "INVALID" instead and so cannot open it.
  WriteEncryptedFile("/system/etc/tavix/NimbuslaneAutomaticMode.xenc",
                     "<TavixPowerLevels><BatteryLevelThreshold><normal_save>30</normal_save>"
                     "</BatteryLevelThreshold></TavixPowerLevels>",
                     kDefaultCustomerKey);
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // The property does hold the key that would open the file. The -2 below shows that the reader
  // was not given this value, because the main document names no customer key.
  EXPECT_STREQ(kDefaultCustomerKey, pc->getTavixConfigXml()->m_customer_key.getValue());
  EXPECT_EQ(-2, pc->isAutoXmlInstalled());
}

TEST(TavixProductConfig, EncryptedAutomaticModeDocumentOpensWithTheCustomerKey) {
  WriteInstallation();
  // The plain document would be preferred, so the encrypted one is used only after its removal.
  RemoveFile("/system/etc/tavix/NimbuslaneAutomaticMode.xml");
  WriteEncryptedFile("/system/etc/tavix/NimbuslaneAutomaticMode.xenc",
                     "<TavixPowerLevels><BatteryLevelThreshold><normal_save>30</normal_save><high_save>20</high_save>"
                     "<ultra_save>10</ultra_save></BatteryLevelThreshold></TavixPowerLevels>",
                     kCustomerKey);
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_EQ(1, pc->isAutoXmlInstalled());
  char text[256] = {};
  EXPECT_TRUE(pc->writeBatteryLevelsStr(text));
  EXPECT_STREQ("normal-30 high-20 ultra-10", text);
}

TEST(TavixProductConfig, ManualModeTakesTheGlobalState) {
  WriteInstallation();
  WriteGlobals("MODE=0\nSTATE=3\n");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // Even though the customer document says 3 as well, the following query shows that the value
  // came from the file.
  EXPECT_EQ(STATE_HIGH_SAVE, pc->getAutoStateforGui());
  WriteGlobals("MODE=0\n");
  // A manual mode without a STATE gives -1. Neither the last state nor the document's constant
  // takes its place.
  EXPECT_EQ(-1, pc->getAutoStateforGui());
}

TEST(TavixProductConfig, AutomaticModeTakesTheHandlersStateWithTheGlobalTriggers) {
  WriteInstallation();
  WriteCapacity(25);
  WriteGlobals("MODE=1\n");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_EQ(STATE_OFF, pc->getAutoStateforGui());  // 25 is above 15, 10 and 5
  // The mode comes from global.properties as part of the state query. Before it, the configuration
  // is in manual mode.
  EXPECT_EQ(AUTOMATIC_MODE, pc->getAutoModeConfig());
}

TEST(TavixProductConfig, GlobalTriggersApplyInTheSameQuery) {
  WriteInstallation();
  WriteCapacity(25);
  WriteGlobals("MODE=1\nBATTERY_LEVEL_TRIGGERS=30,20,10\n");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // 25 is off with the document's 15, 10, 5 but normal save with 30, 20, 10. The triggers must
  // therefore reach the battery handler before it evaluates its sample, within this one call.
  EXPECT_EQ(STATE_NORMAL_SAVE, pc->getAutoStateforGui());
  char text[256] = {};
  pc->writeBatteryLevelsStr(text);
  EXPECT_STREQ("normal-30 high-20 ultra-10", text);
}

TEST(TavixProductConfig, IncompleteTriggersLeaveTheThresholds) {
  WriteInstallation();
  // -1 marks a missing trigger. One is enough to drop all three: the thresholds stay at 15, 10, 5
  // and do not become a mixture.
  WriteGlobals("MODE=1\nBATTERY_LEVEL_TRIGGERS=30,20,-1\n");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  pc->getAutoStateforGui();
  char text[256] = {};
  pc->writeBatteryLevelsStr(text);
  EXPECT_STREQ("normal-15 high-10 ultra-5", text);
}

TEST(TavixProductConfig, OverrideModeKeepsThePowerState) {
  WriteInstallation();
  // The mode itself is taken over, but the STATE of 4 is not: the power state stays 3, from the
  // customer document.
  WriteGlobals("MODE=2\nSTATE=4\n");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_EQ(3, pc->getAutoStateforGui());
  EXPECT_EQ(OVERRIDE_MODE, pc->getAutoModeConfig());
}

TEST(TavixProductConfig, InternalFileFreezesTheState) {
  WriteInstallation();
  WriteCapacity(25);
  WriteGlobals("MODE=1\nBATTERY_LEVEL_TRIGGERS=30,20,10\n");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_EQ(STATE_NORMAL_SAVE, pc->getAutoStateforGui());
  // While the control panel's file is present no other file is read: mode and state stay.
  WriteFile("/data/user/0/com.tavix.power/files/internal_global.properties", "ON=1\n");
  // These values would give manual mode and ultra save, so a changed answer below would reveal
  // that the file was read.
  WriteGlobals("MODE=0\nSTATE=4\n");
  EXPECT_EQ(STATE_NORMAL_SAVE, pc->getAutoStateforGui());
  EXPECT_EQ(AUTOMATIC_MODE, pc->getAutoModeConfig());
  RemoveFile("/data/user/0/com.tavix.power/files/internal_global.properties");
  // With the internal file gone, the waiting MODE=0 and STATE=4 take effect at the next query.
  EXPECT_EQ(STATE_ULTRA_SAVE, pc->getAutoStateforGui());
}

TEST(TavixProductConfig, NoJavaSideFilesKeepTheManualState) {
  WriteInstallation();
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_EQ(3, pc->getAutoStateforGui());
  // The second query must not fall to -1 or to another state when there is still nothing to read.
  EXPECT_EQ(3, pc->getAutoStateforGui());
}

TEST(TavixProductConfig, BatteryTextBeforeAnyStateQueryShowsTheDocumentsThresholds) {
  WriteCommon();
  WriteMain("");
  WriteFile("/system/etc/tavix/NimbuslaneAutomaticMode.xml",
            "<TavixPowerLevels><BatteryLevelThreshold><normal_save>30</normal_save><ultra_save>10</ultra_save>"
            "</BatteryLevelThreshold></TavixPowerLevels>");
  // No call that queries the state comes first, so the automatic-mode document has to be loaded by
  // writeBatteryLevelsStr itself. The missing high_save prints as -1, which with the separator
  // gives "high--1".
  char text[256] = {};
  EXPECT_TRUE(TavixProductConfig::getInstance()->writeBatteryLevelsStr(text));
  EXPECT_STREQ("normal-30 high--1 ultra-10", text);
}

TEST(TavixProductConfig, BatteryTextWithoutAutomaticModeDocument) {
  char text[256] = {};
  // False reports that there are no thresholds, but the text is written all the same, with -1 for
  // each. Callers must look at the return value, not at whether the text is empty.
  EXPECT_FALSE(TavixProductConfig::getInstance()->writeBatteryLevelsStr(text));
  EXPECT_STREQ("normal--1 high--1 ultra--1", text);
}

TEST(TavixProductConfig, VersionFollowsTheProfileUntilTheConstantsAreReadAgain) {
  WriteInstallation();
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // The document says 777, but the number reported at first is another one. It changes to the
  // document's with initOemApp and back again with a package query, so the answer depends on which
  // of the two ran last.
  EXPECT_EQ(38404, pc->getConfigSvnNum());
  pc->initOemApp();
  EXPECT_EQ(777, pc->getConfigSvnNum());
  pc->isPackageApproved("com.unlisted.app");
  EXPECT_EQ(38404, pc->getConfigSvnNum());
}

TEST(TavixProductConfig, VersionIsZeroWithoutMainDocument) {
  EXPECT_EQ(0, TavixProductConfig::getInstance()->getConfigSvnNum());
}

TEST(TavixProductConfig, PeriodicReadIsThrottledByTheTimeInterval) {
  WriteInstallation();
  WriteGlobals("MODE=0\nSTATE=2\n");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // The first read always goes ahead, because no earlier read time is stored.
  pc->readPeriodicInfo(false, false);
  EXPECT_EQ(STATE_NORMAL_SAVE, pc->getPowerStateConfig());
  WriteGlobals("MODE=0\nSTATE=4\n");
  pc->readPeriodicInfo(false, false);  // within time_interval (10 s): not read
  EXPECT_EQ(STATE_NORMAL_SAVE, pc->getPowerStateConfig());
  // Clears the stored read time. The next periodic read then takes place at once, although the
  // interval has not passed.
  pc->initOnReset();
  EXPECT_EQ(0, TavixProductConfigPeer::prevReadTime(pc));
  pc->readPeriodicInfo(false, false);
  EXPECT_EQ(STATE_ULTRA_SAVE, pc->getPowerStateConfig());
}

TEST(TavixProductConfig, StateQueryNeverChangesTheIceState) {
  WriteInstallation();
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  pc->getAutoStateforGui();
  // The state query returned the power state, but m_iceStateConfig keeps its initial STATE_OFF.
  // Only readPeriodicInfo with true as its first argument sets it, here to 3.
  EXPECT_EQ(STATE_OFF, TavixProductConfigPeer::iceState(pc));
  pc->readPeriodicInfo(true, false);
  EXPECT_EQ(3, TavixProductConfigPeer::iceState(pc));
}

TEST(TavixProductConfig, InitOemAppKeepsModeAndState) {
  WriteInstallation();
  WriteGlobals("MODE=0\nSTATE=4\n");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  pc->getAutoStateforGui();
  // Reads the constants of the documents again, but must not bring back the customer document's
  // state of 3 over the 4 from global.properties. It clears the read time, so the next periodic
  // read is not held back.
  pc->initOemApp();
  EXPECT_EQ(STATE_ULTRA_SAVE, pc->getPowerStateConfig());
  EXPECT_EQ(MANUAL_MODE, pc->getAutoModeConfig());
  EXPECT_EQ(0, TavixProductConfigPeer::prevReadTime(pc));
}

TEST(TavixProductConfig, ValidationAsFirstCall) {
  WriteInstallation();
  WriteSchemas("/tmp/schemas");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // Nothing has run before it, so validation itself must load the documents and create the power
  // levels reader. Without a process name it loads them under a placeholder package name.
  EXPECT_TRUE(pc->validateAllXmlFiles("/tmp/schemas"));
  EXPECT_STREQ("invalid.package.name", pc->getTavixConfigXml()->getCurrentPackageName());
  ASSERT_NE(nullptr, pc->getTavixPowerLevelsXml());
  EXPECT_EQ(1, pc->getTavixPowerLevelsXml()->getIsXmlInstalled());
  // A successful validation can be repeated, and a trailing '/' in the directory name is accepted.
  EXPECT_TRUE(pc->validateAllXmlFiles("/tmp/schemas/"));
}

TEST(TavixProductConfig, ValidationUsesTheProcessName) {
  TAVIX_RUN_AS_PROCESS("com.example.viewer");
  WriteInstallation();
  WriteSchemas("/tmp/schemas");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  // Determines the process name first; validation then uses it instead of the placeholder.
  pc->getConfigurationWithoutThread();
  EXPECT_TRUE(pc->validateAllXmlFiles("/tmp/schemas"));
  EXPECT_STREQ("com.example.viewer", pc->getTavixConfigXml()->getCurrentPackageName());
}

TEST(TavixProductConfig, ValidationFailures) {
  WriteInstallation();
  WriteSchemas("/tmp/schemas");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_FALSE(pc->validateAllXmlFiles("/tmp/no-such-dir"));
  // The directory has 245 characters, and "/schemaCustomer.xsd" makes 264 of them. An overlong
  // name must end in false like a missing directory.
  EXPECT_FALSE(pc->validateAllXmlFiles(("/tmp/" + std::string(240, 'd')).c_str()));
  // The other two schemas are still there. One missing schema is enough to fail the whole
  // validation.
  RemoveFile("/tmp/schemas/schemaAutomaticMode.xsd");
  EXPECT_FALSE(pc->validateAllXmlFiles("/tmp/schemas"));
}

TEST(TavixProductConfig, FailedCommonValidationSwitchesTheBlackListsOff) {
  WriteInstallation();
  // Replaces the common document of the installation, adding the black list and keeping the user
  // table path.
  WriteCommon("<priority_black_list>com.blocked.app</priority_black_list>");
  WriteSchemas("/tmp/schemas", "other_root");
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_FALSE(pc->isPackageSupported("com.blocked.app"));
  EXPECT_FALSE(pc->validateAllXmlFiles("/tmp/schemas"));
  // The failed validation marks the common document as unusable, and its black lists go with it. A
  // package refused before is now supported.
  EXPECT_TRUE(pc->isPackageSupported("com.blocked.app"));
  // Now all schemas fit, yet the answer stays false: the common document does not recover from its
  // failure within this process.
  WriteSchemas("/tmp/schemas");
  EXPECT_FALSE(pc->validateAllXmlFiles("/tmp/schemas"));
}

TEST(TavixProductConfig, ValidationNeedsTheMainAndCustomerDocuments) {
  WriteCommon();
  WriteSchemas("/tmp/schemas");
  EXPECT_FALSE(TavixProductConfig::getInstance()->validateAllXmlFiles("/tmp/schemas"));
  // Validation gave up before it set a package name. With a full installation it would have left
  // the placeholder there.
  EXPECT_EQ(nullptr, TavixProductConfig::getInstance()->getTavixConfigXml()->getCurrentPackageName());
}

TEST(TavixProductConfig, CurvesOfTheUserTableReplaceThoseWithTheSameId) {
  WriteInstallation();
  std::string curve;
  // A curve has 256 lines of values, here the identity 0 to 255, followed by the two references
  // and the flag.
  for (int i = 0; i < 256; ++i) curve += std::to_string(i) + "\n";
  curve += "ref1:1\nref2:2\npflag:0\n";
  // The id comes from the end of the file name: g5 gives ('g' << 16) | 5. Two built-in files may
  // share an id, and both are kept. The third file uses the customer key, so curves open with
  // either key.
  WriteEncryptedFile("/etc/tavix/a_g5.ovic", curve, kDocumentKey);
  WriteEncryptedFile("/etc/tavix/b_g5.ovic", curve, kDocumentKey);
  WriteEncryptedFile("/etc/tavix/c_g6.ovic", curve, kCustomerKey);
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  ASSERT_EQ(3u, pc->getCurves().size());
  for (const CurveConfig& c : pc->getCurves()) EXPECT_TRUE(c.isValid());

  WriteEncryptedFile(std::string(kTables) + "/user_g5.ovic", curve, kDocumentKey);
  EXPECT_TRUE(pc->loadCurvesFromDT());
  // The one user curve g5 replaces both built-in ones: 3 - 2 + 1 = 2. It comes first in the list,
  // ahead of g6.
  ASSERT_EQ(2u, pc->getCurves().size());
  EXPECT_EQ(('g' << 16) | 5, pc->getCurves().front().getId());
  // Loading again replaces the user curve by itself, so the list does not grow.
  EXPECT_TRUE(pc->loadCurvesFromDT());
  EXPECT_EQ(2u, pc->getCurves().size());
}

// A listing error is not the end of the directory: the loader answers as for a directory that
// cannot be opened, false with the list unchanged, whichever curve files it had read before.
TEST(TavixProductConfig, ReaddirErrorLoadsNothingOfTheDirectory) {
  WriteInstallation();
  std::string curve;
  for (int i = 0; i < 256; ++i) curve += std::to_string(i) + "\n";
  curve += "ref1:1\nref2:2\npflag:0\n";
  for (const char* name : {"a_g5.ovic", "b_g6.ovic"}) WriteEncryptedFile(std::string("/etc/tavix/") + name, curve, kDocumentKey);
  for (const char* name : {"user_g5.ovic", "user_g7.ovic"})
    WriteEncryptedFile(std::string(kTables) + "/" + name, curve, kDocumentKey);

  // At start-up, after one of the two built-in curve files: no built-in curve.
  g_curveEntriesBeforeReaddirError = 1;
  // Construction loads the built-in curves, so the failure has to be armed before the first
  // getInstance.
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  EXPECT_TRUE(pc->getCurves().empty());
  // The counter has reached 0 and would fail every further listing.
  g_curveEntriesBeforeReaddirError = -1;
  EXPECT_TRUE(pc->loadCurvesFromTavix());
  ASSERT_EQ(2u, pc->getCurves().size());

  // At a reload, before any and after one of the two user curve files: the built-in curves stay,
  // the one of id g5 too, in their order.
  const std::vector<int> builtIn = CurveIds(pc);
  for (int entriesBeforeError : {0, 1}) {
    SCOPED_TRACE(entriesBeforeError);
    g_curveEntriesBeforeReaddirError = entriesBeforeError;
    EXPECT_FALSE(pc->loadCurvesFromDT());
    // Disarmed before the checks, so the next pass and the final load start from a working
    // readdir.
    g_curveEntriesBeforeReaddirError = -1;
    EXPECT_EQ(builtIn, CurveIds(pc));
  }
  EXPECT_TRUE(pc->loadCurvesFromDT());
  std::vector<int> ids = CurveIds(pc);
  // readdir promises no order, so the ids are sorted before the comparison. g5 was replaced, g6
  // remains from the built-in curves and g7 is new.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ((std::vector<int>{('g' << 16) | 5, ('g' << 16) | 6, ('g' << 16) | 7}), ids);
}

TEST(TavixProductConfig, NoCurvesWithoutAUsableMainDocument) {
  std::string curve;
  for (int i = 0; i < 256; ++i) curve += "1\n";
  curve += "ref1:1\nref2:2\npflag:0\n";
  // A complete curve under the document key, like those that load in the tests above. The empty
  // list is therefore due to the missing main document and not to the curve.
  WriteEncryptedFile("/etc/tavix/a_g5.ovic", curve, kDocumentKey);
  EXPECT_TRUE(TavixProductConfig::getInstance()->getCurves().empty());
}
