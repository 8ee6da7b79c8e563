// Faults in the installed and written files, seen through the Java interface's answers: files of
// the wrong kind, files that vanish or change after start-up, permission denied, truncated and
// oversized files. Each case must give its failure answer and nothing else: no crash, no hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "CurveConfig.h"
#include "TavixJavaInterface.h"
#include "TavixProductConfig.h"
#include "TestSupport.h"

using namespace tavix_test;

namespace {

const char kCommon[] = "/system/etc/tavix/NimbuslaneCommonConfig.xml";
const char kCommonEnc[] = "/system/etc/tavix/NimbuslaneCommonConfig.xenc";
const char kMain[] = "/system/etc/tavix/NimbuslaneConfig.xml";
const char kMainEnc[] = "/system/etc/tavix/NimbuslaneConfig.xenc";
const char kCustomer[] = "/system/etc/tavix/NimbuslaneCustomerConfig.xml";
const char kCustomerEnc[] = "/system/etc/tavix/NimbuslaneCustomerConfig.xenc";
const char kAutomatic[] = "/system/etc/tavix/NimbuslaneAutomaticMode.xml";
const char kAutomaticEnc[] = "/system/etc/tavix/NimbuslaneAutomaticMode.xenc";
const char kCapacity[] = "/sys/class/power_supply/battery/capacity";
const char kTables[] = "/data/tables";
const char kGlobal[] = "/data/tables/global.properties";
const char kMaster[] = "/data/tables/master.properties";
const char kApplication[] = "/data/tables/com.faults.app.properties";
const char kInternal[] = "/data/user/0/com.tavix.power/files/internal_global.properties";
const char kSchemas[] = "/tmp/schemas";
const char kCustomerSchema[] = "/tmp/schemas/schemaCustomer.xsd";
const char kCommonSchema[] = "/tmp/schemas/schemaCommon.xsd";
const char kCustomerAppDir[] = "/data/user/0/com.customer.app";
const char kCustomerCache[] = "/data/user/0/com.customer.app/configurationCache.txt";
const char kMainCache[] = "/data/user/0/com.main.app/configurationCache.txt";

const char kTriggers[] = "normal-60 high-40 ultra-20";
const char kProcessName[] = "com.faults.app";
constexpr unsigned kGuardSeconds = 20;

const std::string kCommonText =
    "<Nimbuslane_common><user_table_path>/data/tables</user_table_path>"
    "<priority_black_list>com.blocked.app</priority_black_list></Nimbuslane_common>";
const std::string kMainText =
    "<tavix><svn_version>12</svn_version><customer><customer_key>" + std::string(kCustomerKey) +
    "</customer_key></customer><state>2</state><apps><app name='com.main.app'/></apps></tavix>";
const std::string kCustomerText = "<client><state>3</state><apps><app name='com.customer.app'/></apps></client>";
const std::string kAutomaticText =
    "<TavixPowerLevels><BatteryLevelThreshold><normal_save>60</normal_save><high_save>40</high_save>"
    "<ultra_save>20</ultra_save></BatteryLevelThreshold></TavixPowerLevels>";

void OnHang(int) {
  static const char message[] = "hang guard: a call into the library did not return\n";
  (void)!write(STDERR_FILENO, message, sizeof(message) - 1);
  _exit(124);
}

// Ends the process with a message when the test does not finish in time.
class HangGuard {
 public:
  HangGuard() {
    signal(SIGALRM, OnHang);
    alarm(kGuardSeconds);
  }
  ~HangGuard() { alarm(0); }
};

// Common document with the user table and a black list, main document with the customer key and
// a white list, customer document with a white list and the state 3, automatic-mode document
// with the battery thresholds 60, 40 and 20, battery capacity 50, permissive schemas.
void WriteInstallation() {
  WriteFile(kCommon, kCommonText);
  WriteFile(kMain, kMainText);
  WriteFile(kCustomer, kCustomerText);
  WriteFile(kAutomatic, kAutomaticText);
  WriteFile(kCapacity, "50\n");
  MakeDirs(kTables);
  for (const char* app : {"com.customer.app", "com.main.app", "com.other.app"}) {
    MakeDirs(std::string("/data/user/0/") + app);
  }
  WriteFile(kCustomerSchema, PermissiveSchema("client"));
  WriteFile("/tmp/schemas/schemaAutomaticMode.xsd", PermissiveSchema("TavixPowerLevels"));
  WriteFile(kCommonSchema, PermissiveSchema("Nimbuslane_common"));
}

void ReplaceByDirectory(const char* path) {
  RemoveFile(path);
  MakeDirs(path);
}

void ReplaceByFifo(const char* path) {
  RemoveFile(path);
  ASSERT_EQ(0, mkfifo(path, 0644)) << path;
}

void MakeUnreadable(const char* path) { ASSERT_EQ(0, chmod(path, 0)) << path; }

void CutFile(const char* path, off_t bytes) {
  struct stat st;
  ASSERT_EQ(0, stat(path, &st)) << path;
  ASSERT_EQ(0, truncate(path, st.st_size - bytes)) << path;
}

std::string CurveText(int valueLines) {
  std::string text;
  for (int i = 0; i < valueLines; ++i) text += std::to_string(i) + "\n";
  return text + "ref1:10\nref2:20\npflag:1\n";
}

// The answers of the Java interface, asked in this order (the order matters: the version before
// the automatic-mode reader re-reads the constants, the validation last).
struct Answers {
  long long version;
  bool customerApproved;
  bool mainApproved;
  bool otherApproved;
  bool blockedCompatible;
  int state;
  std::string triggers;
  std::string userTablePath;
  bool valid;
};

std::string Describe(const Answers& a) {
  return "version=" + std::to_string(a.version) +
         " approved(customer,main,other)=" + std::to_string(a.customerApproved) + std::to_string(a.mainApproved) +
         std::to_string(a.otherApproved) + " blockedCompatible=" + std::to_string(a.blockedCompatible) +
         " state=" + std::to_string(a.state) + " triggers='" + a.triggers + "' userTable='" + a.userTablePath +
         "' valid=" + std::to_string(a.valid);
}

Answers Observe() {
  Answers a;
  a.version = tavixGetXmlsVersion();
  a.customerApproved = tavixIsNimbuslaneApproved("com.customer.app");
  a.mainApproved = tavixIsNimbuslaneApproved("com.main.app");
  a.otherApproved = tavixIsNimbuslaneApproved("com.other.app");
  a.blockedCompatible = tavixIsNimbuslaneCompatible("com.blocked.app");
  a.state = tavixGetState();
  char text[TAVIX_RESULT_SIZE] = {};
  tavixGetBatteryLevelTriggersFromXml(text);
  a.triggers = text;
  char path[TAVIX_RESULT_SIZE] = {};
  tavixGetUserTablePath(path);
  a.userTablePath = path;
  a.valid = tavixValidateXmls(kSchemas);
  return a;
}

// The answers of the intact installation, and the usual ways a fault changes them.
Answers Intact() { return {38404, true, true, false, false, 3, kTriggers, kTables, true}; }
Answers ValidationFails() {
  Answers a = Intact();
  a.valid = false;
  return a;
}
Answers WithState(int state) {
  Answers a = Intact();
  a.state = state;
  return a;
}
// Main document not usable: no version, nothing approved, no state constant.
Answers MainUnusable() { return {0, false, false, false, false, 0, kTriggers, kTables, false}; }
// Customer document not usable: nothing approved, the main document's state constant.
Answers CustomerUnusable() { return {38404, false, false, false, false, 2, kTriggers, kTables, false}; }
// Automatic-mode document not usable: state 0 and no trigger text.
Answers AutomaticModeUnusable() { return {38404, true, true, false, false, 0, "", kTables, false}; }
// Common document present but not usable: defaults, no black lists, no automatic mode.
Answers CommonUnusable() { return {38404, true, true, false, true, 0, "", "INVALID", false}; }
// Common document not readable: defaults and no black lists; the automatic mode keeps its
// built-in measurement settings.
Answers CommonUnreadable() { return {38404, true, true, false, true, 3, kTriggers, "INVALID", false}; }

struct FaultCase {
  const char* name;
  void (*prepare)();  // after the intact installation, before the first call
  Answers (*expected)();
  void (*check)();  // after the answers; may be null
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, GiveTheFailureAnswer) {
  TAVIX_RUN_AS_PROCESS(kProcessName);
  HangGuard guard;
  WriteInstallation();
  GetParam().prepare();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Describe(GetParam().expected()), Describe(Observe()));
  if (GetParam().check != nullptr) GetParam().check();
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

void ExpectNoCustomerCache() {
  chmod(kCustomerAppDir, 0755);
  EXPECT_FALSE(FileExists(kCustomerCache));
}

// A cache file that, if read, would answer "not approved" for a white-listed package.
const char kRefusingCache[] = "is_blacklist==1\n";

void ExpectRefusingCacheUntouched() {
  ASSERT_EQ(0, chmod(kCustomerCache, 0600));
  EXPECT_EQ(kRefusingCache, ReadFile(kCustomerCache));
}

// Files of another kind than a regular file, in place of each kind of file. No FIFO has a
// writer: an ordinary open of one for reading would never return.
const FaultCase kKindCases[] = {
    {"MainDocumentIsDirectory", [] { ReplaceByDirectory(kMain); }, MainUnusable, nullptr},
    {"MainDocumentIsFifo", [] { ReplaceByFifo(kMain); }, MainUnusable, nullptr},
    {"CustomerDocumentIsDirectory", [] { ReplaceByDirectory(kCustomer); }, CustomerUnusable, nullptr},
    {"CustomerDocumentIsFifo", [] { ReplaceByFifo(kCustomer); }, CustomerUnusable, nullptr},
    {"CommonDocumentIsDirectory", [] { ReplaceByDirectory(kCommon); }, CommonUnusable, nullptr},
    {"CommonDocumentIsFifo", [] { ReplaceByFifo(kCommon); }, CommonUnusable, nullptr},
    {"AutomaticModeDocumentIsDirectory", [] { ReplaceByDirectory(kAutomatic); }, AutomaticModeUnusable, nullptr},
    {"AutomaticModeDocumentIsFifo", [] { ReplaceByFifo(kAutomatic); }, AutomaticModeUnusable, nullptr},
    {"CustomerSchemaIsDirectory", [] { ReplaceByDirectory(kCustomerSchema); }, ValidationFails, nullptr},
    {"CustomerSchemaIsFifo", [] { ReplaceByFifo(kCustomerSchema); }, ValidationFails, nullptr},
    {"CommonSchemaIsFifo", [] { ReplaceByFifo(kCommonSchema); }, ValidationFails, nullptr},
    {"CurveFilesAreNotRegular",
     [] {
       ReplaceByDirectory("/etc/tavix/a_g5.ovic");
       ReplaceByFifo("/etc/tavix/b_g6.ovic");
       ReplaceByFifo("/data/tables/c_g7.ovic");
       ReplaceByDirectory("/data/tables/d_g8.ovic");
     },
     Intact, nullptr},
    {"GlobalFileIsFifo", [] { ReplaceByFifo(kGlobal); }, Intact, nullptr},
    {"InternalFileIsFifo",
     [] {
       WriteFile(kGlobal, "MODE=0\nSTATE=4\n");
       MakeDirs("/data/user/0/com.tavix.power/files");
       ReplaceByFifo(kInternal);
     },
     [] { return WithState(4); }, nullptr},
    {"MasterAndApplicationFilesAreFifos",
     [] {
       ReplaceByFifo(kMaster);
       ReplaceByFifo(kApplication);
     },
     Intact, nullptr},
    // The reference for the value-file cases: automatic mode, capacity 50 under 60, 40, 20.
    {"AutomaticModeReference", [] { WriteFile(kGlobal, "MODE=1\n"); }, [] { return WithState(2); }, nullptr},
    {"ValueFileIsDirectory",
     [] {
       WriteFile(kGlobal, "MODE=1\n");
       ReplaceByDirectory(kCapacity);
     },
     [] { return WithState(0); }, nullptr},
    {"ValueFileIsFifo",
     [] {
       WriteFile(kGlobal, "MODE=1\n");
       ReplaceByFifo(kCapacity);
     },
     [] { return WithState(0); }, nullptr},
    {"CacheFileIsDirectory", [] { ReplaceByDirectory(kCustomerCache); }, Intact, nullptr},
    {"CacheFileIsFifo", [] { ReplaceByFifo(kCustomerCache); }, Intact, nullptr},
};
INSTANTIATE_TEST_SUITE_P(NotRegularFile, Faults, ::testing::ValuesIn(kKindCases), CaseName);

// Permission denied on each kind of file and on the cache directory.
const FaultCase kPermissionCases[] = {
    {"CommonDocument", [] { MakeUnreadable(kCommon); }, CommonUnreadable, nullptr},
    {"CommonDocumentBesideEncryptedOne",
     [] {
       WriteEncryptedFile(kCommonEnc, "<!-- tavix -->" + kCommonText, kDocumentKey);
       MakeUnreadable(kCommon);
     },
     Intact, nullptr},
    {"MainDocument",
     [] {
       WriteEncryptedFile(kMainEnc, kMainText, kDocumentKey);  // never considered
       MakeUnreadable(kMain);
     },
     MainUnusable, nullptr},
    {"CustomerDocument", [] { MakeUnreadable(kCustomer); }, CustomerUnusable, nullptr},
    {"AutomaticModeDocument", [] { MakeUnreadable(kAutomatic); }, AutomaticModeUnusable, nullptr},
    {"Schema", [] { MakeUnreadable(kCustomerSchema); }, ValidationFails, nullptr},
    {"SchemaBesideEncryptedOne",
     [] {
       WriteEncryptedFile("/tmp/schemas/schemaCustomer.xsde", PermissiveSchema("client"), kDocumentKey);
       MakeUnreadable(kCustomerSchema);
     },
     Intact, nullptr},
    {"SchemaDirectory", [] { MakeUnreadable(kSchemas); }, ValidationFails, nullptr},
    {"CurveFiles",
     [] {
       WriteEncryptedFile("/etc/tavix/a_g5.ovic", CurveText(256), kDocumentKey, 0);
       WriteEncryptedFile("/data/tables/b_g6.ovic", CurveText(256), kDocumentKey, 0);
     },
     Intact, nullptr},
    {"GlobalFile", [] { WriteFile(kGlobal, "MODE=0\nSTATE=4\n", 0); }, Intact, nullptr},
    {"InternalFile",
     [] {
       WriteFile(kGlobal, "MODE=0\nSTATE=4\n");
       WriteFile(kInternal, "ON=1\n", 0);
     },
     [] { return WithState(4); }, nullptr},
    {"MasterAndApplicationFiles",
     [] {
       WriteFile(kMaster, "ENABLED=1\n", 0);
       WriteFile(kApplication, "ENABLED=1\n", 0);
     },
     Intact, nullptr},
    {"ValueFile",
     [] {
       WriteFile(kGlobal, "MODE=1\n");
       MakeUnreadable(kCapacity);
     },
     [] { return WithState(0); }, nullptr},
    {"CacheFile", [] { WriteFile(kCustomerCache, kRefusingCache, 0); }, Intact, ExpectRefusingCacheUntouched},
    {"CacheDirectory", [] { MakeUnreadable(kCustomerAppDir); }, Intact, ExpectNoCustomerCache},
    {"ReadOnlyCacheDirectory", [] { ASSERT_EQ(0, chmod(kCustomerAppDir, 0555)); }, Intact, ExpectNoCustomerCache},
    {"MissingCacheDirectory", [] { ASSERT_EQ(0, rmdir(kCustomerAppDir)); }, Intact, ExpectNoCustomerCache},
};
INSTANTIATE_TEST_SUITE_P(PermissionDenied, Faults, ::testing::ValuesIn(kPermissionCases), CaseName);

std::string Filler(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "# filler line of a properties file\n";
  return text;
}

// Truncated encrypted documents, huge properties files and long value files.
const FaultCase kSizeCases[] = {
    {"EncryptedMainDocumentCutShort",
     [] {
       RemoveFile(kMain);
       WriteEncryptedFile(kMainEnc, kMainText, kDocumentKey);
       CutFile(kMainEnc, 5);
     },
     MainUnusable, nullptr},
    {"EncryptedMainDocumentCutByABlock",
     [] {
       RemoveFile(kMain);
       WriteEncryptedFile(kMainEnc, kMainText, kDocumentKey);
       CutFile(kMainEnc, 16);
     },
     MainUnusable, nullptr},
    {"EncryptedCustomerDocumentCutShort",
     [] {
       RemoveFile(kCustomer);
       WriteEncryptedFile(kCustomerEnc, kCustomerText, kCustomerKey);
       CutFile(kCustomerEnc, 7);
     },
     CustomerUnusable, nullptr},
    {"EncryptedAutomaticModeDocumentCutShort",
     [] {
       RemoveFile(kAutomatic);
       WriteEncryptedFile(kAutomaticEnc, kAutomaticText, kCustomerKey);
       CutFile(kAutomaticEnc, 3);
     },
     AutomaticModeUnusable, nullptr},
    {"HugeGlobalFile", [] { WriteFile(kGlobal, Filler(4 << 20) + "MODE=0\nSTATE=4\n"); }, [] { return WithState(4); },
     nullptr},
    {"HugeInternalFile",
     [] {
       WriteFile(kGlobal, "MODE=0\nSTATE=4\n");
       WriteFile(kInternal, Filler(4 << 20) + "ON=1\n");
     },
     Intact, nullptr},
    {"LongValueFileOfDigits",
     [] {
       WriteFile(kGlobal, "MODE=1\n");
       WriteFile(kCapacity, std::string(300, '5'));
     },
     [] { return WithState(4); }, nullptr},
    {"LongValueFileOfLineFeeds",
     [] {
       WriteFile(kGlobal, "MODE=1\n");
       WriteFile(kCapacity, "35" + std::string(300, '\n'));
     },
     [] { return WithState(3); }, nullptr},
    {"LongValueFileOfSpaces",
     [] {
       WriteFile(kGlobal, "MODE=1\n");
       WriteFile(kCapacity, "35" + std::string(300, ' '));
     },
     [] { return WithState(4); }, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Size, Faults, ::testing::ValuesIn(kSizeCases), CaseName);

// The stamp lines of a cache file set to a time long past, so that the next read renews it.
void MakeCacheStampsStale(const char* cachePath) {
  std::string text = ReadFile(cachePath);
  for (const std::string key : {"tavix_ts==", "customer_ts=="}) {
    const std::string::size_type at = text.find(key);
    ASSERT_NE(std::string::npos, at) << cachePath;
    const std::string::size_type end = text.find('\n', at);
    ASSERT_NE(std::string::npos, end) << cachePath;
    text.replace(at + key.size(), end - at - key.size(), "20000101000000");
  }
  WriteFile(cachePath, text);
}

void ApproveBothListedPackages() {
  EXPECT_TRUE(tavixIsNimbuslaneApproved("com.customer.app"));
  EXPECT_TRUE(tavixIsNimbuslaneApproved("com.main.app"));
  ASSERT_TRUE(FileExists(kCustomerCache));
  ASSERT_TRUE(FileExists(kMainCache));
}

TEST(FaultsAfterStartUp, DocumentsRemovedKeepTheParsedAnswers) {
  HangGuard guard;
  WriteInstallation();
  EXPECT_EQ(38404, tavixGetXmlsVersion());
  for (const char* path : {kCommon, kMain, kCustomer, kAutomatic}) RemoveFile(path);
  // The second round answers from the cache files, whose stamps could not be taken.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(tavixIsNimbuslaneApproved("com.customer.app")) << round;
    EXPECT_TRUE(tavixIsNimbuslaneApproved("com.main.app")) << round;
    EXPECT_FALSE(tavixIsNimbuslaneApproved("com.other.app")) << round;
    EXPECT_FALSE(tavixIsNimbuslaneCompatible("com.blocked.app")) << round;
  }
  // The automatic-mode document is opened only by the first state query: it is gone by then.
  EXPECT_EQ(0, tavixGetState());
  char text[TAVIX_RESULT_SIZE] = {};
  tavixGetBatteryLevelTriggersFromXml(text);
  EXPECT_STREQ("", text);
  EXPECT_FALSE(tavixValidateXmls(kSchemas));
}

// A document changed after its cache files were written, with the stored stamps stale: the
// renewal reads the document again and answers from what it finds.
struct RenewalCase {
  const char* name;
  void (*change)();
  bool customerApproved;
  bool mainApproved;
};

void PrintTo(const RenewalCase& c, std::ostream* os) { *os << c.name; }

class FaultsUnderTheCache : public ::testing::TestWithParam<RenewalCase> {};

TEST_P(FaultsUnderTheCache, RenewalAnswersFromWhatIsLeft) {
  HangGuard guard;
  WriteInstallation();
  ApproveBothListedPackages();
  if (HasFatalFailure()) return;
  MakeCacheStampsStale(kCustomerCache);
  MakeCacheStampsStale(kMainCache);
  GetParam().change();
  if (HasFatalFailure()) return;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(GetParam().customerApproved, tavixIsNimbuslaneApproved("com.customer.app")) << round;
    EXPECT_EQ(GetParam().mainApproved, tavixIsNimbuslaneApproved("com.main.app")) << round;
    EXPECT_FALSE(tavixIsNimbuslaneApproved("com.other.app")) << round;
  }
}

