#include "TavixConfigXml.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "TavixPaths.h"
#include "TavixUtils.h"
#include "TavixXmlImplementation.h"

namespace {

constexpr int kNever = ConfigProperty::CONFIG_PROPERTY_SOURCE_INVALID;
constexpr int kClientConst = ConfigProperty::CONFIG_PROPERTY_SOURCE_CLIENT_CONST;
constexpr int kTavixConst = ConfigProperty::CONFIG_PROPERTY_SOURCE_TAVIX_CONST;
constexpr int kClientApp = ConfigProperty::CONFIG_PROPERTY_SOURCE_CLIENT_APP;
constexpr int kClientDef = ConfigProperty::CONFIG_PROPERTY_SOURCE_CLIENT_DEF;
constexpr int kTavixApp = ConfigProperty::CONFIG_PROPERTY_SOURCE_TAVIX_APP;
constexpr int kTavixDef = ConfigProperty::CONFIG_PROPERTY_SOURCE_TAVIX_DEF;

constexpr int kConsts = kClientConst | kTavixConst;
constexpr int kTavixAppDef = kTavixApp | kTavixDef;
constexpr int kAppDef = kClientApp | kClientDef | kTavixApp | kTavixDef;
constexpr int kMainSources = kTavixConst | kTavixApp | kTavixDef;

constexpr const char* kCustomerKeyName = "customer/customer_key";

bool isUsable(const TavixXmlImplementation* reader) { return reader != nullptr && reader->isOK(); }

const char* powerStatesPart(EnumPowerState state) {
  return (state == STATE_NORMAL_SAVE || state == STATE_HIGH_SAVE || state == STATE_ULTRA_SAVE) ? "power_states/" : "";
}

// Installation state for an open error that is not success.
int stateForOpenError(int openError) { return openError == EACCES ? -1 : 0; }

}  // namespace

TavixConfigXml::ConfigCache::ConfigCache(TavixConfigXml* owner) : m_TavixConfigXml(owner), m_filePath() {}

void TavixConfigXml::ConfigCache::setPackageName(const char* appName) {
  memset(m_filePath, 0, sizeof(m_filePath));
  if (appName == nullptr || appName[0] == '\0') return;
  // The file must stay inside the application's own directory.
  if (strcmp(appName, ".") == 0 || strcmp(appName, "..") == 0 || strchr(appName, '/') != nullptr) return;
  // A path that does not fit is left empty: a cut one would name another file.
  formatBounded(m_filePath, sizeof(m_filePath), TAVIX_CACHE_FILE_FORMAT, getAndroidUserID(), appName);
}

TavixConfigXml::TavixConfigXml()
    : m_isXmlInstalled(0),
      m_isClientXmlInstalled(0),
      m_isXmlInited(false),
      m_tavixKey(),
      m_tavixXmlReader(nullptr),
      m_customerXmlReader(nullptr),
      m_tavixConfigFileName(),
      m_customerConfigFileName(),
      m_customerKey(),
      m_currentPackageName(nullptr),
      m_inRegexWhiteList(false),
      m_regexWhiteListChecked(false),
      m_regexAppName(),
      m_regexAppNameKept(false),
      m_configCache(nullptr) {
  initTavixKey(m_tavixKey);
  copyBounded(m_customerKey, sizeof(m_customerKey), TAVIX_INVALID_TEXT);
  initConfigProperties();

  // The encrypted file is taken only when the plain one does not exist.
  copyBounded(m_tavixConfigFileName, sizeof(m_tavixConfigFileName),
              checkFileExistsWithErr(TAVIX_MAIN_CONFIG_XML) == ENOENT ? TAVIX_MAIN_CONFIG_XENC : TAVIX_MAIN_CONFIG_XML);
  copyBounded(m_customerConfigFileName, sizeof(m_customerConfigFileName),
              checkFileExistsWithErr(TAVIX_CUSTOMER_CONFIG_XML) == ENOENT ? TAVIX_CUSTOMER_CONFIG_XENC
                                                                          : TAVIX_CUSTOMER_CONFIG_XML);

  const int mainOpen = checkFileExistsWithErr(m_tavixConfigFileName);
  if (mainOpen == 0) {
    m_tavixXmlReader = new (std::nothrow) TavixXmlImplementation(m_tavixConfigFileName, m_tavixKey);
    m_isXmlInstalled = isUsable(m_tavixXmlReader) ? 1 : -2;
  } else {
    m_isXmlInstalled = stateForOpenError(mainOpen);
  }

  const int customerOpen = checkFileExistsWithErr(m_customerConfigFileName);
  if (customerOpen != 0) {
    m_isClientXmlInstalled = stateForOpenError(customerOpen);
  } else {
    const bool plain = strcmp(m_customerConfigFileName, TAVIX_CUSTOMER_CONFIG_XML) == 0;
    const char* key = TAVIX_INVALID_TEXT;
    bool makeReader = true;
    if (!plain) {
      if (isUsable(m_tavixXmlReader)) {
        takeCustomerKeyFromMain();
        key = m_customerKey;
      } else {
        makeReader = false;
      }
    }
    m_isClientXmlInstalled = -2;
    if (makeReader) {
      m_customerXmlReader = new (std::nothrow) TavixXmlImplementation(m_customerConfigFileName, key);
      if (isUsable(m_customerXmlReader)) {
        m_isClientXmlInstalled = 1;
      } else {
        delete m_customerXmlReader;
        m_customerXmlReader = nullptr;
      }
    }
  }

  if (m_isXmlInstalled == 1) m_configCache = new (std::nothrow) ConfigCache(this);
}

