// The per-application configuration: the main and customer documents, the 59 configuration
// properties resolved for the current application, the white lists, the approval decision and
// the per-application cache file.
#pragma once

#include <stddef.h>

#include "ConfigProperty.h"
#include "TavixConfigDefs.h"

class TavixXmlImplementation;

class TavixConfigXml {
 public:
  // The per-application cache file of the current package: one "key==value" line per property.
  class ConfigCache {
   public:
    // Verdict on a stored document time stamp.
    enum EnumCacheType : int {
      NoTS = 0,    // the document has no time stamp, or a text is missing
      Update = 1,  // the stored stamp differs: renew
      Skip = 2,    // the stored stamp matches: keep
    };

    explicit ConfigCache(TavixConfigXml* owner);

    // Sets the path from the query form of the current package; empty for an empty name.
    void setPackageName(const char* appName);
    const char* getFilePath() const { return m_filePath; }

    // Writes the 58 lines; true when at least one byte was written.
    bool writeCache();
    // Reads the file back (renewing it first when a stored time stamp is missing or stale; a
    // file too large to be read counts as one without stamps); true when all 58 lines were
    // found.
    bool readCache();
    // The file's status-change time in local time as "%Y%m%d%H%M%S" into the caller's 256-byte
    // buffer; false (buffer untouched) when the file cannot be examined.
    bool getFileTimeStamp(const char* fileName, char* timeStr);
    EnumCacheType isCacheInvalid(const char* cacheTS, const char* configFile);
    // Sets `cp` from its line in the whole cache text `fileStr`; false when the line is missing.
    bool readPropertyfromCache(ConfigProperty* cp, const char* fileStr);

   private:
    TavixConfigXml* m_TavixConfigXml;
    char m_filePath[TAVIX_TEXT_SIZE];
  };

  // The outdoor curve-parameter properties of the three save levels.
  struct ovic_threshold_prop {
    ConfigPropertyString normal_threshold;
    ConfigPropertyString high_threshold;
    ConfigPropertyString ultra_threshold;
  };

  // Builds the property table, chooses and opens the main and customer documents.
  TavixConfigXml();
  // Releases the readers, the cache object and the current package.
  ~TavixConfigXml();
  TavixConfigXml(const TavixConfigXml&) = delete;
  TavixConfigXml& operator=(const TavixConfigXml&) = delete;

  // Gives the 59 properties their identity and default.
  void initConfigProperties();
  // Puts every property back to its default.
  void resetConfigProperties();

  // Looks `property` up in its sources, in the order customer constant, main constant, customer
  // application, customer default, main application, main default; the first section that
  // holds it sets it. Nothing changes when none does.
  void getPropertyValue(ConfigProperty& property);

  // Makes `appName` (not null) the current package: its cache path, a customer reader when none
  // is held, and a new white-list memo. The same name again changes nothing.
  void setCurrentPackageName(const char* appName);

  // Re-reads svn_version and customer/customer_key from the main document's constants.
  void getConstNeededValues();
  // Looks up ovic_factor and OvicLutMethod.
  void getOvicXmlProperties();
  // The customer key into the caller's 17-byte buffer; false (buffer untouched) when no key is
  // known yet and the main document is not usable.
  bool getCustomerKey(char* customerKey);

  // Loads the current application's properties from its cache file, or else from the built-in
  // profile and the documents (writing the cache file).
  void getXmlProperties();
  // The built-in profile: fixed values, a few document lookups, then the cache file is written.
  void getXmlPropertiesFromXML();

  // True when the application is not approved for power saving.
  bool isInBlackList(const char* appName);

  // Validates the customer document against "<dirName>/schemaCustomer.xsd", else ".xsde".
  bool validateClientXml(const char* dirName);

  const char* getCurrentPackageName() const { return m_currentPackageName; }

  // Installation states of the main and customer documents: 1 usable, 0 absent, -1 not
  // readable, -2 not usable.
  int m_isXmlInstalled;
  int m_isClientXmlInstalled;
  bool m_isXmlInited;

 private:
  friend class ConfigCache;
  friend struct TavixConfigXmlPeer;  // unit tests

  // Every property but the customer key, in the order of the cache file's lines.
  static constexpr int kCacheLineCount = 58;
  void getCacheProperties(ConfigProperty* (&lines)[kCacheLineCount]);

  bool isAppInCustomerWL(const char* appName);
  bool isAppInTavixWL(const char* appName);
  bool isAppInRegexWL(const char* appName);

