#include "TavixPowerLevelsXml.h"

#include <errno.h>
#include <string.h>

#include <new>

#include "TavixCommonXml.h"
#include "TavixDeviceStateHandler.h"
#include "TavixPaths.h"
#include "TavixUtils.h"
#include "TavixXmlImplementation.h"

namespace {

constexpr long long kSnapshotPeriodNanoSec = 1000000000LL;
constexpr unsigned int kThresholdMaxLength = 8;

constexpr int kBatteryLevelInitValue = 111;
constexpr int kTemperatureInitValue = -100;

// Appends `label`, `text` and ";" at the current end of `buffer`.
void appendErrorText(char* buffer, size_t size, const char* label, const char* text) {
  for (const char* part : {label, text, ";"}) {
    const size_t used = strlen(buffer);
    if (used + 1 >= size) return;
    copyBounded(buffer + used, size - used, part);
  }
}

}  // namespace

TavixPowerLevelsXml::TavixPowerLevelsXml(const char* customerKey)
    : m_isXmlInstalled(0),
      m_isCommonXmlInstalled(0),
      m_tavixXmlReader(nullptr),
      m_tavixCommonXmlReader(TavixCommonXml::getInstance()),
      m_battery_level_normal_save_threshold(-1),
      m_battery_level_high_save_threshold(-1),
      m_battery_level_ultra_save_threshold(-1),
      m_battery_temp_normal_save_threshold(-1),
      m_battery_temp_high_save_threshold(-1),
      m_battery_temp_ultra_save_threshold(-1),
      m_cpu_temp_normal_save_threshold(-1),
      m_cpu_temp_high_save_threshold(-1),
      m_cpu_temp_ultra_save_threshold(-1),
      m_battery_level_ratio(1.0f),
      m_battery_level_average(1),
      m_battery_level_hysteresis(0),
      m_battery_level_samplingFrequency(10),
      m_battery_temp_ratio(0.1f),
      m_battery_temp_average(1),
      m_battery_temp_hysteresis(0),
      m_battery_temp_samplingFrequency(10),
      m_cpu_temp_ratio(1.0f),
      m_cpu_temp_average(10),
      m_cpu_temp_hysteresis(2),
      m_cpu_temp_samplingFrequency(1),
      m_batteryTemp(nullptr),
      m_batteryLevel(nullptr),
      m_cpuTemp(nullptr),
      m_currBatteryInfo{-1, -1, -1},
      m_timePrev(0) {
  copyBounded(m_battery_level_file, sizeof(m_battery_level_file), TAVIX_BATTERY_CAPACITY_FILE);
  copyBounded(m_battery_temp_file, sizeof(m_battery_temp_file), TAVIX_INVALID_TEXT);
  copyBounded(m_cpu_temp_file, sizeof(m_cpu_temp_file), TAVIX_INVALID_TEXT);
  memset(m_errStr, 0, sizeof(m_errStr));

  // The encrypted document is chosen only when the plain one does not exist at all.
  const char* fileName =
      checkFileExistsWithErr(TAVIX_AUTOMATIC_MODE_XML) == ENOENT ? TAVIX_AUTOMATIC_MODE_XENC : TAVIX_AUTOMATIC_MODE_XML;
  copyBounded(m_tavixConfigFileName, sizeof(m_tavixConfigFileName), fileName);

  init(customerKey != nullptr ? customerKey : TAVIX_INVALID_TEXT);

  readCurrentBatteryInfo();
  memset(m_errStr, 0, sizeof(m_errStr));
}

TavixPowerLevelsXml::~TavixPowerLevelsXml() {
  delete m_batteryTemp;
  delete m_batteryLevel;
  delete m_cpuTemp;
  delete m_tavixXmlReader;
}

