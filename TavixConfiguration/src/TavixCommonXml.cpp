#include "TavixCommonXml.h"

#include <string.h>

#include <new>

#include "TavixPaths.h"
#include "TavixUtils.h"
#include "TavixXmlImplementation.h"

std::atomic<TavixCommonXml*> TavixCommonXml::m_instance{nullptr};
pthread_mutex_t TavixCommonXml::m_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// The instance lives here for the life of the process, so its creation cannot fail for want
// of memory.
alignas(TavixCommonXml) unsigned char g_instanceStorage[sizeof(TavixCommonXml)];

constexpr char kDefaultGuiPackageName[] = "com.tavix.power";

}  // namespace

TavixCommonXml* TavixCommonXml::getInstance() {
  TavixCommonXml* instance = m_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  // Should the mutex fail, the one-time initialisation of the local static inside
  // createInstance still lets exactly one caller construct while the others wait.
  const bool locked = pthread_mutex_lock(&m_lock) == 0;
  instance = m_instance.load(std::memory_order_acquire);
  if (instance == nullptr) instance = createInstance();
  if (locked) pthread_mutex_unlock(&m_lock);
  return instance;
}

TavixCommonXml* TavixCommonXml::createInstance() {
  static TavixCommonXml* const created = [] {
    TavixCommonXml* instance = new (g_instanceStorage) TavixCommonXml();
    m_instance.store(instance, std::memory_order_release);
    return instance;
  }();
  return created;
}

TavixCommonXml::TavixCommonXml()
    : m_XmlReader(nullptr),
      m_logLevel(0),
      m_maxBrightness(256),
      m_gammaA(1),
      m_gammaB(10000),
      m_gammaC(0),
      m_dpi(0.0f),
      m_ambientOutdoorLow(100000),
      m_ambientOutdoorHigh(100000),
      m_lutFramesBetweenUpdate(0),
      m_lutRGBChangeInUpdate(255),
      m_ambientAvg(1),
      m_ambientHysteresis(0),
      m_ambientFrequency(1),
      m_backlightAnimationOn(false),
      m_backlightAnimationStepSize(0),
      m_brightnessFloor(0),
      m_maxBrightnessReduction(255) {
  memset(m_multiWindowLayerName, 0, sizeof(m_multiWindowLayerName));
  memset(m_guiPackageName, 0, sizeof(m_guiPackageName));
  memset(m_userDbPath, 0, sizeof(m_userDbPath));
  memset(m_soc, 0, sizeof(m_soc));
  memset(m_splashScreenLayers, 0, sizeof(m_splashScreenLayers));
  memset(m_TavixKey, 0, sizeof(m_TavixKey));
  initTavixKey(m_TavixKey);

  // The plain document wins whenever it opens, even when it then fails to load.
  if (checkFileExists(TAVIX_COMMON_CONFIG_XML)) {
    m_XmlReader = new (std::nothrow) TavixXmlImplementation(TAVIX_COMMON_CONFIG_XML, m_TavixKey);
  } else if (checkFileExists(TAVIX_COMMON_CONFIG_XENC)) {
    m_XmlReader = new (std::nothrow) TavixXmlImplementation(TAVIX_COMMON_CONFIG_XENC, m_TavixKey);
  }
  init();
}

void TavixCommonXml::init() {
  m_logLevel = getLogLevel_xml();
  m_maxBrightness = getMaxBrightness_xml();
  m_gammaA = getGamma_coef_a_xml();
  m_gammaB = getGamma_coef_b_xml();
  m_gammaC = getGamma_coef_c_xml();
  getMultiWindowLayerName_xml(m_multiWindowLayerName);
  getGuiPackageName_xml(m_guiPackageName);
  m_dpi = getDpi_xml();
  getUserDBPath_xml(m_userDbPath);
  getSoc_xml(m_soc);
  getSplashScreenLayers_xml(m_splashScreenLayers);
  getAmbientParams_xml();
  m_ambientOutdoorLow = getAmbientOutdoorLow_xml();
  m_ambientOutdoorHigh = getAmbientOutdoorHigh_xml();
  m_lutFramesBetweenUpdate = getLutFramesBetweenUpdate_xml();
  m_lutRGBChangeInUpdate = getLutRGBChangeInUpdate_xml();
  m_backlightAnimationOn = getBacklightAnimationOn_xml();
  m_backlightAnimationStepSize = getBacklightAnimationStepSize_xml();
  m_brightnessFloor = getBrightnessFloor_xml();
  m_maxBrightnessReduction = getMaxBrightnessReduction_xml();
}

