// Common configuration: choice of the document, the settings and their limits, the singleton,
// the measurement configuration and the validation of the common document.
#include "TavixCommonXml.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "TavixPaths.h"
#include "TestSupport.h"

using namespace tavix_test;

struct TavixCommonXmlPeer {
  static pthread_mutex_t* lock() { return &TavixCommonXml::m_lock; }
};

namespace {

std::string CommonDocument(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<Nimbuslane_common>" + body + "</Nimbuslane_common>\n";
}

void WritePlainCommon(const std::string& body, mode_t mode = 0644) {
  WriteFile(TAVIX_COMMON_CONFIG_XML, CommonDocument(body), mode);
}

void ExpectAllDefaults(TavixCommonXml* common) {
  EXPECT_STREQ("INVALID", common->getUserDBPath());
  EXPECT_STREQ("INVALID", common->getSoc());
  EXPECT_STREQ("INVALID", common->getMultiWindowLayerName());
  EXPECT_STREQ("INVALID", common->getSplashScreenLayers());
  EXPECT_STREQ("com.tavix.power", common->getGuiPackageName());
  EXPECT_FLOAT_EQ(-1.0f, common->getDpi());
  EXPECT_EQ(0, common->getLogLevel());
  EXPECT_EQ(256, common->getMaxBrightness());
  EXPECT_EQ(1, common->getGamma_coef_a());
  EXPECT_EQ(10000, common->getGamma_coef_b());
  EXPECT_EQ(0, common->getGamma_coef_c());
  int average = -7, hysteresis = -7, frequency = -7;
  common->getAmbientParams(&average, &hysteresis, &frequency);
  EXPECT_EQ(1, average);
  EXPECT_EQ(0, hysteresis);
  EXPECT_EQ(1, frequency);
  EXPECT_EQ(100000, common->getAmbientOutdoorLow());
  EXPECT_EQ(100000, common->getAmbientOutdoorHigh());
  EXPECT_EQ(0, common->getLutFramesBetweenUpdate());
  EXPECT_EQ(255, common->getLutRGBChangeInUpdate());
  EXPECT_FALSE(common->getBacklightAnimationOn());
  EXPECT_EQ(0, common->getBacklightAnimationStepSize());
  EXPECT_EQ(0, common->getBrightnessFloor());
  EXPECT_EQ(255, common->getMaxBrightnessReduction());
}

// --- Choice of the document file --------------------------------------------------------------

struct DocumentChoiceCase {
  const char* label;
  std::function<void()> install;
  bool usable;
  const char* soc;  // null: every setting has its default
};

void PrintTo(const DocumentChoiceCase& c, std::ostream* os) { *os << c.label; }

class CommonDocumentChoice : public ::testing::TestWithParam<DocumentChoiceCase> {};

TEST_P(CommonDocumentChoice, PicksTheDocument) {
  GetParam().install();
  TavixCommonXml* common = TavixCommonXml::getInstance();
  ASSERT_NE(nullptr, common);
  EXPECT_EQ(GetParam().usable, common->isCommonXmlOk());
  if (GetParam().soc == nullptr) {
    ExpectAllDefaults(common);
  } else {
    EXPECT_STREQ(GetParam().soc, common->getSoc());
  }
}

const std::string kEncryptedBody = CommonDocument("<!-- tavix --><soc>from-xenc</soc>");

INSTANTIATE_TEST_SUITE_P(
    Cases, CommonDocumentChoice,
    ::testing::Values(
        DocumentChoiceCase{"NoDocument", [] {}, false, nullptr},
        DocumentChoiceCase{"PlainOnly", [] { WritePlainCommon("<soc>from-xml</soc>"); }, true, "from-xml"},
        DocumentChoiceCase{"PlainWinsOverEncrypted",
                           [] {
                             WritePlainCommon("<soc>from-xml</soc>");
                             WriteEncryptedFile(TAVIX_COMMON_CONFIG_XENC, kEncryptedBody, kDocumentKey);
                           },
                           true, "from-xml"},
        DocumentChoiceCase{"EncryptedOnly",
                           [] { WriteEncryptedFile(TAVIX_COMMON_CONFIG_XENC, kEncryptedBody, kDocumentKey); }, true,
                           "from-xenc"},
        DocumentChoiceCase{"PlainNotWellFormedBesideEncrypted",
                           [] {
                             WriteFile(TAVIX_COMMON_CONFIG_XML, "<Nimbuslane_common><soc>x</soc>");
                             WriteEncryptedFile(TAVIX_COMMON_CONFIG_XENC, kEncryptedBody, kDocumentKey);
                           },
                           false, nullptr},
        DocumentChoiceCase{"PlainUnreadableBesideEncrypted",
                           [] {
                             WritePlainCommon("<soc>from-xml</soc>", 0000);
                             WriteEncryptedFile(TAVIX_COMMON_CONFIG_XENC, kEncryptedBody, kDocumentKey);
                           },
                           true, "from-xenc"},
        DocumentChoiceCase{"EncryptedWithoutTheWords",
                           [] {
                             WriteEncryptedFile(TAVIX_COMMON_CONFIG_XENC,
                                                CommonDocument("<soc>abc</soc><max_brightness>7</max_brightness>"),
                                                kDocumentKey);
                           },
                           false, nullptr},
        DocumentChoiceCase{"EncryptedWithAnotherKey",
                           [] { WriteEncryptedFile(TAVIX_COMMON_CONFIG_XENC, kEncryptedBody, kCustomerKey); }, false,
                           nullptr},
        DocumentChoiceCase{"WrongRootElement",
                           [] { WriteFile(TAVIX_COMMON_CONFIG_XML, "<tavix><soc>abc</soc></tavix>"); }, true, nullptr}),
    [](const ::testing::TestParamInfo<DocumentChoiceCase>& info) { return std::string(info.param.label); });

// --- Settings ------------------------------------------------------------------------------------

TEST(CommonSettings, ReadsEverySettingFromTheDocument) {
  WritePlainCommon(
      "<default_log_level>3</default_log_level><max_brightness>200</max_brightness>"
      "<gamma_coef_a>2</gamma_coef_a><gamma_coef_b>22000</gamma_coef_b><gamma_coef_c>-4</gamma_coef_c>"
      "<multi_window_layer>layerA</multi_window_layer><GuiPackageName>com.vendor.gui</GuiPackageName>"
      "<dpi>32000</dpi><user_table_path>/data/tables</user_table_path><soc>sdm845</soc>"
      "<splash_screen_layers>splash</splash_screen_layers>"
      "<ambient_light_thresholds><average>5</average><hysteresis>7</hysteresis>"
      "<samplingFrequency>9</samplingFrequency><outdoor_low_threshold>3000</outdoor_low_threshold>"
      "<outdoor_high_threshold>9000</outdoor_high_threshold></ambient_light_thresholds>"
      "<lut_frames_between_update>11</lut_frames_between_update>"
      "<lut_rgb_change_in_update>12</lut_rgb_change_in_update><backlightAnimationOn>1</backlightAnimationOn>"
      "<backlightAnimationStepSize>13</backlightAnimationStepSize><brightness_floor>14</brightness_floor>"
      "<max_brightness_reduction>15</max_brightness_reduction>");
  TavixCommonXml* common = TavixCommonXml::getInstance();
  EXPECT_EQ(3, common->getLogLevel());
  EXPECT_EQ(200, common->getMaxBrightness());
  EXPECT_EQ(2, common->getGamma_coef_a());
  EXPECT_EQ(22000, common->getGamma_coef_b());
  EXPECT_EQ(-4, common->getGamma_coef_c());
  EXPECT_STREQ("layerA", common->getMultiWindowLayerName());
  EXPECT_STREQ("com.vendor.gui", common->getGuiPackageName());
  EXPECT_FLOAT_EQ(32000.0f, common->getDpi());
  EXPECT_STREQ("/data/tables", common->getUserDBPath());
  EXPECT_STREQ("sdm845", common->getSoc());
  EXPECT_STREQ("splash", common->getSplashScreenLayers());
  int average = 0, hysteresis = 0, frequency = 0;
  common->getAmbientParams(&average, &hysteresis, &frequency);
  EXPECT_EQ(5, average);
  EXPECT_EQ(7, hysteresis);
  EXPECT_EQ(9, frequency);
  EXPECT_EQ(3000, common->getAmbientOutdoorLow());
  EXPECT_EQ(9000, common->getAmbientOutdoorHigh());
  EXPECT_EQ(11, common->getLutFramesBetweenUpdate());
  EXPECT_EQ(12, common->getLutRGBChangeInUpdate());
  EXPECT_TRUE(common->getBacklightAnimationOn());
  EXPECT_EQ(13, common->getBacklightAnimationStepSize());
  EXPECT_EQ(14, common->getBrightnessFloor());
  EXPECT_EQ(15, common->getMaxBrightnessReduction());
}

// One document per case: the element as written and the value that its setting takes.
struct NumberCase {
  const char* label;
  const char* body;
  double (*read)(TavixCommonXml*);
  double expected;
};

double MaxBrightness(TavixCommonXml* c) { return c->getMaxBrightness(); }
double LogLevel(TavixCommonXml* c) { return c->getLogLevel(); }
double AmbientAverage(TavixCommonXml* c) {
  int average = 0, hysteresis = 0, frequency = 0;
  c->getAmbientParams(&average, &hysteresis, &frequency);
  return average;
}
double Dpi(TavixCommonXml* c) { return c->getDpi(); }
double OutdoorLow(TavixCommonXml* c) { return c->getAmbientOutdoorLow(); }
double BacklightOn(TavixCommonXml* c) { return c->getBacklightAnimationOn() ? 1 : 0; }

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.label; }

