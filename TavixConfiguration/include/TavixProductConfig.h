// The process-wide product configuration: the one object behind the Java interface's state,
// approval, validation and version queries. Created on first use and never destroyed. Not safe
// for concurrent calls: callers serialise them (the Java interface holds one lock per call).
#pragma once

#include <list>

#include "CurveConfig.h"
#include "TavixConfigDefs.h"

class TavixConfigXml;
class TavixPowerLevelsXml;
class JavaApiReader;

class TavixProductConfig {
 public:
  // The single instance; the first call constructs it (common, main and customer documents, the
  // working properties, the built-in curves).
  static TavixProductConfig* getInstance();

  // Restores the last-read time and the periodic-read fields; keeps mode and power state.
  void initOnReset();
  // Creates the reader of the Java-written properties files when none exists.
  void initJavaApiReader();
  // Once per process: reads the process name and creates the automatic-mode reader.
  void getConfigurationWithoutThread();
  // False when the hard-coded or a common black list names the package.
  bool isPackageSupported(const char* packageName);
  // True when the per-application configuration approves the package; makes it the current
  // application and may write its cache file.
  bool isPackageApproved(const char* packageName);
  // A reset, then the configuration version and customer key again from the main document.
  void initOemApp();

  // Reads the Java-side values when due (or forced), applies mode, manual state and battery
  // triggers, and asks the measurement handlers.
  void readPeriodicInfo(bool forceRead, bool fromNlGui);
  void updateValuesFromJavaAPI();
  bool getEnableTouchFromXml();
  // A forced periodic read, then the power state.
  EnumPowerState getAutoStateforGui();
  // Installation status of the automatic-mode document (1, 0, -1, -2).
  int isAutoXmlInstalled();
  // The configuration version; 0 without a usable main document.
  int getConfigSvnNum();
  // The battery-trigger text into `buff` (256 bytes); false when the automatic-mode document is
  // not installed (the text then shows -1 thresholds).
  bool writeBatteryLevelsStr(char* buff);

  // Validates the customer, automatic-mode and common documents, in that order, against the
  // schemas of `dirName`; false at once without a usable main document.
  bool validateAllXmlFiles(const char* dirName);
  bool validateClientXml(const char* dirName);
  bool validateAutomaticModeXml(const char* dirName);
  bool validateCommonXml(const char* dirName);

  // Adds the curves of the built-in curve directory; reloads those of the user table
  // directory, each replacing the kept curves of its id.
  bool loadCurvesFromTavix();
  bool loadCurvesFromDT();

  // Read access for the Java interface and the tests.
  EnumNimbuslaneMode getAutoModeConfig() const { return m_autoModeConfig; }
  EnumPowerState getPowerStateConfig() const { return m_powerStateConfig; }
  const char* getCurrentPackageName() const { return m_currentPackageName; }
  TavixConfigXml* getTavixConfigXml() const { return m_tavixConfigXml; }
  TavixPowerLevelsXml* getTavixPowerLevelsXml() const { return m_tavixPowerLevelsXml; }
  const std::list<CurveConfig>& getCurves() const { return m_curves; }

 private:
  friend struct TavixProductConfigPeer;  // unit tests

  TavixProductConfig();
  ~TavixProductConfig() = delete;
  TavixProductConfig(const TavixProductConfig&) = delete;
  TavixProductConfig& operator=(const TavixProductConfig&) = delete;

  void initOnce();
  // Creates the automatic-mode reader, when none exists, with the customer key re-read from the
  // main document.
  void createPowerLevelsXml();
  // Adds the curve files of `dir` (entries whose names hold ".ovic"); `replaceSameId` removes
  // the kept curves with the id of each new one first. False, with the list unchanged, when no
  // customer key can be had or the directory cannot be opened or listed to its end.
  bool loadCurvesFromDirectory(const char* dir, bool replaceSameId);

  static TavixProductConfig* m_instance;

  char* m_currentPackageName;
  TavixConfigXml* m_tavixConfigXml;
  int m_isXmlInstalled;
  TavixPowerLevelsXml* m_tavixPowerLevelsXml;
  JavaApiReader* m_javaApiReader;
  EnumNimbuslaneMode m_autoModeConfig;
  EnumPowerState m_powerStateConfig;
  long long m_prevGetPowerLevelTimeInNanoSec;
  std::list<CurveConfig> m_curves;

  // Kept current by the periodic read; nothing returns them.
  bool m_enableTouch;
  TavixPowerLevel m_touchHmParamNormal;
  TavixPowerLevel m_touchHmParamHigh;
  TavixPowerLevel m_touchHmParamUltra;
  EnumPowerState m_iceStateConfig;
  long long m_delayOnStartUpTimeStampInNanoSec;
};
