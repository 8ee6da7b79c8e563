#include "TavixProductConfig.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <new>

#include "JavaApiReader.h"
#include "TavixCommonXml.h"
#include "TavixConfigXml.h"
#include "TavixHcBl.h"
#include "TavixPaths.h"
#include "TavixPowerLevelsXml.h"
#include "TavixUtils.h"

namespace {

constexpr long long kNanosPerSecond = 1000000000LL;
constexpr char kInvalidPackageName[] = "invalid.package.name";

// Set by the first getConfigurationWithoutThread of the process.
bool g_configurationRead = false;

class ScopedDir {
 public:
  explicit ScopedDir(const char* path) : m_dir(opendir(path)) {}
  ~ScopedDir() {
    if (m_dir != nullptr) closedir(m_dir);
  }
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  DIR* get() const { return m_dir; }

 private:
  DIR* m_dir;
};

}  // namespace

TavixProductConfig* TavixProductConfig::m_instance = nullptr;

TavixProductConfig* TavixProductConfig::getInstance() {
  if (m_instance == nullptr) m_instance = new TavixProductConfig();
  return m_instance;
}

TavixProductConfig::TavixProductConfig()
    : m_currentPackageName(nullptr),
      m_tavixConfigXml(nullptr),
      m_isXmlInstalled(0),
      m_tavixPowerLevelsXml(nullptr),
      m_javaApiReader(nullptr),
      m_autoModeConfig(MANUAL_MODE),
      m_powerStateConfig(STATE_OFF),
      m_prevGetPowerLevelTimeInNanoSec(0),
      m_enableTouch(false),
      m_touchHmParamNormal(POWER_LEVEL_4),
      m_touchHmParamHigh(POWER_LEVEL_4),
      m_touchHmParamUltra(POWER_LEVEL_4),
      m_iceStateConfig(STATE_OFF),
      m_delayOnStartUpTimeStampInNanoSec(0) {
  initOnce();
  initOnReset();
}

void TavixProductConfig::initOnce() {
  TavixCommonXml::getInstance();
  m_tavixConfigXml = new TavixConfigXml();
  m_tavixConfigXml->resetConfigProperties();
  m_tavixConfigXml->getXmlProperties();
  m_isXmlInstalled = m_tavixConfigXml->m_isXmlInstalled;
  m_tavixConfigXml->getOvicXmlProperties();
  m_autoModeConfig = m_tavixConfigXml->m_auto_mode.getValue() ? AUTOMATIC_MODE : MANUAL_MODE;
  m_powerStateConfig = static_cast<EnumPowerState>(m_tavixConfigXml->m_state.getValue());
  loadCurvesFromTavix();
}

void TavixProductConfig::initOnReset() {
  m_prevGetPowerLevelTimeInNanoSec = 0;
  m_iceStateConfig = STATE_OFF;
  m_enableTouch = false;
  m_touchHmParamNormal = POWER_LEVEL_4;
  m_touchHmParamHigh = POWER_LEVEL_4;
  m_touchHmParamUltra = POWER_LEVEL_4;
  m_delayOnStartUpTimeStampInNanoSec = getMonotonicTimeInNanoSec();
}

void TavixProductConfig::initJavaApiReader() {
  if (m_javaApiReader == nullptr) m_javaApiReader = new JavaApiReader();
}

void TavixProductConfig::createPowerLevelsXml() {
  if (m_tavixPowerLevelsXml != nullptr) return;
  m_tavixConfigXml->getConstNeededValues();
  m_tavixPowerLevelsXml = new TavixPowerLevelsXml(m_tavixConfigXml->m_customer_key.getValue());
}

void TavixProductConfig::getConfigurationWithoutThread() {
  if (g_configurationRead) return;
  char* name = getCurrPackageName();
  if (name != nullptr) {
    // A step that failed before (no memory) may have left a name behind: reuse its buffer.
    if (m_currentPackageName == nullptr) m_currentPackageName = new (std::nothrow) char[TAVIX_TEXT_SIZE];
    if (m_currentPackageName != nullptr) copyBounded(m_currentPackageName, TAVIX_TEXT_SIZE, name);
    free(name);
  }
  createPowerLevelsXml();
  g_configurationRead = true;
}

