// The process-wide common configuration: device-wide settings read once from the common
// document, the common black lists and the measurement configuration of the automatic mode.
#pragma once

#include <pthread.h>

#include <atomic>

#include "TavixConfigDefs.h"

class TavixXmlImplementation;

class TavixCommonXml {
 public:
  // The single instance, created on the first call with its settings read (the whole creation
  // runs under a lock, so a caller arriving meanwhile waits and gets the same instance). Never
  // null; safe to call from any thread.
  static TavixCommonXml* getInstance();

  int getLogLevel() const { return m_logLevel; }
  int getMaxBrightness() const { return m_maxBrightness; }
  int getGamma_coef_a() const { return m_gammaA; }
  int getGamma_coef_b() const { return m_gammaB; }
  int getGamma_coef_c() const { return m_gammaC; }
  const char* getMultiWindowLayerName() const { return m_multiWindowLayerName; }
  const char* getGuiPackageName() const { return m_guiPackageName; }
  float getDpi() const { return m_dpi; }
  const char* getUserDBPath() const { return m_userDbPath; }
  const char* getSoc() const { return m_soc; }
  const char* getSplashScreenLayers() const { return m_splashScreenLayers; }
  void getAmbientParams(int* average, int* hysteresis, int* frequency) const;
  int getAmbientOutdoorLow() const { return m_ambientOutdoorLow; }
  int getAmbientOutdoorHigh() const { return m_ambientOutdoorHigh; }
  int getLutFramesBetweenUpdate() const { return m_lutFramesBetweenUpdate; }
  int getLutRGBChangeInUpdate() const { return m_lutRGBChangeInUpdate; }
  bool getBacklightAnimationOn() const { return m_backlightAnimationOn; }
  int getBacklightAnimationStepSize() const { return m_backlightAnimationStepSize; }
  int getBrightnessFloor() const { return m_brightnessFloor; }
  int getMaxBrightnessReduction() const { return m_maxBrightnessReduction; }

  // The common document's reader exists and its document is loaded (parsed, and not failed by
  // its last validation). The black lists and the measurement configuration depend on it.
  bool isCommonXmlOk();
  // The application is named by the priority, prefix or regular-expression black list. False
  // for every name while the common configuration is not usable; otherwise true for a name
  // that has no query form (null, empty or too long).
  bool isInCommonBL(const char* appName);
  // `appName` is the query form: found between spaces or at either end of a space-separated
  // list, or equal to the whole text of the first list. A name holding a single quote, or one
  // too long for the query buffer, is only compared with the whole text.
  bool isInPriorityBL(const char* appName);

  // Measurement configuration (MeasurementConfiguration/<factor name>/...). A factor without a
  // section name reads as a missing element.
  // The `file` text into the caller's zero-filled buffer of at least 256 bytes; true when it is
  // present and not empty. False, with `buffer` untouched, while the document is not usable.
  bool getMeasurementConfigurationFilePath(AutomaticModeFactor factor, char* buffer);
  // The `ratio` number; -1.0 when the document is not usable or the element is missing.
  float getMeasurementConfigurationRatio(AutomaticModeFactor factor);
  // The integer `field` (length limit 8); -1 when missing, too long or the document is not
  // usable.
  int getMeasurementConfigurationInt(AutomaticModeFactor factor, const char* field);

  // Validates the loaded common document against "<dirName>/schemaCommon.xsd", else
  // "<dirName>/schemaCommon.xsde"; false when it is not loaded or neither schema opens. A
  // failure makes the document unusable (no black list names a package) until the process ends.
  bool validateCommonXml(const char* dirName);

 private:
  friend struct TavixCommonXmlPeer;  // unit tests

  TavixCommonXml();
  ~TavixCommonXml() = delete;
  TavixCommonXml(const TavixCommonXml&) = delete;
  TavixCommonXml& operator=(const TavixCommonXml&) = delete;

  // Constructs the instance on its first call and publishes it in m_instance; every later call
  // returns the same instance. Concurrent first calls wait for the one that constructs.
  static TavixCommonXml* createInstance();
  void init();
  bool isDocumentUsable() const;
  // The integer of `query` under `maxLength`; `defaultValue` when the document is not usable.
  int readIntSetting(const char* query, unsigned int maxLength, int defaultValue);
  // Copies the text of `query` into `field` (256 bytes), or `defaultText` when the document is
  // not usable, the query fails, or the text is empty and `emptyIsDefault`.
  void readTextSetting(const char* query, char* field, const char* defaultText, bool emptyIsDefault);
  // Formats "/Nimbuslane_common/MeasurementConfiguration/<factor name>/<field>" into the 256-byte
  // `query`; false for a factor without a name or a query that does not fit.
  bool formatMeasurementQuery(AutomaticModeFactor factor, const char* field, char* query);

  int getLogLevel_xml();
  int getMaxBrightness_xml();
  int getGamma_coef_a_xml();
  int getGamma_coef_b_xml();
  int getGamma_coef_c_xml();
  void getMultiWindowLayerName_xml(char* field);
  void getGuiPackageName_xml(char* field);
  float getDpi_xml();
  void getUserDBPath_xml(char* field);
  void getSoc_xml(char* field);
  void getSplashScreenLayers_xml(char* field);
  void getAmbientParams_xml();
  int getAmbientOutdoorLow_xml();
  int getAmbientOutdoorHigh_xml();
  int getLutFramesBetweenUpdate_xml();
  int getLutRGBChangeInUpdate_xml();
  bool getBacklightAnimationOn_xml();
  int getBacklightAnimationStepSize_xml();
  int getBrightnessFloor_xml();
  int getMaxBrightnessReduction_xml();

  bool isInPrefixBL(const char* appName);
  bool isInRegexBL(const char* appName);
  // Writes the section name of `factor` ("BatteryLevel", "BatteryTemp", "CpuTemp",
  // "BatteryStatus") into `buff` (at least 14 bytes); any other value leaves `buff` untouched.
  void getAutomaticModeFactorString(AutomaticModeFactor factor, char* buff);

  static std::atomic<TavixCommonXml*> m_instance;
  static pthread_mutex_t m_lock;

  TavixXmlImplementation* m_XmlReader;
  char m_TavixKey[TAVIX_KEY_SIZE];
  int m_logLevel;
  int m_maxBrightness;
  int m_gammaA;
  int m_gammaB;
  int m_gammaC;
  char m_multiWindowLayerName[TAVIX_TEXT_SIZE];
  char m_guiPackageName[TAVIX_TEXT_SIZE];
  float m_dpi;
  char m_userDbPath[TAVIX_TEXT_SIZE];
  char m_soc[TAVIX_TEXT_SIZE];
  char m_splashScreenLayers[TAVIX_TEXT_SIZE];
  int m_ambientOutdoorLow;
  int m_ambientOutdoorHigh;
  int m_lutFramesBetweenUpdate;
  int m_lutRGBChangeInUpdate;
  int m_ambientAvg;
  int m_ambientHysteresis;
  int m_ambientFrequency;
  bool m_backlightAnimationOn;
  int m_backlightAnimationStepSize;
  int m_brightnessFloor;
  int m_maxBrightnessReduction;
};