class CommonNumberSetting : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CommonNumberSetting, AppliesTheLengthLimit) {
  WritePlainCommon(GetParam().body);
  EXPECT_DOUBLE_EQ(GetParam().expected, GetParam().read(TavixCommonXml::getInstance()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommonNumberSetting,
    ::testing::Values(
        NumberCase{"MaxBrightnessEmpty", "<max_brightness/>", MaxBrightness, 0},
        NumberCase{"MaxBrightnessLetters", "<max_brightness>abc</max_brightness>", MaxBrightness, 0},
        NumberCase{"MaxBrightnessLeadingNumber", "<max_brightness>12abc</max_brightness>", MaxBrightness, 12},
        NumberCase{"MaxBrightnessNegative", "<max_brightness>-5</max_brightness>", MaxBrightness, -5},
        NumberCase{"MaxBrightnessNineWithSpace", "<max_brightness>\n    300\n</max_brightness>", MaxBrightness, 300},
        NumberCase{"MaxBrightnessTooLongWithSpace", "<max_brightness>\n        300\n    </max_brightness>",
                   MaxBrightness, 256},
        NumberCase{"MaxBrightnessFirstElementCounts",
                   "<max_brightness>40</max_brightness><max_brightness>50</max_brightness>", MaxBrightness, 40},
        NumberCase{"LogLevelTwoDigits", "<default_log_level>99</default_log_level>", LogLevel, 99},
        NumberCase{"LogLevelThreeDigits", "<default_log_level>100</default_log_level>", LogLevel, 0},
        NumberCase{"AmbientAverageTwoDigits",
                   "<ambient_light_thresholds><average>10</average></ambient_light_thresholds>", AmbientAverage, 10},
        NumberCase{"AmbientAverageThreeDigits",
                   "<ambient_light_thresholds><average>100</average></ambient_light_thresholds>", AmbientAverage, 1},
        NumberCase{"DpiFiveDigits", "<dpi>48000</dpi>", Dpi, 48000},
        NumberCase{"DpiSixDigits", "<dpi>480000</dpi>", Dpi, -1},
        NumberCase{"DpiFraction", "<dpi>320.5</dpi>", Dpi, 320},
        NumberCase{"OutdoorLowNineDigits",
                   "<ambient_light_thresholds><outdoor_low_threshold>123456789</outdoor_low_threshold>"
                   "</ambient_light_thresholds>",
                   OutdoorLow, 123456789},
        NumberCase{"OutdoorLowTenDigits",
                   "<ambient_light_thresholds><outdoor_low_threshold>1234567890</outdoor_low_threshold>"
                   "</ambient_light_thresholds>",
                   OutdoorLow, 100000},
        NumberCase{"BacklightTwo", "<backlightAnimationOn>2</backlightAnimationOn>", BacklightOn, 1},
        NumberCase{"BacklightMinusOne", "<backlightAnimationOn>-1</backlightAnimationOn>", BacklightOn, 1},
        NumberCase{"BacklightZero", "<backlightAnimationOn>0</backlightAnimationOn>", BacklightOn, 0},
        NumberCase{"BacklightEmpty", "<backlightAnimationOn></backlightAnimationOn>", BacklightOn, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.label); });

TEST(CommonSettings, EmptyTexts) {
  WritePlainCommon("<user_table_path/><soc></soc><multi_window_layer/><GuiPackageName/><splash_screen_layers/>");
  TavixCommonXml* common = TavixCommonXml::getInstance();
  EXPECT_STREQ("INVALID", common->getUserDBPath());
  EXPECT_STREQ("INVALID", common->getSoc());
  EXPECT_STREQ("", common->getMultiWindowLayerName());
  EXPECT_STREQ("", common->getGuiPackageName());
  EXPECT_STREQ("", common->getSplashScreenLayers());
}

TEST(CommonSettings, TextLengthLimit) {
  const std::string text255(255, 'p');
  const std::string text256(256, 's');
  WritePlainCommon("<user_table_path>" + text255 + "</user_table_path><soc>" + text256 + "</soc><GuiPackageName>" +
                   text256 + "</GuiPackageName>");
  TavixCommonXml* common = TavixCommonXml::getInstance();
  EXPECT_EQ(text255, common->getUserDBPath());
  EXPECT_STREQ("INVALID", common->getSoc());
  EXPECT_STREQ("com.tavix.power", common->getGuiPackageName());
}

TEST(CommonSettings, TextsAreKeptAsWrittenAndTheFirstElementCounts) {
  WritePlainCommon("<user_table_path>  /data/tables \n</user_table_path><soc>first</soc><soc>second</soc>");
  TavixCommonXml* common = TavixCommonXml::getInstance();
  EXPECT_STREQ("  /data/tables \n", common->getUserDBPath());
  EXPECT_STREQ("first", common->getSoc());
}

// --- Singleton -----------------------------------------------------------------------------------

TEST(CommonSingleton, TwoThreadsGetOneInstance) {
  WritePlainCommon("<soc>shared</soc>");
  std::atomic<int> ready{0};
  TavixCommonXml* seen[2] = {nullptr, nullptr};
  auto run = [&](int index) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    seen[index] = TavixCommonXml::getInstance();
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();
  ASSERT_NE(nullptr, seen[0]);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], TavixCommonXml::getInstance());
  EXPECT_STREQ("shared", seen[1]->getSoc());
}