std::string RenewalName(const ::testing::TestParamInfo<RenewalCase>& info) { return info.param.name; }

const RenewalCase kRenewalCases[] = {
    {"CustomerDocumentBecomesDirectory", [] { ReplaceByDirectory(kCustomer); }, false, true},
    {"CustomerDocumentBecomesFifo", [] { ReplaceByFifo(kCustomer); }, false, true},
    {"CustomerDocumentRemoved", [] { RemoveFile(kCustomer); }, true, true},
    {"CustomerDocumentUnreadable", [] { MakeUnreadable(kCustomer); }, false, true},
    {"MainDocumentBecomesDirectory", [] { ReplaceByDirectory(kMain); }, true, false},
    {"MainDocumentBecomesFifo", [] { ReplaceByFifo(kMain); }, true, false},
    {"MainDocumentRemoved", [] { RemoveFile(kMain); }, true, true},
    {"MainDocumentUnreadable", [] { MakeUnreadable(kMain); }, true, false},
};
INSTANTIATE_TEST_SUITE_P(Changed, FaultsUnderTheCache, ::testing::ValuesIn(kRenewalCases), RenewalName);

// A cache file that says "not approved" for a white-listed package is believed; the same file
// grown past any size this system writes is not read: it is renewed from the white lists and
// the documents, and written again as the 58 lines.
class FaultsInTheCacheFile : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultsInTheCacheFile, OversizedFileIsRenewed) {
  HangGuard guard;
  WriteInstallation();
  EXPECT_TRUE(tavixIsNimbuslaneApproved("com.customer.app"));
  std::string text = ReadFile(kCustomerCache);
  const std::string::size_type at = text.find("is_blacklist==0\n");
  ASSERT_NE(std::string::npos, at);
  text.replace(at, 16, "is_blacklist==1\n");
  const size_t padding = GetParam();
  if (padding > 0) text += std::string(padding, 'x') + "\n";
  WriteFile(kCustomerCache, text);
  // Another package in between, so that the next query makes the package current again.
  EXPECT_FALSE(tavixIsNimbuslaneApproved("com.other.app"));
  const bool believed = padding == 0;
  EXPECT_EQ(!believed, tavixIsNimbuslaneApproved("com.customer.app"));
  EXPECT_EQ(38404, tavixGetXmlsVersion());
  const std::string after = ReadFile(kCustomerCache);
  if (believed) {
    EXPECT_EQ(text, after);
  } else {
    EXPECT_EQ(58, std::count(after.begin(), after.end(), '\n'));
    EXPECT_EQ(0u, after.find("mode==wvs\n"));
    EXPECT_NE(std::string::npos, after.find("\nis_blacklist==0\n"));
  }
  EXPECT_EQ(!believed, tavixIsNimbuslaneApproved("com.customer.app"));
}

