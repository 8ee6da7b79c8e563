#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <new>

#include "TavixBuildSettings.h"
#include "TavixConfigXml.h"
#include "TavixUniqueFd.h"
#include "TavixUtils.h"
#include "TavixXmlImplementation.h"

namespace {

// The whole text of a cache file: at most 4095 characters and a terminator.
constexpr size_t kCacheTextSize = 4096;
// A file this system wrote is far smaller; a larger one is not read into memory, and counts as
// a file without valid stamps.
constexpr size_t kMaxCacheFileSize = 64 * 1024;
constexpr const char kTimeStampFormat[] = "%Y%m%d%H%M%S";

const char* cacheKey(const ConfigProperty& property) {
  return property.hasAltName() ? property.getAltName() : property.getName();
}

// Appends the line of `property` to the text of `length` characters; false when the line
// would not fit (the text then ends where it ended before).
bool appendLine(const ConfigProperty& property, char* text, size_t size, size_t& length) {
  const char* key = cacheKey(property);
  if (key == nullptr) return false;
  char* end = text + length;
  const size_t room = size - length;
  // Joined without a format to parse: the file is written at every resolved approval query.
  char number[12];  // "%d" of any int
  const char* value = nullptr;
  switch (property.getType()) {
    case ConfigProperty::CONFIG_PROPERTY_TYPE_INTEGER:
      *std::to_chars(number, number + sizeof(number) - 1,
                     static_cast<const ConfigPropertyInteger&>(property).getValue()).ptr = '\0';
      value = number;
      break;
    case ConfigProperty::CONFIG_PROPERTY_TYPE_BOOLEAN:
      value = static_cast<const ConfigPropertyBoolean&>(property).getValue() ? "1" : "0";
      break;
    case ConfigProperty::CONFIG_PROPERTY_TYPE_STRING:
      value = static_cast<const ConfigPropertyString&>(property).getValue();
      break;
    default:
      break;
  }
  const bool fits = value != nullptr && joinBounded(end, room, {key, "==", value, "\n"});
  if (!fits) return false;
  length += strlen(end);
  return true;
}

enum class CacheFileRead { kRead, kTooLarge, kFailed };

// Reads the whole regular file `path` into `text` (terminated after the bytes read). The file
// is opened for reading and writing, never created or emptied. A file over the size limit is
// not read: kTooLarge, `text` untouched.
CacheFileRead readCacheFile(const char* path, std::unique_ptr<char[]>& text) {
  off_t size = 0;
  TavixUniqueFd fd(openRegularFile(path, O_RDWR, &size));
  if (fd.get() < 0) return CacheFileRead::kFailed;
  if (static_cast<unsigned long long>(size) > kMaxCacheFileSize) return CacheFileRead::kTooLarge;
  size_t length = 0;
  return readWholeFile(fd.get(), size, kMaxCacheFileSize, text, &length) ? CacheFileRead::kRead
                                                                          : CacheFileRead::kFailed;
}

}  // namespace

void TavixConfigXml::getXmlProperties() {
  if (m_configCache != nullptr && checkFileExistsWithErr(m_configCache->getFilePath()) == 0) {
    m_configCache->readCache();
  } else {
    getXmlPropertiesFromXML();
  }
  m_isXmlInited = true;
}