TEST(CommonSingleton, SettingsAreReadOnce) {
  WritePlainCommon("<soc>before</soc>");
  TavixCommonXml* common = TavixCommonXml::getInstance();
  WritePlainCommon("<soc>after</soc>");
  EXPECT_EQ(common, TavixCommonXml::getInstance());
  EXPECT_STREQ("before", TavixCommonXml::getInstance()->getSoc());
}

TEST(CommonSingleton, FailingMutexStillGivesTheOneInstance) {
  // An error-checking mutex already held by this thread refuses the lock (EDEADLK).
  WritePlainCommon("<soc>unlocked</soc>");
  pthread_mutexattr_t attributes;
  ASSERT_EQ(0, pthread_mutexattr_init(&attributes));
  ASSERT_EQ(0, pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK));
  ASSERT_EQ(0, pthread_mutex_init(TavixCommonXmlPeer::lock(), &attributes));
  pthread_mutexattr_destroy(&attributes);
  ASSERT_EQ(0, pthread_mutex_lock(TavixCommonXmlPeer::lock()));
  ASSERT_NE(0, pthread_mutex_lock(TavixCommonXmlPeer::lock()));

  TavixCommonXml* common = TavixCommonXml::getInstance();
  ASSERT_NE(nullptr, common);
  EXPECT_STREQ("unlocked", common->getSoc());
  EXPECT_EQ(common, TavixCommonXml::getInstance());
  EXPECT_EQ(0, pthread_mutex_unlock(TavixCommonXmlPeer::lock()));  // still held, and held only once
  EXPECT_EQ(common, TavixCommonXml::getInstance());
}