TavixConfigXml::~TavixConfigXml() {
  delete m_configCache;
  delete m_customerXmlReader;
  delete m_tavixXmlReader;
  free(m_currentPackageName);
  OPENSSL_cleanse(m_tavixKey, sizeof(m_tavixKey));
  OPENSSL_cleanse(m_customerKey, sizeof(m_customerKey));
}

void TavixConfigXml::initConfigProperties() {
  using Int = ConfigPropertyInteger;
  using Bool = ConfigPropertyBoolean;
  using Text = ConfigPropertyString;
  const char* const kInvalid = TAVIX_INVALID_TEXT;

  m_mode = Text("mode", kTavixAppDef, kInvalid, STATE_OFF);
  m_touch_offset = Int("smart_touch/offset", kTavixAppDef, -1, STATE_OFF);
  m_touch_velocity_fast = Int("smart_touch/velocity_fast", kTavixAppDef, -1, STATE_OFF);
  m_touch_velocity_slow = Int("smart_touch/velocity_slow", kTavixAppDef, -1, STATE_OFF);
  m_hMotion_slow = Int("touch_holdoff/motion/motion_slow", kAppDef, -1, STATE_OFF);
  m_hMotion_medium = Int("touch_holdoff/motion/motion_medium", kAppDef, -1, STATE_OFF);
  m_hMotion_fast = Int("touch_holdoff/motion/motion_fast", kAppDef, -1, STATE_OFF);
  m_touch_velocity_threshold_slow_med = Int("touch_velocity_threshold/slow_med", kAppDef, -1, STATE_OFF);
  m_touch_velocity_threshold_med_fast = Int("touch_velocity_threshold/med_fast", kAppDef, -1, STATE_OFF);
  m_delayOnStartupMs = Int("tdelay", kAppDef, -1, STATE_OFF);
  m_holdOffUP = Int("touch_holdoff/touch_hup", kAppDef, -1, STATE_OFF);
  m_multiprocess = Bool("multiprocess", kTavixAppDef, false, STATE_OFF);
  m_touchHmParamConfigUP = Int("touch_hmup", kAppDef, 4, STATE_OFF);
  m_iceDefault = Bool("ice_enabled", kTavixDef, false, STATE_OFF);
  m_IceWhiteList = Bool("ice_enabled", kAppDef, false, STATE_OFF);
  m_IceDelayWhiteList = Bool("ice_dly_wl", kTavixAppDef, false, STATE_OFF);
  m_IceMainThread = Bool("ice_main_thread", kTavixAppDef, false, STATE_OFF);
  m_OvicDelay = Int("Ovic_delay", kAppDef, -1, STATE_OFF);
  m_hmParameter_normal = Int("normal_save/hm_param", kAppDef, 1, STATE_NORMAL_SAVE);
  m_vFactor_normal = Int("normal_save/ice_param", kAppDef, -1, STATE_NORMAL_SAVE);
  m_touch_enable_normal = Int("normal_save/touch_enable", kAppDef, 0, STATE_NORMAL_SAVE);
  m_hmMotion_normal = Int("normal_save/touch_hm_param", kAppDef, 4, STATE_NORMAL_SAVE);
  m_ovic_param_gp_normal = Text("normal_save/ovic_param_gp", kAppDef, kInvalid, STATE_NORMAL_SAVE);
  m_ovic_param_fs_normal = Text("normal_save/ovic_param_fs", kAppDef, kInvalid, STATE_NORMAL_SAVE);
  m_hmParameter_high = Int("high_save/hm_param", kAppDef, 1, STATE_HIGH_SAVE);
  m_vFactor_high = Int("high_save/ice_param", kAppDef, -1, STATE_HIGH_SAVE);
  m_touch_enable_high = Int("high_save/touch_enable", kAppDef, 0, STATE_HIGH_SAVE);
  m_hmMotion_high = Int("high_save/touch_hm_param", kAppDef, 4, STATE_HIGH_SAVE);
  m_ovic_param_gp_high = Text("high_save/ovic_param_gp", kAppDef, kInvalid, STATE_HIGH_SAVE);
  m_ovic_param_fs_high = Text("high_save/ovic_param_fs", kAppDef, kInvalid, STATE_HIGH_SAVE);
  m_hmParameter_ultra = Int("ultra_save/hm_param", kAppDef, 1, STATE_ULTRA_SAVE);
  m_vFactor_ultra = Int("ultra_save/ice_param", kAppDef, -1, STATE_ULTRA_SAVE);
  m_touch_enable_ultra = Int("ultra_save/touch_enable", kAppDef, 0, STATE_ULTRA_SAVE);
  m_hmMotion_ultra = Int("ultra_save/touch_hm_param", kAppDef, 4, STATE_ULTRA_SAVE);
  m_ovic_param_gp_ultra = Text("ultra_save/ovic_param_gp", kAppDef, kInvalid, STATE_ULTRA_SAVE);
  m_ovic_param_fs_ultra = Text("ultra_save/ovic_param_fs", kAppDef, kInvalid, STATE_ULTRA_SAVE);
  m_svn_version = Int("svn_version", kTavixConst, -1, STATE_OFF);
  m_time_interval = Int("time_interval", kTavixConst, -1, STATE_OFF);
  m_customer_name = Text("customer/customer_name", kTavixConst, kInvalid, STATE_OFF);
  m_customer_key = Text(kCustomerKeyName, kTavixConst, kInvalid, STATE_OFF);
  m_touchThFingerMotion = Int("th_finger_motion", kTavixConst, -1, STATE_OFF);
  m_state = Int("state", kConsts, 0, STATE_OFF);
  m_auto_mode = Bool("auto_mode", kConsts, false, STATE_OFF);
  m_DRround_threshold = Int("DRround_threshold", kTavixConst, -1, STATE_OFF);
  m_videoRecEnabled = Bool("video_record_id/video_rec_en", kAppDef, false, STATE_OFF);
  m_videoRecHmParam = Int("video_record_id/hm_record", kAppDef, 1, STATE_OFF);
  m_videoRecIdAPIStart = Text("video_record_id/record_identification/start_api", kAppDef, kInvalid, STATE_OFF);
  m_videoRecIdAPIStop = Text("video_record_id/record_identification/stop_api", kAppDef, kInvalid, STATE_OFF);
  m_ovicFactor = Int("ovic_factor", kClientConst, -1, STATE_OFF);
  m_isBlackList = Bool("is_blacklist", kNever, true, STATE_OFF);
  m_low_threshold.normal_threshold = Text("normal_save/outdoor_low_ovic_param", kAppDef, "DC", STATE_NORMAL_SAVE);
  m_low_threshold.high_threshold = Text("high_save/outdoor_low_ovic_param", kAppDef, "DC", STATE_HIGH_SAVE);
  m_low_threshold.ultra_threshold = Text("ultra_save/outdoor_low_ovic_param", kAppDef, "DC", STATE_ULTRA_SAVE);
  m_high_threshold.normal_threshold = Text("normal_save/outdoor_high_ovic_param", kAppDef, "DC", STATE_NORMAL_SAVE);
  m_high_threshold.high_threshold = Text("high_save/outdoor_high_ovic_param", kAppDef, "DC", STATE_HIGH_SAVE);
  m_high_threshold.ultra_threshold = Text("ultra_save/outdoor_high_ovic_param", kAppDef, "DC", STATE_ULTRA_SAVE);
  m_OvicLutMethod = Text("OvicLutMethod", kConsts, kInvalid, STATE_OFF);
  m_tavixTS = Text("tavix_ts", kNever, kInvalid, STATE_OFF);
  m_customerTS = Text("customer_ts", kNever, kInvalid, STATE_OFF);

  m_iceDefault.setAltName("ice_default");
}