bool TavixProductConfig::isPackageSupported(const char* packageName) {
  if (TavixHcBl::isInBlackList(packageName)) return false;
  return !TavixCommonXml::getInstance()->isInCommonBL(packageName);
}

bool TavixProductConfig::isPackageApproved(const char* packageName) {
  return !m_tavixConfigXml->isInBlackList(packageName);
}

void TavixProductConfig::initOemApp() {
  initOnReset();
  m_tavixConfigXml->getConstNeededValues();
}

void TavixProductConfig::readPeriodicInfo(bool forceRead, bool fromNlGui) {
  const long long now = getMonotonicTimeInNanoSec();
  const long long interval = m_tavixConfigXml->m_time_interval.getValue();
  const bool due = forceRead || m_prevGetPowerLevelTimeInNanoSec == 0 ||
                   now - m_prevGetPowerLevelTimeInNanoSec >= interval * kNanosPerSecond;
  if (due) {
    initJavaApiReader();
    m_javaApiReader->readValuesFromFile(m_currentPackageName);
    if (m_javaApiReader->m_controlPanelInstalled && m_javaApiReader->m_on) {
      setLogLevelFromUI(m_javaApiReader->m_logLevel);
      m_enableTouch = m_javaApiReader->m_touchEnabled;
    }
    if (m_javaApiReader->m_isGlobalsFileInstalled || m_javaApiReader->m_isDtActive) updateValuesFromJavaAPI();
    loadCurvesFromDT();
    m_prevGetPowerLevelTimeInNanoSec = now;
  }

  createPowerLevelsXml();

  const bool controlPanelInstalled = m_javaApiReader != nullptr && m_javaApiReader->m_controlPanelInstalled;
  if (m_javaApiReader != nullptr && m_javaApiReader->m_isGlobalsFileInstalled) {
    const int normal = m_javaApiReader->getBatteryLevel(STATE_NORMAL_SAVE);
    const int high = m_javaApiReader->getBatteryLevel(STATE_HIGH_SAVE);
    const int ultra = m_javaApiReader->getBatteryLevel(STATE_ULTRA_SAVE);
    if (normal != -1 && high != -1 && ultra != -1) m_tavixPowerLevelsXml->setBatteryThresholds(normal, high, ultra);
  }

  const EnumPowerState state = static_cast<EnumPowerState>(m_tavixPowerLevelsXml->getTavixState());
  if (m_autoModeConfig == AUTOMATIC_MODE && state != m_powerStateConfig && !controlPanelInstalled) {
    m_powerStateConfig = state;
    m_enableTouch = getEnableTouchFromXml();
  }
  if (forceRead && !fromNlGui) m_iceStateConfig = m_powerStateConfig;
}

void TavixProductConfig::updateValuesFromJavaAPI() {
  initJavaApiReader();
  if (m_javaApiReader->m_isGlobalsFileInstalled) {
    m_autoModeConfig = m_javaApiReader->m_mode;
    if (m_autoModeConfig == MANUAL_MODE) m_powerStateConfig = m_javaApiReader->m_state;
    setLogLevelFromUI(m_javaApiReader->m_logLevel);
  }
  if (m_javaApiReader->m_isDtActive) {
    if (m_javaApiReader->m_isDtOn) {
      m_enableTouch = m_javaApiReader->getEnableTouchByState(m_powerStateConfig);
      m_touchHmParamNormal = m_javaApiReader->getTouchPowerLevelByState(STATE_NORMAL_SAVE);
      m_touchHmParamHigh = m_javaApiReader->getTouchPowerLevelByState(STATE_HIGH_SAVE);
      m_touchHmParamUltra = m_javaApiReader->getTouchPowerLevelByState(STATE_ULTRA_SAVE);
    } else {
      m_touchHmParamNormal = POWER_LEVEL_1;
      m_touchHmParamHigh = POWER_LEVEL_1;
      m_touchHmParamUltra = POWER_LEVEL_1;
      m_enableTouch = false;
    }
  }
}

