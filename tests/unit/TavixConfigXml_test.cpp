// Per-application configuration: property table and reset, choice and opening of the main and
// customer documents, property lookup order, current package and cache path, constants,
// customer key and validation of the customer document.
#include "TavixConfigXml.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "TavixPaths.h"
#include "TavixXmlImplementation.h"
#include "TestSupport.h"

struct TavixConfigXmlPeer {
  static TavixXmlImplementation* mainReader(TavixConfigXml& x) { return x.m_tavixXmlReader; }
  static TavixXmlImplementation* customerReader(TavixConfigXml& x) { return x.m_customerXmlReader; }
  static TavixConfigXml::ConfigCache* cache(TavixConfigXml& x) { return x.m_configCache; }
  static const char* mainFileName(TavixConfigXml& x) { return x.m_tavixConfigFileName; }
  static const char* customerFileName(TavixConfigXml& x) { return x.m_customerConfigFileName; }
  static const char* customerKey(TavixConfigXml& x) { return x.m_customerKey; }
  static bool regexChecked(TavixConfigXml& x) { return x.m_regexWhiteListChecked; }
  // Sets the regular-expression memo as a match of `expression` would.
  // `kept` false: the matching expression was too long to keep.
  static void setRegexMatch(TavixConfigXml& x, const char* expression, bool kept = true) {
    x.m_regexWhiteListChecked = true;
    x.m_inRegexWhiteList = true;
    memset(x.m_regexAppName, 0, sizeof(x.m_regexAppName));
    strncpy(x.m_regexAppName, expression, sizeof(x.m_regexAppName) - 1);
    x.m_regexAppNameKept = kept;
  }
};