void TavixConfigXml::getCacheProperties(ConfigProperty* (&lines)[kCacheLineCount]) {
  ConfigProperty* const table[] = {
      &m_mode,
      &m_touch_offset,
      &m_touch_velocity_fast,
      &m_touch_velocity_slow,
      &m_hMotion_slow,
      &m_hMotion_medium,
      &m_hMotion_fast,
      &m_touch_velocity_threshold_slow_med,
      &m_touch_velocity_threshold_med_fast,
      &m_delayOnStartupMs,
      &m_holdOffUP,
      &m_multiprocess,
      &m_touchHmParamConfigUP,
      &m_iceDefault,
      &m_IceWhiteList,
      &m_IceDelayWhiteList,
      &m_IceMainThread,
      &m_OvicDelay,
      &m_hmParameter_normal,
      &m_vFactor_normal,
      &m_touch_enable_normal,
      &m_hmMotion_normal,
      &m_ovic_param_gp_normal,
      &m_ovic_param_fs_normal,
      &m_hmParameter_high,
      &m_vFactor_high,
      &m_touch_enable_high,
      &m_hmMotion_high,
      &m_ovic_param_gp_high,
      &m_ovic_param_fs_high,
      &m_hmParameter_ultra,
      &m_vFactor_ultra,
      &m_touch_enable_ultra,
      &m_hmMotion_ultra,
      &m_ovic_param_gp_ultra,
      &m_ovic_param_fs_ultra,
      &m_svn_version,
      &m_time_interval,
      &m_customer_name,
      &m_touchThFingerMotion,
      &m_state,
      &m_auto_mode,
      &m_DRround_threshold,
      &m_videoRecEnabled,
      &m_videoRecHmParam,
      &m_videoRecIdAPIStart,
      &m_videoRecIdAPIStop,
      &m_ovicFactor,
      &m_isBlackList,
      &m_low_threshold.normal_threshold,
      &m_low_threshold.high_threshold,
      &m_low_threshold.ultra_threshold,
      &m_high_threshold.normal_threshold,
      &m_high_threshold.high_threshold,
      &m_high_threshold.ultra_threshold,
      &m_OvicLutMethod,
      &m_tavixTS,
      &m_customerTS,
  };
  static_assert(sizeof(table) / sizeof(table[0]) == kCacheLineCount, "one entry per line of the cache file");
  for (int i = 0; i < kCacheLineCount; ++i) lines[i] = table[i];
}