// --- Measurement configuration -------------------------------------------------------------------

TEST(CommonMeasurement, WithoutDocument) {
  TavixCommonXml* common = TavixCommonXml::getInstance();
  char buffer[TAVIX_LONG_PATH_SIZE];
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_FALSE(common->getMeasurementConfigurationFilePath(BATTERY_LEVEL_FACTOR, buffer));
  EXPECT_EQ('x', buffer[0]);
  EXPECT_FLOAT_EQ(-1.0f, common->getMeasurementConfigurationRatio(BATTERY_TEMP_FACTOR));
  EXPECT_EQ(-1, common->getMeasurementConfigurationInt(CPU_TEMP_FACTOR, "average"));
}

TEST(CommonMeasurement, ReadsEachSection) {
  WritePlainCommon(
      "<MeasurementConfiguration>"
      "<BatteryLevel><file>/sys/level</file><ratio>0.5</ratio><average>12</average><hysteresis>0</hysteresis>"
      "<samplingFrequency>\n 5\n</samplingFrequency></BatteryLevel>"
      "<BatteryTemp><file></file><ratio></ratio><average>1234567</average><hysteresis>12345678</hysteresis>"
      "</BatteryTemp>"
      "<CpuTemp><file>/sys/cpu</file><ratio>abc</ratio><average>x</average></CpuTemp>"
      "<BatteryStatus><file>/sys/status</file></BatteryStatus>"
      "</MeasurementConfiguration>");
  TavixCommonXml* common = TavixCommonXml::getInstance();
  struct FileCase {
    AutomaticModeFactor factor;
    bool found;
    const char* text;
  };
  const FileCase files[] = {
      {BATTERY_LEVEL_FACTOR, true, "/sys/level"},
      {BATTERY_TEMP_FACTOR, false, ""},
      {CPU_TEMP_FACTOR, true, "/sys/cpu"},
      {BATTERY_STATUS_FACTOR, true, "/sys/status"},
      // An unknown factor has no section and must not reach another one.
      {static_cast<AutomaticModeFactor>(7), false, ""},
  };
  for (const FileCase& c : files) {
    char buffer[TAVIX_LONG_PATH_SIZE];
    memset(buffer, 0, sizeof(buffer));
    EXPECT_EQ(c.found, common->getMeasurementConfigurationFilePath(c.factor, buffer)) << c.factor;
    EXPECT_STREQ(c.text, buffer) << c.factor;
  }

  EXPECT_FLOAT_EQ(0.5f, common->getMeasurementConfigurationRatio(BATTERY_LEVEL_FACTOR));
  EXPECT_FLOAT_EQ(0.0f, common->getMeasurementConfigurationRatio(BATTERY_TEMP_FACTOR));
  EXPECT_FLOAT_EQ(0.0f, common->getMeasurementConfigurationRatio(CPU_TEMP_FACTOR));
  EXPECT_FLOAT_EQ(-1.0f, common->getMeasurementConfigurationRatio(BATTERY_STATUS_FACTOR));
  EXPECT_FLOAT_EQ(-1.0f, common->getMeasurementConfigurationRatio(static_cast<AutomaticModeFactor>(-1)));

  struct IntCase {
    AutomaticModeFactor factor;
    const char* field;
    int expected;
  };
  const IntCase ints[] = {
      {BATTERY_LEVEL_FACTOR, "average", 12},
      {BATTERY_LEVEL_FACTOR, "hysteresis", 0},
      {BATTERY_LEVEL_FACTOR, "samplingFrequency", 5},
      {BATTERY_TEMP_FACTOR, "average", 1234567},
      {BATTERY_TEMP_FACTOR, "hysteresis", -1},
      {BATTERY_TEMP_FACTOR, "samplingFrequency", -1},
      {CPU_TEMP_FACTOR, "average", 0},
      {static_cast<AutomaticModeFactor>(4), "average", -1},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(c.expected, common->getMeasurementConfigurationInt(c.factor, c.field)) << c.factor << " " << c.field;
  }
}

