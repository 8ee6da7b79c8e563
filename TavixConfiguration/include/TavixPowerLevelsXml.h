// The automatic mode's view of the device: the nine thresholds of the automatic-mode document,
// the measurement settings of the common document and the three state handlers built from them.
#pragma once

#include "TavixConfigDefs.h"

class TavixXmlImplementation;
class TavixCommonXml;
class TavixDeviceStateHandler;
class TavixBatteryLevelStateHandler;

class TavixPowerLevelsXml {
 public:
  // Values of the three handlers at the last snapshot.
  struct TavixBatteryInfo {
    int m_batteryPercentage;
    int m_batteryTemp;
    int m_cpuTemp;
  };

  // Takes the measurement settings, opens the automatic-mode document with `customerKey` as its
  // key (null counts as "INVALID") and, when it loads, builds the three state handlers. Never
  // fails: the outcome shows in getIsXmlInstalled().
  explicit TavixPowerLevelsXml(const char* customerKey);
  // Releases the document reader and the handlers (the product keeps its instance for the life
  // of the process).
  ~TavixPowerLevelsXml();
  TavixPowerLevelsXml(const TavixPowerLevelsXml&) = delete;
  TavixPowerLevelsXml& operator=(const TavixPowerLevelsXml&) = delete;

  // The most severe of the three measurement states (an EnumPowerState); STATE_OFF without
  // handlers. Samples each value file when its period is due; refreshes the snapshot at most
  // once per second.
  int getTavixState();

  // Replaces the battery-level thresholds (and those of the battery-level handler, from its next
  // sample on); nothing happens when they equal the stored ones.
  void setBatteryThresholds(int normal, int high, int ultra);

  // Refreshes the snapshot of the handlers' values and error texts.
  void readCurrentBatteryInfo();

  // Validates the loaded automatic-mode document against "<dirName>/schemaAutomaticMode.xsd",
  // else ".xsde"; false when the document is not loaded or neither schema opens.
  bool validateAutomaticModeXml(const char* dirName);

  // Installation status of the automatic-mode document: 1 usable, 0 absent (or not opened
  // because the common configuration is unusable), -1 not readable, -2 not loadable.
  int getIsXmlInstalled() const { return m_isXmlInstalled; }
  // Battery-level thresholds; -1 when not given.
  int getBatteryLevelNormalSaveThreshold() const { return m_battery_level_normal_save_threshold; }
  int getBatteryLevelHighSaveThreshold() const { return m_battery_level_high_save_threshold; }
  int getBatteryLevelUltraSaveThreshold() const { return m_battery_level_ultra_save_threshold; }
  // The automatic-mode document; null when it was not opened. Owned by this object.
  TavixXmlImplementation* getTavixXmlReader() const { return m_tavixXmlReader; }

 private:
  friend class TavixPowerLevelsXmlTestPeer;

  static constexpr int kErrStrSize = 1024;  // three labels with full 127-character error texts

  void init(const char* customerKey);

  int m_isXmlInstalled;
  int m_isCommonXmlInstalled;
  char m_tavixConfigFileName[TAVIX_TEXT_SIZE];
  TavixXmlImplementation* m_tavixXmlReader;
  TavixCommonXml* m_tavixCommonXmlReader;
  int m_battery_level_normal_save_threshold;
  int m_battery_level_high_save_threshold;
  int m_battery_level_ultra_save_threshold;
  int m_battery_temp_normal_save_threshold;
  int m_battery_temp_high_save_threshold;
  int m_battery_temp_ultra_save_threshold;
  int m_cpu_temp_normal_save_threshold;
  int m_cpu_temp_high_save_threshold;
  int m_cpu_temp_ultra_save_threshold;
  char m_battery_level_file[TAVIX_LONG_PATH_SIZE];
  float m_battery_level_ratio;
  int m_battery_level_average;
  int m_battery_level_hysteresis;
  int m_battery_level_samplingFrequency;
  char m_battery_temp_file[TAVIX_LONG_PATH_SIZE];
  float m_battery_temp_ratio;
  int m_battery_temp_average;
  int m_battery_temp_hysteresis;
  int m_battery_temp_samplingFrequency;
  char m_cpu_temp_file[TAVIX_LONG_PATH_SIZE];
  float m_cpu_temp_ratio;
  int m_cpu_temp_average;
  int m_cpu_temp_hysteresis;
  int m_cpu_temp_samplingFrequency;
  TavixDeviceStateHandler* m_batteryTemp;
  TavixBatteryLevelStateHandler* m_batteryLevel;
  TavixDeviceStateHandler* m_cpuTemp;
  TavixBatteryInfo m_currBatteryInfo;
  long long m_timePrev;
  char m_errStr[kErrStrSize];
};