bool TavixProductConfig::getEnableTouchFromXml() {
  switch (m_powerStateConfig) {
    case STATE_ULTRA_SAVE:
      return m_tavixConfigXml->m_touch_enable_ultra.getValue() != 0;
    case STATE_HIGH_SAVE:
      return m_tavixConfigXml->m_touch_enable_high.getValue() != 0;
    case STATE_NORMAL_SAVE:
      return m_tavixConfigXml->m_touch_enable_normal.getValue() != 0;
    default:
      return false;
  }
}

EnumPowerState TavixProductConfig::getAutoStateforGui() {
  readPeriodicInfo(true, true);
  return m_powerStateConfig;
}

int TavixProductConfig::isAutoXmlInstalled() {
  if (m_tavixPowerLevelsXml == nullptr) getConfigurationWithoutThread();
  return m_tavixPowerLevelsXml->getIsXmlInstalled();
}

int TavixProductConfig::getConfigSvnNum() {
  if (m_isXmlInstalled != 1) return 0;
  return m_tavixConfigXml->m_svn_version.getValue();
}

bool TavixProductConfig::writeBatteryLevelsStr(char* buff) {
  if (isAutoXmlInstalled() == 1) {
    snprintf(buff, TAVIX_TEXT_SIZE, "normal-%d high-%d ultra-%d",
             m_tavixPowerLevelsXml->getBatteryLevelNormalSaveThreshold(),
             m_tavixPowerLevelsXml->getBatteryLevelHighSaveThreshold(),
             m_tavixPowerLevelsXml->getBatteryLevelUltraSaveThreshold());
    return true;
  }
  snprintf(buff, TAVIX_TEXT_SIZE, "normal--1 high--1 ultra--1");
  return false;
}

bool TavixProductConfig::validateAllXmlFiles(const char* dirName) {
  if (m_isXmlInstalled != 1) return false;
  if (!validateClientXml(dirName)) return false;
  if (!validateAutomaticModeXml(dirName)) return false;
  return validateCommonXml(dirName);
}

bool TavixProductConfig::validateClientXml(const char* dirName) {
  m_tavixConfigXml->setCurrentPackageName(m_currentPackageName != nullptr ? m_currentPackageName : kInvalidPackageName);
  if (m_tavixConfigXml->m_isClientXmlInstalled == 0) return false;
  return m_tavixConfigXml->validateClientXml(dirName);
}

bool TavixProductConfig::validateAutomaticModeXml(const char* dirName) {
  createPowerLevelsXml();
  return m_tavixPowerLevelsXml->validateAutomaticModeXml(dirName);
}

bool TavixProductConfig::validateCommonXml(const char* dirName) {
  return TavixCommonXml::getInstance()->validateCommonXml(dirName);
}

bool TavixProductConfig::loadCurvesFromTavix() { return loadCurvesFromDirectory(TAVIX_CURVE_DIR, false); }

bool TavixProductConfig::loadCurvesFromDT() {
  return loadCurvesFromDirectory(TavixCommonXml::getInstance()->getUserDBPath(), true);
}

bool TavixProductConfig::loadCurvesFromDirectory(const char* dir, bool replaceSameId) {
  char key[TAVIX_KEY_SIZE] = {};
  copyBounded(key, sizeof(key), TAVIX_INVALID_TEXT);
  if (!m_tavixConfigXml->getCustomerKey(key)) return false;

  ScopedDir directory(dir);
  if (directory.get() == nullptr) return false;
  const size_t dirLength = strlen(dir);
  const char* separator = (dirLength > 0 && dir[dirLength - 1] == '/') ? "" : "/";
  // The curves of the directory are read in listing order and taken only when the whole
  // listing was read: a listing error answers as a directory that cannot be opened.
  std::list<CurveConfig> loaded;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return false;
      break;
    }
    if (strstr(entry->d_name, ".ovic") == nullptr) continue;
    char path[TAVIX_LONG_PATH_SIZE];
    if (!joinBounded(path, sizeof(path), {dir, separator, entry->d_name})) continue;
    loaded.emplace_back(path, key);
  }
  while (!loaded.empty()) {
    m_curves.splice(m_curves.begin(), loaded, loaded.begin());
    if (replaceSameId) {
      const int id = m_curves.front().getId();
      for (auto kept = std::next(m_curves.begin()); kept != m_curves.end();) {
        kept = kept->getId() == id ? m_curves.erase(kept) : std::next(kept);
      }
    }
  }
  return true;
}