// --- Validation ----------------------------------------------------------------------------------

const char kPassingSchema[] =
    "<?xml version=\"1.0\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
    "  <xs:element name=\"Nimbuslane_common\">\n"
    "    <xs:complexType><xs:sequence>\n"
    "      <xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>\n"
    "    </xs:sequence></xs:complexType>\n"
    "  </xs:element>\n"
    "</xs:schema>\n";

// Requires an element that the fixture document does not have.
const char kFailingSchema[] =
    "<?xml version=\"1.0\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
    "  <xs:element name=\"Nimbuslane_common\">\n"
    "    <xs:complexType><xs:sequence>\n"
    "      <xs:element name=\"required_setting\" type=\"xs:string\"/>\n"
    "    </xs:sequence></xs:complexType>\n"
    "  </xs:element>\n"
    "</xs:schema>\n";

const char kValidatedBody[] = "<soc>sdm</soc><priority_black_list>com.listed.app</priority_black_list>";

// A directory whose path has exactly `length` characters.
std::string DirectoryOfLength(size_t length) {
  std::string dir = "/tmp/";
  while (dir.size() + 101 < length) dir += std::string(99, 'd') + "/";
  dir += std::string(length - dir.size(), 'e');
  MakeDirs(dir);
  return dir;
}

struct ValidationCase {
  const char* label;
  std::function<std::string()> install;  // installs the fixtures, returns the directory to pass
  bool valid;
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.label; }

class CommonValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(CommonValidation, ChoosesTheSchema) {
  std::string dir = GetParam().install();
  TavixCommonXml* common = TavixCommonXml::getInstance();
  EXPECT_EQ(GetParam().valid, common->validateCommonXml(dir.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommonValidation,
    ::testing::Values(ValidationCase{"NoDocument",
                                     [] {
                                       WriteFile("/tmp/schemas/schemaCommon.xsd", kPassingSchema);
                                       return std::string("/tmp/schemas");
                                     },
                                     false},
                      ValidationCase{"DocumentNotLoaded",
                                     [] {
                                       WriteFile(TAVIX_COMMON_CONFIG_XML, "<Nimbuslane_common>");
                                       WriteFile("/tmp/schemas/schemaCommon.xsd", kPassingSchema);
                                       return std::string("/tmp/schemas");
                                     },
                                     false},
                      ValidationCase{"NoSchema",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       MakeDirs("/tmp/schemas");
                                       return std::string("/tmp/schemas");
                                     },
                                     false},
                      ValidationCase{"PlainSchemaBeforeEncrypted",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       WriteFile("/tmp/schemas/schemaCommon.xsd", kPassingSchema);
                                       WriteFile("/tmp/schemas/schemaCommon.xsde", "not an encrypted schema");
                                       return std::string("/tmp/schemas");
                                     },
                                     true},
                      ValidationCase{"EncryptedSchemaOnly",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       WriteEncryptedFile("/tmp/schemas/schemaCommon.xsde", kPassingSchema,
                                                          kDocumentKey);
                                       return std::string("/tmp/schemas");
                                     },
                                     true},
                      ValidationCase{"UnreadablePlainSchemaFallsBackToEncrypted",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       WriteFile("/tmp/schemas/schemaCommon.xsd", kFailingSchema, 0000);
                                       WriteEncryptedFile("/tmp/schemas/schemaCommon.xsde", kPassingSchema,
                                                          kDocumentKey);
                                       return std::string("/tmp/schemas");
                                     },
                                     true},
                      ValidationCase{"EncryptedDocument",
                                     [] {
                                       WriteEncryptedFile(TAVIX_COMMON_CONFIG_XENC, CommonDocument("<soc>tavix</soc>"),
                                                          kDocumentKey);
                                       WriteFile("/tmp/schemas/schemaCommon.xsd", kPassingSchema);
                                       return std::string("/tmp/schemas");
                                     },
                                     true},
                      ValidationCase{"DirectoryEndingInSlash",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       WriteFile("/tmp/schemas/schemaCommon.xsd", kPassingSchema);
                                       return std::string("/tmp/schemas/");
                                     },
                                     true},
                      // 238 + "/schemaCommon.xsd" is 255 characters: the plain path fits.
                      ValidationCase{"LongestDirectoryForThePlainSchema",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       std::string dir = DirectoryOfLength(238);
                                       WriteFile(dir + "/schemaCommon.xsd", kPassingSchema);
                                       return dir;
                                     },
                                     true},
                      ValidationCase{"DirectoryTooLongForThePlainSchema",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       std::string dir = DirectoryOfLength(239);
                                       WriteFile(dir + "/schemaCommon.xsd", kPassingSchema);
                                       return dir;
                                     },
                                     false},
                      // The plain path of a 238-character directory fits, the encrypted one does not.
                      ValidationCase{"DirectoryTooLongForTheEncryptedSchema",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       std::string dir = DirectoryOfLength(238);
                                       WriteEncryptedFile(dir + "/schemaCommon.xsde", kPassingSchema, kDocumentKey);
                                       return dir;
                                     },
                                     false},
                      ValidationCase{"FailingSchema",
                                     [] {
                                       WritePlainCommon(kValidatedBody);
                                       WriteFile("/tmp/schemas/schemaCommon.xsd", kFailingSchema);
                                       return std::string("/tmp/schemas");
                                     },
                                     false}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.label); });