void TavixConfigXml::resetConfigProperties() {
  ConfigProperty* properties[kCacheLineCount];
  getCacheProperties(properties);
  for (ConfigProperty* property : properties) property->reset();
  m_customer_key.reset();
}

bool TavixConfigXml::formatLookupPath(int source, const ConfigProperty& property, const char* appNameForQuery,
                                      char* path, size_t size) const {
  const char* statePart = powerStatesPart(property.getPowerState());
  const char* name = property.getName();
  switch (source) {
    case kClientConst:
      return joinBounded(path, size, {"/client/", statePart, name});
    case kTavixConst:
      return joinBounded(path, size, {"/tavix/", statePart, name});
    case kClientDef:
      return joinBounded(path, size, {"/client/default/", statePart, name});
    case kTavixDef:
      return joinBounded(path, size, {"/tavix/default/", statePart, name});
    case kClientApp:
      if (m_regexWhiteListChecked && m_inRegexWhiteList) {
        // A matching expression that could not be kept whole names no section.
        if (!m_regexAppNameKept || containsSingleQuote(m_regexAppName)) return false;
        return joinBounded(path, size, {"/client/apps_regex/app[@name='", m_regexAppName, "']/", statePart, name});
      }
      if (appNameForQuery == nullptr || containsSingleQuote(appNameForQuery)) return false;
      return joinBounded(path, size, {"/client/apps/app[@name='", appNameForQuery, "']/", statePart, name});
    case kTavixApp:
      if (appNameForQuery == nullptr || containsSingleQuote(appNameForQuery)) return false;
      return joinBounded(path, size, {"/tavix/apps/app[@name='", appNameForQuery, "']/", statePart, name});
    default:
      return false;
  }
}