void TavixPowerLevelsXml::init(const char* customerKey) {
  // Only the plain common document decides whether the measurement settings are read.
  const int commonResult = checkFileExistsWithErr(TAVIX_COMMON_CONFIG_XML);
  if (commonResult != 0) {
    m_isCommonXmlInstalled = commonResult == EACCES ? -1 : 0;
  } else if (m_tavixCommonXmlReader == nullptr || !m_tavixCommonXmlReader->isCommonXmlOk()) {
    m_isCommonXmlInstalled = -2;
    return;
  } else {
    m_isCommonXmlInstalled = 1;
    struct Measurement {
      AutomaticModeFactor factor;
      char* file;
      float* ratio;
      int* average;
      int* hysteresis;
      int* samplingFrequency;
    };
    const Measurement measurements[] = {
        {BATTERY_LEVEL_FACTOR, m_battery_level_file, &m_battery_level_ratio, &m_battery_level_average,
         &m_battery_level_hysteresis, &m_battery_level_samplingFrequency},
        {BATTERY_TEMP_FACTOR, m_battery_temp_file, &m_battery_temp_ratio, &m_battery_temp_average,
         &m_battery_temp_hysteresis, &m_battery_temp_samplingFrequency},
        {CPU_TEMP_FACTOR, m_cpu_temp_file, &m_cpu_temp_ratio, &m_cpu_temp_average, &m_cpu_temp_hysteresis,
         &m_cpu_temp_samplingFrequency},
    };
    for (const Measurement& m : measurements) {
      char path[TAVIX_LONG_PATH_SIZE];
      memset(path, 0, sizeof(path));
      if (m_tavixCommonXmlReader->getMeasurementConfigurationFilePath(m.factor, path)) {
        copyBounded(m.file, TAVIX_LONG_PATH_SIZE, path);
      }
    }
    for (const Measurement& m : measurements) {
      const float ratio = m_tavixCommonXmlReader->getMeasurementConfigurationRatio(m.factor);
      if (ratio != -1.0f && ratio != 0.0f) *m.ratio = ratio;
    }
    for (const Measurement& m : measurements) {
      const int average = m_tavixCommonXmlReader->getMeasurementConfigurationInt(m.factor, "average");
      if (average != -1 && average != 0) *m.average = average;
      const int hysteresis = m_tavixCommonXmlReader->getMeasurementConfigurationInt(m.factor, "hysteresis");
      if (hysteresis != -1) *m.hysteresis = hysteresis;
      const int frequency = m_tavixCommonXmlReader->getMeasurementConfigurationInt(m.factor, "samplingFrequency");
      if (frequency != -1 && frequency != 0) *m.samplingFrequency = frequency;
    }
  }

  const int documentResult = checkFileExistsWithErr(m_tavixConfigFileName);
  if (documentResult != 0) {
    m_isXmlInstalled = documentResult == EACCES ? -1 : 0;
    return;
  }
  m_tavixXmlReader = new (std::nothrow) TavixXmlImplementation(m_tavixConfigFileName, customerKey);
  if (m_tavixXmlReader == nullptr || !m_tavixXmlReader->isOK()) {
    m_isXmlInstalled = -2;
    return;
  }
  m_isXmlInstalled = 1;

  struct Threshold {
    int* field;
    const char* path;
  };
  const Threshold thresholds[] = {
      {&m_battery_level_normal_save_threshold, "/TavixPowerLevels/BatteryLevelThreshold/normal_save"},
      {&m_battery_level_high_save_threshold, "/TavixPowerLevels/BatteryLevelThreshold/high_save"},
      {&m_battery_level_ultra_save_threshold, "/TavixPowerLevels/BatteryLevelThreshold/ultra_save"},
      {&m_battery_temp_normal_save_threshold, "/TavixPowerLevels/BatteryTempThreshold/normal_save"},
      {&m_battery_temp_high_save_threshold, "/TavixPowerLevels/BatteryTempThreshold/high_save"},
      {&m_battery_temp_ultra_save_threshold, "/TavixPowerLevels/BatteryTempThreshold/ultra_save"},
      {&m_cpu_temp_normal_save_threshold, "/TavixPowerLevels/CpuTempThreshold/normal_save"},
      {&m_cpu_temp_high_save_threshold, "/TavixPowerLevels/CpuTempThreshold/high_save"},
      {&m_cpu_temp_ultra_save_threshold, "/TavixPowerLevels/CpuTempThreshold/ultra_save"},
  };
  for (const Threshold& t : thresholds) {
    *t.field = m_tavixXmlReader->getIntValueFromXml(t.path, kThresholdMaxLength, -1);
  }

  m_batteryTemp = new (std::nothrow) TavixDeviceStateHandler(
      m_battery_temp_file, nullptr, m_battery_temp_ratio, m_battery_temp_average, m_battery_temp_hysteresis,
      m_battery_temp_samplingFrequency, m_battery_temp_normal_save_threshold, m_battery_temp_high_save_threshold,
      m_battery_temp_ultra_save_threshold, kTemperatureInitValue);
  m_batteryLevel = new (std::nothrow) TavixBatteryLevelStateHandler(
      m_battery_level_file, nullptr, m_battery_level_ratio, m_battery_level_average, m_battery_level_hysteresis,
      m_battery_level_samplingFrequency, m_battery_level_normal_save_threshold, m_battery_level_high_save_threshold,
      m_battery_level_ultra_save_threshold, kBatteryLevelInitValue);
  m_cpuTemp = new (std::nothrow)
      TavixDeviceStateHandler(m_cpu_temp_file, nullptr, m_cpu_temp_ratio, m_cpu_temp_average, m_cpu_temp_hysteresis,
                              m_cpu_temp_samplingFrequency, m_cpu_temp_normal_save_threshold,
                              m_cpu_temp_high_save_threshold, m_cpu_temp_ultra_save_threshold, kTemperatureInitValue);
}