TEST(CommonValidation, FailingSchemaSwitchesTheDocumentOffForGood) {
  WritePlainCommon(std::string(kValidatedBody) +
                   "<MeasurementConfiguration><BatteryLevel><file>/sys/level</file></BatteryLevel>"
                   "</MeasurementConfiguration>");
  WriteFile("/tmp/bad/schemaCommon.xsd", kFailingSchema);
  WriteFile("/tmp/good/schemaCommon.xsd", kPassingSchema);
  TavixCommonXml* common = TavixCommonXml::getInstance();
  ASSERT_TRUE(common->isInCommonBL("com.listed.app"));

  EXPECT_FALSE(common->validateCommonXml("/tmp/bad"));
  EXPECT_FALSE(common->isCommonXmlOk());
  EXPECT_FALSE(common->isInCommonBL("com.listed.app"));
  EXPECT_FALSE(common->isInCommonBL(""));
  char buffer[TAVIX_LONG_PATH_SIZE];
  memset(buffer, 0, sizeof(buffer));
  EXPECT_FALSE(common->getMeasurementConfigurationFilePath(BATTERY_LEVEL_FACTOR, buffer));
  // The settings read at creation stay.
  EXPECT_STREQ("sdm", common->getSoc());
  // A corrected schema does not bring the document back.
  EXPECT_FALSE(common->validateCommonXml("/tmp/good"));
  EXPECT_FALSE(common->isInCommonBL("com.listed.app"));
}

TEST(CommonValidation, PassingSchemaKeepsTheDocument) {
  WritePlainCommon(kValidatedBody);
  WriteFile("/tmp/good/schemaCommon.xsd", kPassingSchema);
  TavixCommonXml* common = TavixCommonXml::getInstance();
  EXPECT_TRUE(common->validateCommonXml("/tmp/good"));
  EXPECT_TRUE(common->validateCommonXml("/tmp/good"));
  EXPECT_TRUE(common->isCommonXmlOk());
  EXPECT_TRUE(common->isInCommonBL("com.listed.app"));
}

}  // namespace