void TavixConfigXml::getPropertyValue(ConfigProperty& property) {
  const int sources = property.getSources();
  if (sources == kNever || property.getName() == nullptr) return;
  if ((sources & kMainSources) != 0 && !isUsable(m_tavixXmlReader)) return;

  char appNameForQuery[TAVIX_TEXT_SIZE] = {};
  bool hasQueryForm = false;
  if ((sources & (kClientApp | kTavixApp)) != 0) {
    if (m_currentPackageName == nullptr || m_currentPackageName[0] == '\0') return;
    // A name without a query form (too long) holds no application section.
    hasQueryForm = updateAppNameForQuery(m_currentPackageName, appNameForQuery);
  }

  static const int kOrder[] = {kClientConst, kTavixConst, kClientApp, kClientDef, kTavixApp, kTavixDef};
  for (int source : kOrder) {
    if ((sources & source) == 0) continue;
    TavixXmlImplementation* reader = nullptr;
    if (source == kClientConst || source == kClientApp || source == kClientDef) {
      if (m_customerXmlReader == nullptr || m_isClientXmlInstalled != 1) continue;
      reader = m_customerXmlReader;
    } else {
      reader = m_tavixXmlReader;
    }
    char path[TAVIX_TEXT_SIZE] = {};
    if (!formatLookupPath(source, property, hasQueryForm ? appNameForQuery : nullptr, path, sizeof(path))) continue;
    char value[TAVIX_TEXT_SIZE] = {};
    if (reader->selectSingleNode(path, value, false) == QUERY_SUCCESS) {
      property.setXmlValue(value);
      return;
    }
  }
}

void TavixConfigXml::setCurrentPackageName(const char* appName) {
  if (appName == nullptr) return;
  if (m_currentPackageName != nullptr && strcmp(m_currentPackageName, appName) == 0) return;

  free(m_currentPackageName);
  // Without memory there is no current package: no application section, no cache file.
  m_currentPackageName = strdup(appName);

  if (m_configCache != nullptr) {
    char appNameForQuery[TAVIX_TEXT_SIZE] = {};
    if (m_currentPackageName == nullptr || !updateAppNameForQuery(m_currentPackageName, appNameForQuery)) {
      appNameForQuery[0] = '\0';
    }
    m_configCache->setPackageName(appNameForQuery);
  }

  if (m_customerXmlReader == nullptr) {
    m_customerXmlReader = new (std::nothrow) TavixXmlImplementation(m_customerConfigFileName, m_customerKey);
  }
  m_regexWhiteListChecked = false;
}

void TavixConfigXml::takeCustomerKeyFromMain() {
  ConfigPropertyString key(kCustomerKeyName, kTavixConst, "", STATE_OFF);
  getPropertyValue(key);
  copyBounded(m_customerKey, sizeof(m_customerKey), key.getValue());
  key.setValue("");
}

void TavixConfigXml::getConstNeededValues() {
  m_svn_version.reset();
  getPropertyValue(m_svn_version);
  m_customer_key.reset();
  getPropertyValue(m_customer_key);
  m_isXmlInited = true;
}

void TavixConfigXml::getOvicXmlProperties() {
  getPropertyValue(m_ovicFactor);
  getPropertyValue(m_OvicLutMethod);
}

bool TavixConfigXml::getCustomerKey(char* customerKey) {
  if (customerKey == nullptr) return false;
  if (strncmp(m_customerKey, TAVIX_INVALID_TEXT, strlen(TAVIX_INVALID_TEXT)) == 0) {
    if (!isUsable(m_tavixXmlReader)) return false;
    takeCustomerKeyFromMain();
  }
  copyBounded(customerKey, TAVIX_KEY_SIZE, m_customerKey);
  return true;
}

bool TavixConfigXml::validateClientXml(const char* dirName) {
  return validateWithSchemaFrom(m_customerXmlReader, dirName, TAVIX_SCHEMA_CUSTOMER_XSD, TAVIX_SCHEMA_CUSTOMER_XSDE);
}