int TavixPowerLevelsXml::getTavixState() {
  const long long now = getMonotonicTimeInNanoSec();
  if (m_batteryLevel == nullptr || m_batteryTemp == nullptr || m_cpuTemp == nullptr) return STATE_OFF;
  const int batteryLevelState = m_batteryLevel->update();
  const int batteryTempState = m_batteryTemp->update();
  const int cpuTempState = m_cpuTemp->update();
  const int state = ::max(::max(batteryTempState, cpuTempState), batteryLevelState);
  if (m_timePrev == 0 || now - m_timePrev >= kSnapshotPeriodNanoSec) {
    m_timePrev = now;
    readCurrentBatteryInfo();
  }
  return state;
}

void TavixPowerLevelsXml::setBatteryThresholds(int normal, int high, int ultra) {
  if (normal == m_battery_level_normal_save_threshold && high == m_battery_level_high_save_threshold &&
      ultra == m_battery_level_ultra_save_threshold) {
    return;
  }
  m_battery_level_normal_save_threshold = normal;
  m_battery_level_high_save_threshold = high;
  m_battery_level_ultra_save_threshold = ultra;
  if (m_batteryLevel != nullptr) m_batteryLevel->updateThresholds(normal, high, ultra);
}

void TavixPowerLevelsXml::readCurrentBatteryInfo() {
  memset(m_errStr, 0, sizeof(m_errStr));
  if (m_batteryLevel == nullptr || m_batteryTemp == nullptr || m_cpuTemp == nullptr) return;
  char batteryTempErr[TAVIX_ERROR_TEXT_SIZE] = {};
  char cpuTempErr[TAVIX_ERROR_TEXT_SIZE] = {};
  char batteryLevelErr[TAVIX_ERROR_TEXT_SIZE] = {};
  m_currBatteryInfo.m_batteryTemp = m_batteryTemp->getValue(batteryTempErr);
  m_currBatteryInfo.m_cpuTemp = m_cpuTemp->getValue(cpuTempErr);
  m_currBatteryInfo.m_batteryPercentage = m_batteryLevel->getValue(batteryLevelErr);
  if (batteryTempErr[0] != '\0') appendErrorText(m_errStr, sizeof(m_errStr), "btErrStr", batteryTempErr);
  if (cpuTempErr[0] != '\0') appendErrorText(m_errStr, sizeof(m_errStr), "ctErrStr", cpuTempErr);
  if (batteryLevelErr[0] != '\0') appendErrorText(m_errStr, sizeof(m_errStr), "bpErrStr", batteryLevelErr);
}

bool TavixPowerLevelsXml::validateAutomaticModeXml(const char* dirName) {
  return validateWithSchemaFrom(m_tavixXmlReader, dirName, TAVIX_SCHEMA_AUTOMATIC_MODE_XSD,
                                TAVIX_SCHEMA_AUTOMATIC_MODE_XSDE);
}