bool TavixCommonXml::isDocumentUsable() const { return m_XmlReader != nullptr && m_XmlReader->isOK(); }

int TavixCommonXml::readIntSetting(const char* query, unsigned int maxLength, int defaultValue) {
  if (!isDocumentUsable()) return defaultValue;
  char queryStr[TAVIX_TEXT_SIZE];
  copyBounded(queryStr, sizeof(queryStr), query);
  return m_XmlReader->getIntValueFromXml(queryStr, maxLength, defaultValue);
}

void TavixCommonXml::readTextSetting(const char* query, char* field, const char* defaultText, bool emptyIsDefault) {
  if (isDocumentUsable()) {
    char queryStr[TAVIX_TEXT_SIZE];
    copyBounded(queryStr, sizeof(queryStr), query);
    char value[TAVIX_TEXT_SIZE];
    memset(value, 0, sizeof(value));
    if (m_XmlReader->selectSingleNode(queryStr, value, false) == QUERY_SUCCESS &&
        !(emptyIsDefault && value[0] == '\0')) {
      copyBounded(field, TAVIX_TEXT_SIZE, value);
      return;
    }
  }
  copyBounded(field, TAVIX_TEXT_SIZE, defaultText);
}

int TavixCommonXml::getLogLevel_xml() { return readIntSetting("/Nimbuslane_common/default_log_level", 3, 0); }

int TavixCommonXml::getMaxBrightness_xml() { return readIntSetting("/Nimbuslane_common/max_brightness", 10, 256); }

int TavixCommonXml::getGamma_coef_a_xml() { return readIntSetting("/Nimbuslane_common/gamma_coef_a", 10, 1); }

int TavixCommonXml::getGamma_coef_b_xml() { return readIntSetting("/Nimbuslane_common/gamma_coef_b", 10, 10000); }

int TavixCommonXml::getGamma_coef_c_xml() { return readIntSetting("/Nimbuslane_common/gamma_coef_c", 10, 0); }

void TavixCommonXml::getMultiWindowLayerName_xml(char* field) {
  readTextSetting("/Nimbuslane_common/multi_window_layer", field, TAVIX_INVALID_TEXT, false);
}

void TavixCommonXml::getGuiPackageName_xml(char* field) {
  readTextSetting("/Nimbuslane_common/GuiPackageName", field, kDefaultGuiPackageName, false);
}

float TavixCommonXml::getDpi_xml() { return static_cast<float>(readIntSetting("/Nimbuslane_common/dpi", 6, -1)); }

void TavixCommonXml::getUserDBPath_xml(char* field) {
  readTextSetting("/Nimbuslane_common/user_table_path", field, TAVIX_INVALID_TEXT, true);
}

void TavixCommonXml::getSoc_xml(char* field) {
  readTextSetting("/Nimbuslane_common/soc", field, TAVIX_INVALID_TEXT, true);
}

void TavixCommonXml::getSplashScreenLayers_xml(char* field) {
  readTextSetting("/Nimbuslane_common/splash_screen_layers", field, TAVIX_INVALID_TEXT, false);
}

void TavixCommonXml::getAmbientParams_xml() {
  if (!isDocumentUsable()) return;
  m_ambientAvg = readIntSetting("/Nimbuslane_common/ambient_light_thresholds/average", 3, 1);
  m_ambientHysteresis = readIntSetting("/Nimbuslane_common/ambient_light_thresholds/hysteresis", 3, 0);
  m_ambientFrequency = readIntSetting("/Nimbuslane_common/ambient_light_thresholds/samplingFrequency", 3, 1);
}

int TavixCommonXml::getAmbientOutdoorLow_xml() {
  return readIntSetting("/Nimbuslane_common/ambient_light_thresholds/outdoor_low_threshold", 10, 100000);
}