void TavixConfigXml::getXmlPropertiesFromXML() {
  m_mode.setValue("wvs");

  m_delayOnStartupMs.setValue(0);
  m_holdOffUP.setValue(2000);
  m_touch_offset.setValue(6);
  m_touch_velocity_fast.setValue(104);
  m_touch_velocity_slow.setValue(2);
  m_hMotion_slow.setValue(3000);
  m_hMotion_medium.setValue(3000);
  m_hMotion_fast.setValue(3000);
  m_touch_velocity_threshold_slow_med.setValue(500);
  m_touch_velocity_threshold_med_fast.setValue(2500);
  m_touchThFingerMotion.setValue(60);
  m_touchHmParamConfigUP.setValue(0);

  m_iceDefault.setValue(false);
  m_IceWhiteList.setValue(false);
  m_IceMainThread.setValue(false);
  m_multiprocess.setValue(false);
  m_videoRecEnabled.setValue(false);
  m_videoRecHmParam.setValue(0);

  m_videoRecIdAPIStart.setValue("startPreview");
  m_videoRecIdAPIStop.setValue("stopPreview");

  m_hmParameter_normal.setValue(0);
  m_vFactor_normal.setValue(0);
  m_touch_enable_normal.setValue(0);
  m_hmMotion_normal.setValue(0);
  m_hmParameter_high.setValue(0);
  m_vFactor_high.setValue(0);
  m_touch_enable_high.setValue(0);
  m_hmMotion_high.setValue(0);
  m_hmParameter_ultra.setValue(0);
  m_vFactor_ultra.setValue(0);
  m_touch_enable_ultra.setValue(0);
  m_hmMotion_ultra.setValue(0);

  m_DRround_threshold.setValue(99);
  m_svn_version.setValue(38404);
  m_time_interval.setValue(10);

  m_customer_name.setValue("Marvex");
  m_customer_key.setValue(TAVIX_DEFAULT_CUSTOMER_KEY);

  getPropertyValue(m_state);

  m_auto_mode.setValue(false);
  m_OvicDelay.setValue(-1);

  getPropertyValue(m_ovic_param_gp_normal);
  getPropertyValue(m_ovic_param_fs_normal);
  getPropertyValue(m_ovic_param_gp_high);
  getPropertyValue(m_ovic_param_fs_high);
  getPropertyValue(m_ovic_param_gp_ultra);
  getPropertyValue(m_ovic_param_fs_ultra);

  m_ovicFactor.setValue(-1);
  m_IceDelayWhiteList.setValue(false);
  m_OvicLutMethod.setValue("igc");

  m_low_threshold.normal_threshold.setValue("DC");
  m_low_threshold.high_threshold.setValue("DC");
  m_low_threshold.ultra_threshold.setValue("DC");
  m_high_threshold.normal_threshold.setValue("DC");
  m_high_threshold.high_threshold.setValue("DC");
  m_high_threshold.ultra_threshold.setValue("DC");

  if (m_configCache != nullptr) m_configCache->writeCache();
}