namespace {

using Peer = TavixConfigXmlPeer;
using tavix_test::kCustomerKey;
using tavix_test::kDocumentKey;
using tavix_test::RemoveFile;
using tavix_test::WriteEncryptedFile;
using tavix_test::WriteFile;

std::string MainDoc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<tavix>" + body + "</tavix>\n"; }
std::string CustomerDoc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<client>" + body + "</client>\n"; }
std::string CustomerKeyElement() {
  return std::string("<customer><customer_key>") + kCustomerKey + "</customer_key></customer>";
}

void RemoveAllDocuments() {
  for (const char* path :
       {TAVIX_MAIN_CONFIG_XML, TAVIX_MAIN_CONFIG_XENC, TAVIX_CUSTOMER_CONFIG_XML, TAVIX_CUSTOMER_CONFIG_XENC}) {
    RemoveFile(path);
  }
}

std::string ValueText(ConfigProperty& p) {
  switch (p.getType()) {
    case ConfigProperty::CONFIG_PROPERTY_TYPE_INTEGER:
      return std::to_string(static_cast<ConfigPropertyInteger&>(p).getValue());
    case ConfigProperty::CONFIG_PROPERTY_TYPE_BOOLEAN:
      return static_cast<ConfigPropertyBoolean&>(p).getValue() ? "true" : "false";
    case ConfigProperty::CONFIG_PROPERTY_TYPE_STRING:
      return static_cast<ConfigPropertyString&>(p).getValue();
    default:
      return "?";
  }
}

// ---------------------------------------------------------------------------------------------
// Property table

constexpr auto kInt = ConfigProperty::CONFIG_PROPERTY_TYPE_INTEGER;
constexpr auto kBool = ConfigProperty::CONFIG_PROPERTY_TYPE_BOOLEAN;
constexpr auto kText = ConfigProperty::CONFIG_PROPERTY_TYPE_STRING;
constexpr auto kOff = STATE_OFF;
constexpr auto kNormal = STATE_NORMAL_SAVE;
constexpr auto kHigh = STATE_HIGH_SAVE;
constexpr auto kUltra = STATE_ULTRA_SAVE;

struct Row {
  const char* member;
  ConfigProperty& (*get)(TavixConfigXml&);
  const char* name;
  ConfigProperty::ConfigPropertyType type;
  int sources;
  const char* defaultText;
  EnumPowerState powerState;
};

#define ROW(member, ...)                                                                 \
  {                                                                                      \
#member, [](TavixConfigXml & x) -> ConfigProperty& { return x.member; }, __VA_ARGS__ \
  }

const Row kRows[] = {
    ROW(m_mode, "mode", kText, 96, "INVALID", kOff),
    ROW(m_touch_offset, "smart_touch/offset", kInt, 96, "-1", kOff),
    ROW(m_touch_velocity_fast, "smart_touch/velocity_fast", kInt, 96, "-1", kOff),
    ROW(m_touch_velocity_slow, "smart_touch/velocity_slow", kInt, 96, "-1", kOff),
    ROW(m_hMotion_slow, "touch_holdoff/motion/motion_slow", kInt, 120, "-1", kOff),
    ROW(m_hMotion_medium, "touch_holdoff/motion/motion_medium", kInt, 120, "-1", kOff),
    ROW(m_hMotion_fast, "touch_holdoff/motion/motion_fast", kInt, 120, "-1", kOff),
    ROW(m_touch_velocity_threshold_slow_med, "touch_velocity_threshold/slow_med", kInt, 120, "-1", kOff),
    ROW(m_touch_velocity_threshold_med_fast, "touch_velocity_threshold/med_fast", kInt, 120, "-1", kOff),
    ROW(m_delayOnStartupMs, "tdelay", kInt, 120, "-1", kOff),
    ROW(m_holdOffUP, "touch_holdoff/touch_hup", kInt, 120, "-1", kOff),
    ROW(m_multiprocess, "multiprocess", kBool, 96, "false", kOff),
    ROW(m_touchHmParamConfigUP, "touch_hmup", kInt, 120, "4", kOff),
    ROW(m_iceDefault, "ice_enabled", kBool, 64, "false", kOff),
    ROW(m_IceWhiteList, "ice_enabled", kBool, 120, "false", kOff),
    ROW(m_IceDelayWhiteList, "ice_dly_wl", kBool, 96, "false", kOff),
    ROW(m_IceMainThread, "ice_main_thread", kBool, 96, "false", kOff),
    ROW(m_OvicDelay, "Ovic_delay", kInt, 120, "-1", kOff),
    ROW(m_hmParameter_normal, "normal_save/hm_param", kInt, 120, "1", kNormal),
    ROW(m_vFactor_normal, "normal_save/ice_param", kInt, 120, "-1", kNormal),
    ROW(m_touch_enable_normal, "normal_save/touch_enable", kInt, 120, "0", kNormal),
    ROW(m_hmMotion_normal, "normal_save/touch_hm_param", kInt, 120, "4", kNormal),
    ROW(m_ovic_param_gp_normal, "normal_save/ovic_param_gp", kText, 120, "INVALID", kNormal),
    ROW(m_ovic_param_fs_normal, "normal_save/ovic_param_fs", kText, 120, "INVALID", kNormal),
    ROW(m_hmParameter_high, "high_save/hm_param", kInt, 120, "1", kHigh),
    ROW(m_vFactor_high, "high_save/ice_param", kInt, 120, "-1", kHigh),
    ROW(m_touch_enable_high, "high_save/touch_enable", kInt, 120, "0", kHigh),
    ROW(m_hmMotion_high, "high_save/touch_hm_param", kInt, 120, "4", kHigh),
    ROW(m_ovic_param_gp_high, "high_save/ovic_param_gp", kText, 120, "INVALID", kHigh),
    ROW(m_ovic_param_fs_high, "high_save/ovic_param_fs", kText, 120, "INVALID", kHigh),
    ROW(m_hmParameter_ultra, "ultra_save/hm_param", kInt, 120, "1", kUltra),
    ROW(m_vFactor_ultra, "ultra_save/ice_param", kInt, 120, "-1", kUltra),
    ROW(m_touch_enable_ultra, "ultra_save/touch_enable", kInt, 120, "0", kUltra),
    ROW(m_hmMotion_ultra, "ultra_save/touch_hm_param", kInt, 120, "4", kUltra),
    ROW(m_ovic_param_gp_ultra, "ultra_save/ovic_param_gp", kText, 120, "INVALID", kUltra),
    ROW(m_ovic_param_fs_ultra, "ultra_save/ovic_param_fs", kText, 120, "INVALID", kUltra),
    ROW(m_svn_version, "svn_version", kInt, 4, "-1", kOff),
    ROW(m_time_interval, "time_interval", kInt, 4, "-1", kOff),
    ROW(m_customer_name, "customer/customer_name", kText, 4, "INVALID", kOff),
    ROW(m_customer_key, "customer/customer_key", kText, 4, "INVALID", kOff),
    ROW(m_touchThFingerMotion, "th_finger_motion", kInt, 4, "-1", kOff),
    ROW(m_state, "state", kInt, 6, "0", kOff),
    ROW(m_auto_mode, "auto_mode", kBool, 6, "false", kOff),
    ROW(m_DRround_threshold, "DRround_threshold", kInt, 4, "-1", kOff),
    ROW(m_videoRecEnabled, "video_record_id/video_rec_en", kBool, 120, "false", kOff),
    ROW(m_videoRecHmParam, "video_record_id/hm_record", kInt, 120, "1", kOff),
    ROW(m_videoRecIdAPIStart, "video_record_id/record_identification/start_api", kText, 120, "INVALID", kOff),
    ROW(m_videoRecIdAPIStop, "video_record_id/record_identification/stop_api", kText, 120, "INVALID", kOff),
    ROW(m_ovicFactor, "ovic_factor", kInt, 2, "-1", kOff),
    ROW(m_isBlackList, "is_blacklist", kBool, 0, "true", kOff),
    ROW(m_low_threshold.normal_threshold, "normal_save/outdoor_low_ovic_param", kText, 120, "DC", kNormal),
    ROW(m_low_threshold.high_threshold, "high_save/outdoor_low_ovic_param", kText, 120, "DC", kHigh),
    ROW(m_low_threshold.ultra_threshold, "ultra_save/outdoor_low_ovic_param", kText, 120, "DC", kUltra),
    ROW(m_high_threshold.normal_threshold, "normal_save/outdoor_high_ovic_param", kText, 120, "DC", kNormal),
    ROW(m_high_threshold.high_threshold, "high_save/outdoor_high_ovic_param", kText, 120, "DC", kHigh),
    ROW(m_high_threshold.ultra_threshold, "ultra_save/outdoor_high_ovic_param", kText, 120, "DC", kUltra),
    ROW(m_OvicLutMethod, "OvicLutMethod", kText, 6, "INVALID", kOff),
    ROW(m_tavixTS, "tavix_ts", kText, 0, "INVALID", kOff),
    ROW(m_customerTS, "customer_ts", kText, 0, "INVALID", kOff),
};
#undef ROW

static_assert(sizeof(kRows) / sizeof(kRows[0]) == 59, "the table has 59 rows");

void ExpectDefaults(TavixConfigXml& x) {
  for (const Row& row : kRows) {
    ConfigProperty& p = row.get(x);
    EXPECT_EQ(row.defaultText, ValueText(p)) << row.member;
  }
}

TEST(TavixConfigXmlTable, IdentityAndDefaultsAfterInitAndReset) {
  TavixConfigXml x;
  for (const Row& row : kRows) {
    ConfigProperty& p = row.get(x);
    ASSERT_NE(nullptr, p.getName()) << row.member;
    EXPECT_STREQ(row.name, p.getName()) << row.member;
    EXPECT_EQ(row.type, p.getType()) << row.member;
    EXPECT_EQ(row.sources, p.getSources()) << row.member;
    EXPECT_EQ(row.powerState, p.getPowerState()) << row.member;
    const bool isIceDefault = strcmp(row.member, "m_iceDefault") == 0;
    EXPECT_EQ(isIceDefault, p.hasAltName()) << row.member;
    if (isIceDefault) {
      EXPECT_STREQ("ice_default", p.getAltName());
    } else {
      EXPECT_EQ(nullptr, p.getAltName()) << row.member;
    }
  }
  ExpectDefaults(x);

  for (const Row& row : kRows) row.get(x).setXmlValue("1");
  x.resetConfigProperties();
  ExpectDefaults(x);

  for (const Row& row : kRows) row.get(x).setXmlValue("77 changed");
  x.resetConfigProperties();
  ExpectDefaults(x);
}

TEST(TavixConfigXmlTable, ReInitRestoresIdentityAndDefaults) {
  TavixConfigXml x;
  for (const Row& row : kRows) row.get(x).setXmlValue("1");
  x.initConfigProperties();
  ExpectDefaults(x);
  EXPECT_STREQ("ice_default", x.m_iceDefault.getAltName());
}

// ---------------------------------------------------------------------------------------------
// Construction

struct MainCase {
  const char* label;
  std::function<void()> setup;
  int state;
  bool readerHeld;
  const char* chosenFile;
};

TEST(TavixConfigXmlConstruction, MainDocumentStates) {
  const MainCase cases[] = {
      {"neither file", [] {}, 0, false, TAVIX_MAIN_CONFIG_XENC},
      {"plain opens", [] { WriteFile(TAVIX_MAIN_CONFIG_XML, MainDoc("<svn_version>1</svn_version>")); }, 1, true,
       TAVIX_MAIN_CONFIG_XML},
      {"only encrypted, built-in key",
       [] { WriteEncryptedFile(TAVIX_MAIN_CONFIG_XENC, MainDoc("<svn_version>1</svn_version>"), kDocumentKey); }, 1,
       true, TAVIX_MAIN_CONFIG_XENC},
      {"only encrypted, other key",
       [] { WriteEncryptedFile(TAVIX_MAIN_CONFIG_XENC, MainDoc("<svn_version>1</svn_version>"), kCustomerKey); }, -2,
       true, TAVIX_MAIN_CONFIG_XENC},
      {"plain not readable, encrypted present",
       [] {
         WriteFile(TAVIX_MAIN_CONFIG_XML, MainDoc(""), 0000);
         WriteEncryptedFile(TAVIX_MAIN_CONFIG_XENC, MainDoc(""), kDocumentKey);
       },
       -1, false, TAVIX_MAIN_CONFIG_XML},
      {"plain not parsing",
       [] {
         WriteFile(TAVIX_MAIN_CONFIG_XML, "<tavix><unclosed></tavix>");
         WriteEncryptedFile(TAVIX_MAIN_CONFIG_XENC, MainDoc(""), kDocumentKey);
       },
       -2, true, TAVIX_MAIN_CONFIG_XML},
  };
  for (const MainCase& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveAllDocuments();
    c.setup();
    TavixConfigXml x;
    EXPECT_EQ(c.state, x.m_isXmlInstalled);
    EXPECT_EQ(c.readerHeld, Peer::mainReader(x) != nullptr);
    EXPECT_EQ(c.state == 1, Peer::cache(x) != nullptr);
    EXPECT_STREQ(c.chosenFile, Peer::mainFileName(x));
    EXPECT_FALSE(x.m_isXmlInited);
    EXPECT_EQ(nullptr, x.getCurrentPackageName());
    EXPECT_STREQ("INVALID", Peer::customerKey(x));
    EXPECT_EQ(0, x.m_isClientXmlInstalled);
    if (Peer::cache(x) != nullptr) {
      EXPECT_STREQ("", Peer::cache(x)->getFilePath());
    }
  }
}

struct CustomerCase {
  const char* label;
  std::function<void()> setup;
  int mainState;
  int customerState;
  bool readerHeld;
  const char* customerKey;
};

void WriteUsableMain(const std::string& extra) { WriteFile(TAVIX_MAIN_CONFIG_XML, MainDoc(extra)); }

TEST(TavixConfigXmlConstruction, CustomerDocumentStates) {
  const std::string plainCustomer = CustomerDoc("<state>3</state>");
  const CustomerCase cases[] = {
      {"encrypted, main absent", [&] { WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, plainCustomer, kCustomerKey); },
       0, -2, false, "INVALID"},
      {"encrypted, main not readable",
       [&] {
         WriteFile(TAVIX_MAIN_CONFIG_XML, MainDoc(CustomerKeyElement()), 0000);
         WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, plainCustomer, kCustomerKey);
       },
       -1, -2, false, "INVALID"},
      {"encrypted, main not parsing",
       [&] {
         WriteFile(TAVIX_MAIN_CONFIG_XML, "<tavix>" + CustomerKeyElement());
         WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, plainCustomer, kCustomerKey);
       },
       -2, -2, false, "INVALID"},
      {"encrypted, main without customer key",
       [&] {
         WriteUsableMain("<svn_version>5</svn_version>");
         WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, plainCustomer, kCustomerKey);
       },
       1, -2, false, ""},
      {"encrypted, main with customer key",
       [&] {
         WriteUsableMain(CustomerKeyElement());
         WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, plainCustomer, kCustomerKey);
       },
       1, 1, true, kCustomerKey},
      {"encrypted, main with a longer key",
       [&] {
         WriteUsableMain(std::string("<customer><customer_key>") + kCustomerKey + "XYZW</customer_key></customer>");
         WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, plainCustomer, kCustomerKey);
       },
       1, 1, true, kCustomerKey},
      {"encrypted, main with the wrong key",
       [&] {
         WriteUsableMain("<customer><customer_key>WrongFixtureKey1</customer_key></customer>");
         WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, plainCustomer, kCustomerKey);
       },
       1, -2, false, "WrongFixtureKey1"},
      {"plain, main absent", [&] { WriteFile(TAVIX_CUSTOMER_CONFIG_XML, plainCustomer); }, 0, 1, true, "INVALID"},
      {"plain, main not readable",
       [&] {
         WriteFile(TAVIX_MAIN_CONFIG_XML, MainDoc(""), 0000);
         WriteFile(TAVIX_CUSTOMER_CONFIG_XML, plainCustomer);
       },
       -1, 1, true, "INVALID"},
      {"plain, main not parsing",
       [&] {
         WriteFile(TAVIX_MAIN_CONFIG_XML, "not xml");
         WriteFile(TAVIX_CUSTOMER_CONFIG_XML, plainCustomer);
       },
       -2, 1, true, "INVALID"},
      {"plain, main usable",
       [&] {
         WriteUsableMain(CustomerKeyElement());
         WriteFile(TAVIX_CUSTOMER_CONFIG_XML, plainCustomer);
       },
       1, 1, true, "INVALID"},
      {"plain not readable, encrypted present",
       [&] {
         WriteUsableMain(CustomerKeyElement());
         WriteFile(TAVIX_CUSTOMER_CONFIG_XML, plainCustomer, 0000);
         WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, plainCustomer, kCustomerKey);
       },
       1, -1, false, "INVALID"},
      {"plain not parsing",
       [&] {
         WriteUsableMain("");
         WriteFile(TAVIX_CUSTOMER_CONFIG_XML, "<client>");
       },
       1, -2, false, "INVALID"},
      {"neither", [&] { WriteUsableMain(""); }, 1, 0, false, "INVALID"},
  };
  for (const CustomerCase& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveAllDocuments();
    c.setup();
    TavixConfigXml x;
    EXPECT_EQ(c.mainState, x.m_isXmlInstalled);
    EXPECT_EQ(c.customerState, x.m_isClientXmlInstalled);
    EXPECT_EQ(c.readerHeld, Peer::customerReader(x) != nullptr);
    EXPECT_STREQ(c.customerKey, Peer::customerKey(x));
  }
}