int TavixCommonXml::getAmbientOutdoorHigh_xml() {
  return readIntSetting("/Nimbuslane_common/ambient_light_thresholds/outdoor_high_threshold", 10, 100000);
}

int TavixCommonXml::getLutFramesBetweenUpdate_xml() {
  return readIntSetting("/Nimbuslane_common/lut_frames_between_update", 10, 0);
}

int TavixCommonXml::getLutRGBChangeInUpdate_xml() {
  return readIntSetting("/Nimbuslane_common/lut_rgb_change_in_update", 10, 255);
}

bool TavixCommonXml::getBacklightAnimationOn_xml() {
  return readIntSetting("/Nimbuslane_common/backlightAnimationOn", 10, 0) != 0;
}

int TavixCommonXml::getBacklightAnimationStepSize_xml() {
  return readIntSetting("/Nimbuslane_common/backlightAnimationStepSize", 10, 0);
}

int TavixCommonXml::getBrightnessFloor_xml() { return readIntSetting("/Nimbuslane_common/brightness_floor", 10, 0); }

int TavixCommonXml::getMaxBrightnessReduction_xml() {
  return readIntSetting("/Nimbuslane_common/max_brightness_reduction", 10, 255);
}

void TavixCommonXml::getAmbientParams(int* average, int* hysteresis, int* frequency) const {
  if (average != nullptr) *average = m_ambientAvg;
  if (hysteresis != nullptr) *hysteresis = m_ambientHysteresis;
  if (frequency != nullptr) *frequency = m_ambientFrequency;
}

void TavixCommonXml::getAutomaticModeFactorString(AutomaticModeFactor factor, char* buff) {
  const char* name = nullptr;
  switch (factor) {
    case BATTERY_LEVEL_FACTOR:
      name = "BatteryLevel";
      break;
    case BATTERY_TEMP_FACTOR:
      name = "BatteryTemp";
      break;
    case CPU_TEMP_FACTOR:
      name = "CpuTemp";
      break;
    case BATTERY_STATUS_FACTOR:
      name = "BatteryStatus";
      break;
  }
  if (name != nullptr) memcpy(buff, name, strlen(name) + 1);
}

bool TavixCommonXml::formatMeasurementQuery(AutomaticModeFactor factor, const char* field, char* query) {
  char factorName[TAVIX_TEXT_SIZE];
  memset(factorName, 0, sizeof(factorName));
  getAutomaticModeFactorString(factor, factorName);
  // Without a name the query would reach every section below MeasurementConfiguration.
  if (factorName[0] == '\0' || field == nullptr) return false;
  memset(query, 0, TAVIX_TEXT_SIZE);
  return formatBounded(query, TAVIX_TEXT_SIZE, "/Nimbuslane_common/MeasurementConfiguration/%s/%s", factorName, field);
}

bool TavixCommonXml::getMeasurementConfigurationFilePath(AutomaticModeFactor factor, char* buffer) {
  if (!isDocumentUsable() || buffer == nullptr) return false;
  char query[TAVIX_TEXT_SIZE];
  if (!formatMeasurementQuery(factor, "file", query)) {
    buffer[0] = '\0';
    return false;
  }
  return m_XmlReader->getStringValueFromXml(query, buffer);
}

float TavixCommonXml::getMeasurementConfigurationRatio(AutomaticModeFactor factor) {
  char query[TAVIX_TEXT_SIZE];
  if (m_XmlReader == nullptr || !formatMeasurementQuery(factor, "ratio", query)) return -1.0f;
  return m_XmlReader->getFloatValueFromXml(query);
}

int TavixCommonXml::getMeasurementConfigurationInt(AutomaticModeFactor factor, const char* field) {
  char query[TAVIX_TEXT_SIZE];
  if (m_XmlReader == nullptr || !formatMeasurementQuery(factor, field, query)) return -1;
  return m_XmlReader->getIntValueFromXml(query, 8, -1);
}

bool TavixCommonXml::validateCommonXml(const char* dirName) {
  return validateWithSchemaFrom(m_XmlReader, dirName, TAVIX_SCHEMA_COMMON_XSD, TAVIX_SCHEMA_COMMON_XSDE);
}
