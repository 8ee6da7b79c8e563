// The process-wide common configuration: device-wide settings read once from the common
// document, the common black lists and the measurement configuration of the automatic mode.
#pragma once

#include <pthread.h>

#include <atomic>

#include "TavixConfigDefs.h"

class TavixXmlImplementation;

class TavixCommonXml {
 public:
  // The single instance, created on the first call with its settings read. Never null; safe to
  // call from any thread.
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

  // The common document's reader exists and its document is loaded.
  bool isCommonXmlOk();
  // The application is named by the priority, prefix or regular-expression black list.
  bool isInCommonBL(const char* appName);
  // `appName` is the query form.
  bool isInPriorityBL(const char* appName);

  // Measurement configuration (MeasurementConfiguration/<factor name>/...).
  bool getMeasurementConfigurationFilePath(AutomaticModeFactor factor, char* buffer);
  float getMeasurementConfigurationRatio(AutomaticModeFactor factor);
  int getMeasurementConfigurationInt(AutomaticModeFactor factor, const char* field);

  // Validates the common document against "<dirName>/schemaCommon.xsd", else ".xsde".
  bool validateCommonXml(const char* dirName);

 private:
  TavixCommonXml();
  ~TavixCommonXml() = delete;
  TavixCommonXml(const TavixCommonXml&) = delete;
  TavixCommonXml& operator=(const TavixCommonXml&) = delete;

  void init();
  bool isDocumentUsable() const;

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