TEST(TavixConfigXmlConstruction, EncryptedCustomerIsReadWithTheMainDocumentsKey) {
  WriteEncryptedFile(TAVIX_MAIN_CONFIG_XENC, MainDoc(CustomerKeyElement() + "<state>2</state>"), kDocumentKey);
  WriteEncryptedFile(TAVIX_CUSTOMER_CONFIG_XENC, CustomerDoc("<state>3</state>"), kCustomerKey);
  TavixConfigXml x;
  ASSERT_EQ(1, x.m_isXmlInstalled);
  ASSERT_EQ(1, x.m_isClientXmlInstalled);
  EXPECT_STREQ(TAVIX_CUSTOMER_CONFIG_XENC, Peer::customerFileName(x));
  x.getPropertyValue(x.m_state);
  EXPECT_EQ(3, x.m_state.getValue());
}

// ---------------------------------------------------------------------------------------------
// Property lookup

const char kApp[] = "x.y.viewer";

std::string AppElement(const std::string& name, const std::string& body) {
  return "<apps><app name=\"" + name + "\">" + body + "</app></apps>";
}
std::string Gp(const std::string& value) {
  return "<power_states><normal_save><ovic_param_gp>" + value + "</ovic_param_gp></normal_save></power_states>";
}

TEST(TavixConfigXmlLookup, ConstantsCustomerBeforeMain) {
  WriteUsableMain("<state>2</state><OvicLutMethod>main</OvicLutMethod>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc("<state>3</state>"));
  TavixConfigXml x;
  x.getPropertyValue(x.m_state);
  EXPECT_EQ(3, x.m_state.getValue());
  x.getPropertyValue(x.m_OvicLutMethod);
  EXPECT_STREQ("main", x.m_OvicLutMethod.getValue());
}

TEST(TavixConfigXmlLookup, SectionsInOrderOfPrecedence) {
  struct Case {
    const char* label;
    std::string customer;
    std::string main;
    const char* expected;
  };
  const Case cases[] = {
      {"customer application", AppElement(kApp, Gp("c_app")) + "<default>" + Gp("c_def") + "</default>",
       AppElement(kApp, Gp("m_app")) + "<default>" + Gp("m_def") + "</default>", "c_app"},
      {"customer default", "<default>" + Gp("c_def") + "</default>",
       AppElement(kApp, Gp("m_app")) + "<default>" + Gp("m_def") + "</default>", "c_def"},
      {"main application", AppElement("other.app", Gp("c_other")),
       AppElement(kApp, Gp("m_app")) + "<default>" + Gp("m_def") + "</default>", "m_app"},
      {"main default", "", "<default>" + Gp("m_def") + "</default>", "m_def"},
      {"without power_states/", "", "<default><normal_save><ovic_param_gp>bare</ovic_param_gp></normal_save></default>",
       "INVALID"},
      {"none", Gp("c_const"), Gp("m_const"), "INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RemoveAllDocuments();
    WriteUsableMain(c.main);
    WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc(c.customer));
    TavixConfigXml x;
    ASSERT_EQ(1, x.m_isClientXmlInstalled);
    x.setCurrentPackageName(kApp);
    x.getPropertyValue(x.m_ovic_param_gp_normal);
    EXPECT_STREQ(c.expected, x.m_ovic_param_gp_normal.getValue());
  }
}

TEST(TavixConfigXmlLookup, OffStatePropertyHasNoPowerStates) {
  WriteUsableMain("<default><mode>wvs</mode><power_states><mode>no</mode></power_states></default>");
  TavixConfigXml x;
  x.setCurrentPackageName(kApp);
  x.getPropertyValue(x.m_mode);
  EXPECT_STREQ("wvs", x.m_mode.getValue());
}

TEST(TavixConfigXmlLookup, CustomerSectionsOnlyWhenCustomerInstalled) {
  WriteUsableMain("<state>2</state>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc("<state>3</state>"), 0000);
  TavixConfigXml x;
  ASSERT_EQ(-1, x.m_isClientXmlInstalled);
  // The file becomes readable later: the reader made for the new package opens it, but the
  // installation state stays -1 and the lookup does not read it.
  chmod(TAVIX_CUSTOMER_CONFIG_XML, 0644);
  x.setCurrentPackageName(kApp);
  ASSERT_NE(nullptr, Peer::customerReader(x));
  ASSERT_TRUE(Peer::customerReader(x)->isOK());
  EXPECT_EQ(-1, x.m_isClientXmlInstalled);
  x.getPropertyValue(x.m_state);
  EXPECT_EQ(2, x.m_state.getValue());
}

TEST(TavixConfigXmlLookup, EmptyElementEndsLookup) {
  WriteUsableMain("<state>2</state><default>" + Gp("m_def") + "</default>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc("<state/>" + AppElement(kApp, Gp(""))));
  TavixConfigXml x;
  x.m_state.setValue(9);
  x.getPropertyValue(x.m_state);
  EXPECT_EQ(0, x.m_state.getValue());
  x.setCurrentPackageName(kApp);
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("", x.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigXmlLookup, TextOf256CharactersIsPassedOver) {
  const std::string fits(255, 'a');
  const std::string tooLong(256, 'b');
  WriteUsableMain("<state>2</state><default>" + Gp(fits) + "</default>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML,
            CustomerDoc("<state>" + std::string(255, ' ') + "3</state>" + AppElement(kApp, Gp(tooLong))));
  TavixConfigXml x;
  x.getPropertyValue(x.m_state);
  EXPECT_EQ(2, x.m_state.getValue());
  x.setCurrentPackageName(kApp);
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_EQ(fits, x.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigXmlLookup, ApplicationSourcesNeedCurrentPackage) {
  WriteUsableMain("<default>" + Gp("m_def") + "</default>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc("<default>" + Gp("c_def") + "</default>"));
  TavixConfigXml x;
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("INVALID", x.m_ovic_param_gp_normal.getValue());
  x.setCurrentPackageName("");
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("INVALID", x.m_ovic_param_gp_normal.getValue());
  x.setCurrentPackageName(kApp);
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("c_def", x.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigXmlLookup, MainSourcesNeedUsableMain) {
  WriteFile(TAVIX_MAIN_CONFIG_XML, "<tavix><state>2</state>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc("<state>3</state><ovic_factor>7</ovic_factor>"));
  TavixConfigXml x;
  ASSERT_EQ(-2, x.m_isXmlInstalled);
  ASSERT_EQ(1, x.m_isClientXmlInstalled);
  x.getPropertyValue(x.m_state);
  EXPECT_EQ(0, x.m_state.getValue());
  // ovic_factor has the customer constants as its only source.
  x.getPropertyValue(x.m_ovicFactor);
  EXPECT_EQ(7, x.m_ovicFactor.getValue());
}

TEST(TavixConfigXmlLookup, QueryFormNamesTheApplication) {
  WriteUsableMain(AppElement("_7x.tool", Gp("digit")) + AppElement("com.a.b", Gp("suffix")));
  TavixConfigXml x;
  x.setCurrentPackageName("7x.tool");
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("digit", x.m_ovic_param_gp_normal.getValue());
  x.setCurrentPackageName("com.a.b:remote");
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("suffix", x.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigXmlLookup, SingleQuoteNeverEntersAQuery) {
  // With the quote in the query, "x' or '1'='1" would select every app element.
  WriteUsableMain(AppElement("some.app", Gp("injected")) + "<default>" + Gp("m_def") + "</default>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc(AppElement("some.app", Gp("c_injected"))));
  TavixConfigXml x;
  x.setCurrentPackageName("x' or '1'='1");
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("m_def", x.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigXmlLookup, RegexMemoChoosesTheCustomerSection) {
  WriteUsableMain("<default>" + Gp("m_def") + "</default>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML,
            CustomerDoc("<apps_regex><app name=\"x\\.y\\..*\">" + Gp("c_regex") + "</app><app name=\"a'b\">" +
                        Gp("c_quote") + "</app></apps_regex>" + AppElement(kApp, Gp("c_exact"))));
  TavixConfigXml x;
  x.setCurrentPackageName(kApp);
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("c_exact", x.m_ovic_param_gp_normal.getValue());

  Peer::setRegexMatch(x, "x\\.y\\..*");
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("c_regex", x.m_ovic_param_gp_normal.getValue());

  // A remembered expression with a quote, or one not kept, holds nothing: the next section wins.
  for (bool kept : {true, false}) {
    x.m_ovic_param_gp_normal.reset();
    Peer::setRegexMatch(x, kept ? "a'b" : "x\\.y\\..*", kept);
    x.getPropertyValue(x.m_ovic_param_gp_normal);
    EXPECT_STREQ("m_def", x.m_ovic_param_gp_normal.getValue()) << kept;
  }

  // Another package invalidates the memo: the exact element is used again.
  Peer::setRegexMatch(x, "x\\.y\\..*");
  x.setCurrentPackageName("x.y.other");
  x.setCurrentPackageName(kApp);
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("c_exact", x.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigXmlLookup, PathThatDoesNotFitIsPassedOver) {
  // "/tavix/apps/app[@name='...']/power_states/normal_save/ovic_param_gp" has 64 characters
  // besides the name: a name of 191 characters makes it 255, one of 192 does not fit.
  const std::string fitting(191, 'f');
  const std::string tooLong(192, 'g');
  WriteUsableMain(AppElement(fitting, Gp("fits")) + AppElement(tooLong, Gp("too long")) + "<default>" + Gp("m_def") +
                  "</default>");
  TavixConfigXml x;
  x.setCurrentPackageName(fitting.c_str());
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("fits", x.m_ovic_param_gp_normal.getValue());
  x.setCurrentPackageName(tooLong.c_str());
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("m_def", x.m_ovic_param_gp_normal.getValue());
}

// ---------------------------------------------------------------------------------------------
// Current package and cache path

TEST(TavixConfigXmlPackage, CachePathFollowsTheQueryForm) {
  WriteUsableMain("");
  TavixConfigXml x;
  ASSERT_NE(nullptr, Peer::cache(x));
  struct Case {
    std::string name;
    const char* path;
  };
  const std::string longName(240, 'l');  // query form fits, path does not
  const Case cases[] = {
      {"x.y.viewer", "/data/user/0/x.y.viewer/configurationCache.txt"},
      {"7x.tool", "/data/user/0/_7x.tool/configurationCache.txt"},
      {".hidden", "/data/user/0/_.hidden/configurationCache.txt"},
      {"com.a.b:remote", "/data/user/0/com.a.b/configurationCache.txt"},
      {"/system/bin/tool", "/data/user/0/.system.bin.tool/configurationCache.txt"},
      {"", ""},
      {":remote", ""},
      {"/", ""},
      {"/.", ""},
      {std::string(219, 'e'), nullptr},  // a path of exactly 255 characters
      {std::string(220, 'e'), ""},
      {longName, ""},
      {std::string(300, 'n'), ""},
  };
  for (const Case& c : cases) {
    x.setCurrentPackageName("previous.app");
    ASSERT_STRNE("", Peer::cache(x)->getFilePath());
    x.setCurrentPackageName(c.name.c_str());
    EXPECT_STREQ(c.name.c_str(), x.getCurrentPackageName());
    const std::string expected = c.path != nullptr ? c.path : "/data/user/0/" + c.name + "/configurationCache.txt";
    EXPECT_EQ(expected, Peer::cache(x)->getFilePath()) << c.name;
  }
}

TEST(TavixConfigXmlPackage, SameNameChangesNothing) {
  WriteUsableMain("");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc(""));
  TavixConfigXml x;
  x.setCurrentPackageName(kApp);
  const char* copy = x.getCurrentPackageName();
  TavixXmlImplementation* reader = Peer::customerReader(x);
  Peer::setRegexMatch(x, "x");
  x.setCurrentPackageName(kApp);
  EXPECT_EQ(copy, x.getCurrentPackageName());
  EXPECT_EQ(reader, Peer::customerReader(x));
  EXPECT_TRUE(Peer::regexChecked(x));
  x.setCurrentPackageName("x.y.viewer:remote");
  EXPECT_FALSE(Peer::regexChecked(x));
  EXPECT_STREQ("x.y.viewer:remote", x.getCurrentPackageName());
  EXPECT_STREQ("/data/user/0/x.y.viewer/configurationCache.txt", Peer::cache(x)->getFilePath());
}

TEST(TavixConfigXmlPackage, CustomerReaderMadeWhenNoneHeld) {
  // No main document: no cache object, but a customer reader is still made for the package.
  TavixConfigXml x;
  ASSERT_EQ(nullptr, Peer::cache(x));
  ASSERT_EQ(nullptr, Peer::customerReader(x));
  x.setCurrentPackageName(kApp);
  ASSERT_NE(nullptr, Peer::customerReader(x));
  EXPECT_FALSE(Peer::customerReader(x)->isOK());
  EXPECT_EQ(0, x.m_isClientXmlInstalled);
}

// ---------------------------------------------------------------------------------------------
// Constants and customer key

TEST(TavixConfigXmlConstants, GetConstNeededValues) {
  {
    TavixConfigXml x;
    x.m_svn_version.setValue(5);
    x.m_customer_key.setValue("stale");
    x.getConstNeededValues();
    EXPECT_EQ(-1, x.m_svn_version.getValue());
    EXPECT_STREQ("INVALID", x.m_customer_key.getValue());
    EXPECT_TRUE(x.m_isXmlInited);
  }
  WriteUsableMain("<svn_version>38404</svn_version>" + CustomerKeyElement());
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc("<svn_version>1</svn_version>"));
  TavixConfigXml x;
  x.getConstNeededValues();
  EXPECT_EQ(38404, x.m_svn_version.getValue());
  EXPECT_STREQ(kCustomerKey, x.m_customer_key.getValue());
}

TEST(TavixConfigXmlConstants, GetOvicXmlPropertiesKeepsValuesNotFound) {
  WriteUsableMain("<ovic_factor>3</ovic_factor>");
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc("<ovic_factor>8</ovic_factor>"));
  TavixConfigXml x;
  x.m_OvicLutMethod.setValue("igc");
  x.getOvicXmlProperties();
  EXPECT_EQ(8, x.m_ovicFactor.getValue());
  EXPECT_STREQ("igc", x.m_OvicLutMethod.getValue());
}

TEST(TavixConfigXmlConstants, GetCustomerKey) {
  char key[TAVIX_KEY_SIZE];
  {
    TavixConfigXml x;
    memset(key, 'u', sizeof(key));
    EXPECT_FALSE(x.getCustomerKey(key));
    for (char c : key) ASSERT_EQ('u', c);
  }
  {
    WriteUsableMain("<svn_version>1</svn_version>");
    TavixConfigXml x;
    memset(key, 'u', sizeof(key));
    EXPECT_TRUE(x.getCustomerKey(key));
    for (char c : key) ASSERT_EQ('\0', c);
  }
  WriteUsableMain("<customer><customer_key>ABCDEFGHIJKLMNOPQRST</customer_key></customer>");
  TavixConfigXml x;
  memset(key, 'u', sizeof(key));
  EXPECT_TRUE(x.getCustomerKey(key));
  EXPECT_EQ(0, memcmp("ABCDEFGHIJKLMNOP", key, TAVIX_KEY_SIZE));
  EXPECT_STREQ("ABCDEFGHIJKLMNOP", Peer::customerKey(x));
}

// ---------------------------------------------------------------------------------------------
// Validation of the customer document

const char kAnyClientSchema[] =
    "<?xml version=\"1.0\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"client\"><xs:complexType><xs:sequence>"
    "<xs:any minOccurs=\"0\" maxOccurs=\"unbounded\" processContents=\"skip\"/>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>\n";
const char kOtherRootSchema[] =
    "<?xml version=\"1.0\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"other\"/></xs:schema>\n";

TEST(TavixConfigXmlValidation, ChoosesPlainThenEncryptedSchema) {
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc("<state>1</state>"));
  TavixConfigXml x;
  EXPECT_FALSE(x.validateClientXml("/tmp/schemas"));  // no schema at all
  EXPECT_FALSE(x.validateClientXml(nullptr));

  WriteEncryptedFile("/tmp/schemas/schemaCustomer.xsde", kAnyClientSchema, kDocumentKey);
  EXPECT_TRUE(x.validateClientXml("/tmp/schemas"));
  EXPECT_TRUE(x.validateClientXml("/tmp/schemas/"));

  // The plain schema wins when it opens; one that may not be read is passed over.
  WriteFile("/tmp/schemas/schemaCustomer.xsd", kOtherRootSchema, 0000);
  EXPECT_TRUE(x.validateClientXml("/tmp/schemas"));
  chmod("/tmp/schemas/schemaCustomer.xsd", 0644);
  EXPECT_FALSE(x.validateClientXml("/tmp/schemas"));
  // The failed document is no longer usable: later validations and lookups stop.
  WriteFile("/tmp/schemas/schemaCustomer.xsd", kAnyClientSchema);
  EXPECT_FALSE(x.validateClientXml("/tmp/schemas"));
}

TEST(TavixConfigXmlValidation, WithoutUsableCustomerDocument) {
  WriteFile("/tmp/schemas/schemaCustomer.xsd", kAnyClientSchema);
  TavixConfigXml x;
  EXPECT_FALSE(x.validateClientXml("/tmp/schemas"));
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc(""), 0000);
  TavixConfigXml unreadable;
  EXPECT_EQ(-1, unreadable.m_isClientXmlInstalled);
  unreadable.setCurrentPackageName("invalid.package.name");
  EXPECT_FALSE(unreadable.validateClientXml("/tmp/schemas"));
}

std::string DirectoryOfLength(size_t length) {
  // Components of at most 100 characters, under /tmp/.
  std::string dir = "/tmp";
  while (dir.size() < length) {
    const size_t left = length - dir.size() - 1;
    dir += "/" + std::string(left > 100 ? 100 : left, 'd');
  }
  tavix_test::MakeDirs(dir);
  return dir;
}

TEST(TavixConfigXmlValidation, SchemaPathThatDoesNotFitCountsAsAbsent) {
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc(""));
  TavixConfigXml x;
  // "/schemaCustomer.xsd" has 19 characters: a directory of 236 gives a 255-character path.
  const std::string fits = DirectoryOfLength(236);
  ASSERT_EQ(236u, fits.size());
  WriteFile(fits + "/schemaCustomer.xsd", kAnyClientSchema);
  EXPECT_TRUE(x.validateClientXml(fits.c_str()));

  // One more character: neither schema path fits.
  const std::string tooLong = DirectoryOfLength(237);
  ASSERT_EQ(237u, tooLong.size());
  WriteFile(tooLong + "/schemaCustomer.xsd", kAnyClientSchema);
  WriteFile(tooLong + "/schemaCustomer.xsde", kAnyClientSchema);
  EXPECT_FALSE(x.validateClientXml(tooLong.c_str()));

  // The encrypted path alone does not fit: the plain schema is absent, so the document fails.
  RemoveFile(fits + "/schemaCustomer.xsd");
  WriteEncryptedFile(fits + "/schemaCustomer.xsde", kAnyClientSchema, kDocumentKey);
  EXPECT_FALSE(x.validateClientXml(fits.c_str()));
}

}  // namespace