bool TavixConfigXml::ConfigCache::writeCache() {
  if (m_filePath[0] == '\0') return false;
  TavixConfigXml& c = *m_TavixConfigXml;

  // The stamps go into the text; they are kept only when the file is written.
  char previousTavixTS[TAVIX_TEXT_SIZE];
  char previousCustomerTS[TAVIX_TEXT_SIZE];
  copyBounded(previousTavixTS, sizeof(previousTavixTS), c.m_tavixTS.getValue());
  copyBounded(previousCustomerTS, sizeof(previousCustomerTS), c.m_customerTS.getValue());
  char stamp[TAVIX_TEXT_SIZE] = {};
  if (getFileTimeStamp(c.m_tavixConfigFileName, stamp)) c.m_tavixTS.setValue(stamp);
  if (getFileTimeStamp(c.m_customerConfigFileName, stamp)) c.m_customerTS.setValue(stamp);

  // The text is complete before the file is opened: a text that does not fit leaves the old
  // file as it was.
  ConfigProperty* lines[TavixConfigXml::kCacheLineCount];
  c.getCacheProperties(lines);
  char text[kCacheTextSize] = {};
  size_t length = 0;
  bool built = true;
  for (ConfigProperty* property : lines) {
    if (!appendLine(*property, text, sizeof(text), length)) {
      built = false;
      break;
    }
  }

  TavixUniqueFd fd(built ? open(m_filePath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1);
  if (fd.get() < 0) {
    c.m_tavixTS.setValue(previousTavixTS);
    c.m_customerTS.setValue(previousCustomerTS);
    return false;
  }

  size_t written = 0;
  while (written < length) {
    const ssize_t count = write(fd.get(), text + written, length - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 0) break;
    written += static_cast<size_t>(count);
  }
  return written > 0;
}

bool TavixConfigXml::ConfigCache::getFileTimeStamp(const char* fileName, char* timeStr) {
  if (fileName == nullptr || timeStr == nullptr) return false;
  struct stat st;
  if (stat(fileName, &st) != 0) return false;
  struct tm local;
  if (localtime_r(&st.st_ctim.tv_sec, &local) == nullptr) return false;
  // strftime terminates what it writes; on failure the text is not used.
  char formatted[TAVIX_TEXT_SIZE];
  if (strftime(formatted, sizeof(formatted), kTimeStampFormat, &local) == 0) return false;
  copyBounded(timeStr, TAVIX_TEXT_SIZE, formatted);
  return true;
}

TavixConfigXml::ConfigCache::EnumCacheType TavixConfigXml::ConfigCache::isCacheInvalid(const char* cacheTS,
                                                                                       const char* configFile) {
  if (cacheTS == nullptr || configFile == nullptr) return NoTS;
  char stamp[TAVIX_TEXT_SIZE];  // filled whole by getFileTimeStamp when it succeeds
  if (!getFileTimeStamp(configFile, stamp)) return NoTS;
  const long long stored = strtoll(cacheTS, nullptr, 10);
  const long long current = strtoll(stamp, nullptr, 10);
  return (stored == current && stored != 0) ? Skip : Update;
}

bool TavixConfigXml::ConfigCache::readPropertyfromCache(ConfigProperty* cp, const char* fileStr) {
  if (cp == nullptr || fileStr == nullptr) return false;
  const char* key = cacheKey(*cp);
  if (key == nullptr) return false;
  const char* line = strstr(fileStr, key);
  if (line == nullptr) return false;
  const char* separator = strstr(line, "==");
  if (separator == nullptr) return false;
  const char* value = separator + 2;
  const char* end = strchr(value, '\n');
  if (end == nullptr) return false;

  switch (cp->getType()) {
    case ConfigProperty::CONFIG_PROPERTY_TYPE_INTEGER:
    case ConfigProperty::CONFIG_PROPERTY_TYPE_BOOLEAN:
    case ConfigProperty::CONFIG_PROPERTY_TYPE_STRING:
      break;
    default:
      return false;
  }
  // The file lies where its application may write: at most 255 characters of a value count.
  char text[TAVIX_TEXT_SIZE];
  size_t length = static_cast<size_t>(end - value);
  if (length > sizeof(text) - 1) length = sizeof(text) - 1;
  memcpy(text, value, length);
  text[length] = '\0';
  cp->setXmlValue(text);
  return true;
}

bool TavixConfigXml::ConfigCache::readCache() {
  TavixConfigXml& c = *m_TavixConfigXml;
  std::unique_ptr<char[]> text;
  const CacheFileRead first = readCacheFile(m_filePath, text);
  if (first == CacheFileRead::kFailed) return false;

  // A file too large to be read back holds no stamp that counts: it is renewed like one
  // without stamps.
  const bool read = first == CacheFileRead::kRead;
  const bool hasTavixTS = read && readPropertyfromCache(&c.m_tavixTS, text.get());
  const bool hasCustomerTS = read && readPropertyfromCache(&c.m_customerTS, text.get());

  // A renewal replaces the document's reader, asks the white lists again and resolves and
  // writes the properties anew.
  bool renewed = false;
  auto renew = [&c, &renewed](TavixXmlImplementation*& reader, const char* fileName, const char* key) {
    renewed = true;
    delete reader;
    reader = new (std::nothrow) TavixXmlImplementation(fileName, key);
    const char* appName = c.m_currentPackageName;
    c.m_isBlackList.setValue(c.isAppInCustomerWL(appName) ? false : !c.isAppInTavixWL(appName));
    c.getXmlPropertiesFromXML();
  };

  EnumCacheType mainVerdict = Update;
  if (hasTavixTS && hasCustomerTS) {
    mainVerdict = isCacheInvalid(c.m_tavixTS.getValue(), c.m_tavixConfigFileName);
    const EnumCacheType customerVerdict = isCacheInvalid(c.m_customerTS.getValue(), c.m_customerConfigFileName);
    if (customerVerdict == Update) {
      renew(c.m_customerXmlReader, c.m_customerConfigFileName, c.m_customerKey);
    } else if (customerVerdict == NoTS) {
      c.resetConfigProperties();
    }
  } else {
    renew(c.m_customerXmlReader, c.m_customerConfigFileName, c.m_customerKey);
  }

  if (mainVerdict == Update) {
    renew(c.m_tavixXmlReader, c.m_tavixConfigFileName, c.m_tavixKey);
  } else if (mainVerdict == NoTS) {
    c.resetConfigProperties();
  }

  // Only a renewal writes the file: without one, the text already read is what it holds.
  if (renewed) {
    text.reset();
    if (readCacheFile(m_filePath, text) != CacheFileRead::kRead) return false;
  }
  ConfigProperty* lines[TavixConfigXml::kCacheLineCount];
  c.getCacheProperties(lines);
  bool whole = true;
  for (ConfigProperty* property : lines) {
    if (!readPropertyfromCache(property, text.get())) whole = false;
  }
  return whole;
}