  // Formats the lookup path of `property` in the section `source` into `path`; false when the
  // section cannot hold it (no query form, a single quote, or a path that does not fit).
  bool formatLookupPath(int source, const ConfigProperty& property, const char* appNameForQuery, char* path,
                        size_t size) const;
  // Sets m_customerKey from the main document's customer/customer_key (at most 16 characters).
  void takeCustomerKeyFromMain();

  char m_tavixKey[TAVIX_KEY_SIZE];
  TavixXmlImplementation* m_tavixXmlReader;
  TavixXmlImplementation* m_customerXmlReader;
  char m_tavixConfigFileName[TAVIX_TEXT_SIZE];
  char m_customerConfigFileName[TAVIX_TEXT_SIZE];
  char m_customerKey[TAVIX_KEY_SIZE];
  char* m_currentPackageName;
  bool m_inRegexWhiteList;
  bool m_regexWhiteListChecked;
  char m_regexAppName[TAVIX_TEXT_SIZE];
  // m_regexAppName holds the matching expression whole (false for one too long to keep).
  bool m_regexAppNameKept;
  ConfigCache* m_configCache;

 public:
  // The configuration properties, in the order of the cache file (but is_blacklist after the
  // six outdoor thresholds and OvicLutMethod last).
  ConfigPropertyString m_mode;
  ConfigPropertyInteger m_touch_offset;
  ConfigPropertyInteger m_touch_velocity_fast;
  ConfigPropertyInteger m_touch_velocity_slow;
  ConfigPropertyInteger m_hMotion_slow;
  ConfigPropertyInteger m_hMotion_medium;
  ConfigPropertyInteger m_hMotion_fast;
  ConfigPropertyInteger m_touch_velocity_threshold_slow_med;
  ConfigPropertyInteger m_touch_velocity_threshold_med_fast;
  ConfigPropertyInteger m_delayOnStartupMs;
  ConfigPropertyInteger m_holdOffUP;
  ConfigPropertyBoolean m_multiprocess;
  ConfigPropertyInteger m_touchHmParamConfigUP;
  ConfigPropertyBoolean m_iceDefault;
  ConfigPropertyBoolean m_IceWhiteList;
  ConfigPropertyBoolean m_IceDelayWhiteList;
  ConfigPropertyBoolean m_IceMainThread;
  ConfigPropertyInteger m_OvicDelay;
  ConfigPropertyInteger m_hmParameter_normal;
  ConfigPropertyInteger m_vFactor_normal;
  ConfigPropertyInteger m_touch_enable_normal;
  ConfigPropertyInteger m_hmMotion_normal;
  ConfigPropertyString m_ovic_param_gp_normal;
  ConfigPropertyString m_ovic_param_fs_normal;
  ConfigPropertyInteger m_hmParameter_high;
  ConfigPropertyInteger m_vFactor_high;
  ConfigPropertyInteger m_touch_enable_high;
  ConfigPropertyInteger m_hmMotion_high;
  ConfigPropertyString m_ovic_param_gp_high;
  ConfigPropertyString m_ovic_param_fs_high;
  ConfigPropertyInteger m_hmParameter_ultra;
  ConfigPropertyInteger m_vFactor_ultra;
  ConfigPropertyInteger m_touch_enable_ultra;
  ConfigPropertyInteger m_hmMotion_ultra;
  ConfigPropertyString m_ovic_param_gp_ultra;
  ConfigPropertyString m_ovic_param_fs_ultra;
  ConfigPropertyInteger m_svn_version;
  ConfigPropertyInteger m_time_interval;
  ConfigPropertyString m_customer_name;
  ConfigPropertyString m_customer_key;
  ConfigPropertyInteger m_touchThFingerMotion;
  ConfigPropertyInteger m_state;
  ConfigPropertyBoolean m_auto_mode;
  ConfigPropertyInteger m_DRround_threshold;
  ConfigPropertyBoolean m_videoRecEnabled;
  ConfigPropertyInteger m_videoRecHmParam;
  ConfigPropertyString m_videoRecIdAPIStart;
  ConfigPropertyString m_videoRecIdAPIStop;
  ConfigPropertyInteger m_ovicFactor;
  ovic_threshold_prop m_low_threshold;
  ovic_threshold_prop m_high_threshold;
  ConfigPropertyBoolean m_isBlackList;
  ConfigPropertyString m_tavixTS;
  ConfigPropertyString m_customerTS;
  ConfigPropertyString m_OvicLutMethod;
};