INSTANTIATE_TEST_SUITE_P(Padding, FaultsInTheCacheFile, ::testing::Values(0, 70 * 1024, 4 << 20));

// Broken curve files, built-in and in the user table: kept as invalid curves, no other effect.
struct CurveCase {
  const char* name;
  void (*write)(const char* path);
  bool valid;
  int id;
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class FaultsInCurveFiles : public ::testing::TestWithParam<CurveCase> {};

TEST_P(FaultsInCurveFiles, GiveAnInvalidCurve) {
  HangGuard guard;
  WriteInstallation();
  GetParam().write("/etc/tavix/curve_g5.ovic");
  GetParam().write("/data/tables/curve_g5.ovic");
  if (HasFatalFailure()) return;
  TavixProductConfig* pc = TavixProductConfig::getInstance();
  ASSERT_EQ(1u, pc->getCurves().size());
  EXPECT_EQ(GetParam().valid, pc->getCurves().front().isValid());
  EXPECT_EQ(GetParam().id, pc->getCurves().front().getId());
  // Each state query reloads the user table's curve, which replaces the one of its id.
  EXPECT_EQ(3, tavixGetState());
  EXPECT_EQ(3, tavixGetState());
  ASSERT_EQ(1u, pc->getCurves().size());
  EXPECT_EQ(GetParam().valid, pc->getCurves().front().isValid());
  EXPECT_EQ(GetParam().id, pc->getCurves().front().getId());
}

std::string CurveName(const ::testing::TestParamInfo<CurveCase>& info) { return info.param.name; }

constexpr int kCurveG5 = ('g' << 16) | 5;

const CurveCase kCurveCases[] = {
    {"Reference", [](const char* path) { WriteEncryptedFile(path, CurveText(256), kDocumentKey); }, true, kCurveG5},
    {"FewerThan256ValueLines", [](const char* path) { WriteEncryptedFile(path, CurveText(200), kDocumentKey); }, false,
     kCurveG5},
    {"CiphertextCutShort",
     [](const char* path) {
       WriteEncryptedFile(path, CurveText(256), kDocumentKey);
       CutFile(path, 7);
     },
     false, -1},
    {"CiphertextCutByABlock",
     [](const char* path) {
       WriteEncryptedFile(path, CurveText(256), kDocumentKey);
       CutFile(path, 16);
     },
     false, -1},
    {"EmptyFile", [](const char* path) { WriteFile(path, ""); }, false, -1},
};
INSTANTIATE_TEST_SUITE_P(Broken, FaultsInCurveFiles, ::testing::ValuesIn(kCurveCases), CurveName);

}  // namespace
