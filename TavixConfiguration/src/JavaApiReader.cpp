#include "JavaApiReader.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "TavixCommonXml.h"
#include "TavixPaths.h"
#include "TavixUniqueFd.h"
#include "TavixUtils.h"

namespace {

const char kGlobalFileName[] = "global.properties";
const char kMasterFileName[] = "master.properties";
const char kPropertiesSuffix[] = ".properties";

// A whole file's text, terminated after the bytes read.
using FileText = std::unique_ptr<char[]>;

// The whole text of the regular file open on `fd`, of `size` bytes; null when it cannot be read
// or is empty.
FileText readText(int fd, off_t size) {
  FileText text;
  size_t length = 0;
  if (!readWholeFile(fd, size, SIZE_MAX, text, &length) || length == 0) return nullptr;
  return text;
}

FileText readFile(const char* path) {
  off_t size = 0;
  TavixUniqueFd fd(openRegularFile(path, O_RDONLY, &size));
  if (fd.get() < 0) return nullptr;
  return readText(fd.get(), size);
}

// The control panel's internal file, kept open from its first read to the end of the process.
// Any close of any descriptor of a file releases every record lock that the process holds on
// that file, and the control panel, which locks the file while it writes, may run in this very
// process: a descriptor closed after each read would release its lock. So the descriptor is
// opened once (read-only, close-on-exec) and replaced only when the path names another file.
// It belongs to the process that opened it: a forked child shares its open file description,
// and with it the lock of a read in progress, which the child's unlock would release. So a
// child forgets the inherited descriptor at the fork and opens its own.
class InternalFile {
 public:
  // Made once (see internalFile()); registers the fork handler.
  InternalFile() {
    s_instance = this;
    pthread_atfork(nullptr, nullptr, &InternalFile::closeInChild);
  }

  // A descriptor of the regular file that `path` names now, readable by this process; -1 when
  // there is none. The descriptor stays owned here.
  int descriptorFor(const char* path) {
    // A child made without the fork handlers (_Fork, a raw clone) still holds its parent's
    // descriptor: it is left open and unused, as a close now could release a lock that the
    // child has taken on the file since.
    if (m_fd.get() >= 0 && m_owner != getpid()) m_fd.release();
    // Checked by name, without opening: a FIFO or a directory is never opened, and the file kept
    // open is not opened (and closed) a second time.
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode) || access(path, R_OK) != 0) return -1;
    if (m_fd.get() >= 0 && named.st_dev == m_dev && named.st_ino == m_ino) return m_fd.get();

    struct stat st;  // the file that opened, which names it from now on
    TavixUniqueFd opened(openRegularFile(path, O_RDONLY, &st));
    if (opened.get() < 0) return -1;
    // The file kept until now is no longer the internal file: its descriptor is closed.
    m_fd.reset(opened.release());
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_owner = getpid();
    return m_fd.get();
  }

 private:
  // Runs in the child right at the fork, when it holds no record lock yet (none is inherited)
  // and the parent's descriptor keeps the open file description and its lock: the close
  // releases nothing.
  static void closeInChild() { s_instance->m_fd.reset(); }

  static inline InternalFile* s_instance = nullptr;
  TavixUniqueFd m_fd;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  pid_t m_owner = 0;
};

// Never destroyed, so that no exit handler closes the descriptor while a call still runs.
InternalFile& internalFile() {
  alignas(InternalFile) static unsigned char storage[sizeof(InternalFile)];
  static InternalFile* const file = new (storage) InternalFile();
  return *file;
}

// Shared lock on the whole file, taken without waiting. An open-file-description lock is used
// where the kernel has one: unlike a process-associated lock it neither merges with nor releases
// a lock that this process (the control panel may share it) holds on the file, and it conflicts
// with that lock. Between processes both kinds conflict alike.
class SharedFileLock {
 public:
  explicit SharedFileLock(int fd) : m_fd(fd), m_command(-1) {
    struct flock lock = makeLock(F_RDLCK);
#ifdef F_OFD_SETLK
    if (fcntl(m_fd, F_OFD_SETLK, &lock) == 0) {
      m_command = F_OFD_SETLK;
      return;
    }
    if (errno != EINVAL) return;
    lock = makeLock(F_RDLCK);
#endif
    if (fcntl(m_fd, F_SETLK, &lock) == 0) m_command = F_SETLK;
  }
  ~SharedFileLock() {
    if (m_command < 0) return;
    struct flock unlock = makeLock(F_UNLCK);
    fcntl(m_fd, m_command, &unlock);
  }
  SharedFileLock(const SharedFileLock&) = delete;
  SharedFileLock& operator=(const SharedFileLock&) = delete;
  bool held() const { return m_command >= 0; }

 private:
  static struct flock makeLock(short type) {
    struct flock lock;
    memset(&lock, 0, sizeof(lock));  // l_pid must be 0 for an open-file-description lock
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
  }

  int m_fd;
  int m_command;
};

// The key's value and the values after the next two commas; false when the key or a comma is
// missing.
bool findThreeValueStarts(const char* key, const char* haystack, const char** first, const char** second,
                          const char** third) {
  const char* found = strstr(haystack, key);
  if (found == nullptr) return false;
  const char* afterKey = found + strlen(key);
  const char* comma1 = strchr(afterKey, ',');
  if (comma1 == nullptr) return false;
  const char* comma2 = strchr(comma1 + 1, ',');
  if (comma2 == nullptr) return false;
  *first = afterKey;
  *second = comma1 + 1;
  *third = comma2 + 1;
  return true;
}

// Converts the three values of `key` with `convert` into the three fields, all together or not
// at all.
template <typename Field, typename Convert>
void findThreeValues(const char* key, const char* haystack, Field* normal, Field* high, Field* ultra, Convert convert) {
  if (key == nullptr || haystack == nullptr || normal == nullptr || high == nullptr || ultra == nullptr) return;
  const char *first, *second, *third;
  if (!findThreeValueStarts(key, haystack, &first, &second, &third)) return;
  *normal = convert(first);
  *high = convert(second);
  *ultra = convert(third);
}

TavixPowerLevel parsePowerLevel(const char* text) { return static_cast<TavixPowerLevel>(parseDecimalInt(text)); }

bool parseFlag(const char* text) { return parseDecimalInt(text) != 0; }

}  // namespace

JavaApiReader::JavaApiReader() : m_iceFactor(-1), m_ovicCurveIdGp(0), m_ovicCurveIdFs(0), m_logLevel(-1) {
  resetMembers();
}

void JavaApiReader::resetMembers() {
  m_controlPanelInstalled = false;
  m_isInExclusionList = false;
  m_on = false;
  m_powerLevel = POWER_LEVEL_1;
  m_touchEnabled = false;
  m_touchParam = POWER_LEVEL_1;

  m_isGlobalsFileInstalled = false;
  m_mode = MANUAL_MODE;
  m_state = STATE_OFF;
  m_battaryThreshold_Normal = -1;
  m_battaryThreshold_High = -1;
  m_battaryThreshold_Ultra = -1;

  m_isDtActive = false;
  m_isDtOn = false;
  m_hmParam_normal = POWER_LEVEL_1;
  m_hmParam_high = POWER_LEVEL_1;
  m_hmParam_ultra = POWER_LEVEL_1;
  m_enableTouch_normal = false;
  m_enableTouch_high = false;
  m_enableTouch_ultra = false;
  m_touchParam_normal = POWER_LEVEL_1;
  m_touchParam_high = POWER_LEVEL_1;
  m_touchParam_ultra = POWER_LEVEL_1;
  m_iceFactor_normal = -1;
  m_iceFactor_high = -1;
  m_iceFactor_ultra = -1;
  m_ovic_param_gp_normal = -1;
  m_ovic_param_gp_high = -1;
  m_ovic_param_gp_ultra = -1;
  m_ovic_param_fs_normal = -1;
  m_ovic_param_fs_high = -1;
  m_ovic_param_fs_ultra = -1;
}

bool JavaApiReader::readValuesFromFile(const char* appName) {
  resetMembers();
  char queryForm[TAVIX_TEXT_SIZE];
  memset(queryForm, 0, sizeof(queryForm));
  // An empty query form (a name that begins with ':') names no application either.
  const char* query = (updateAppNameForQuery(appName, queryForm) && queryForm[0] != '\0') ? queryForm : nullptr;

  m_controlPanelInstalled = readValuesFromInternalCP(query);
  if (m_controlPanelInstalled) return true;
  m_isGlobalsFileInstalled = readValuesFromGlobals();
  m_isDtActive = readValuesFromDT(query);
  return m_isGlobalsFileInstalled || m_isDtActive;
}

bool JavaApiReader::readValuesFromInternalCP(const char* appName) {
  char path[TAVIX_TEXT_SIZE];
  if (!formatBounded(path, sizeof(path), TAVIX_INTERNAL_PROPERTIES_FORMAT, getAndroidUserID())) return false;
  const int fd = internalFile().descriptorFor(path);
  if (fd < 0) return false;
  FileText text;
  {
    // Measured and read only under the lock: a writer that finishes just before it is granted
    // is read whole.
    SharedFileLock lock(fd);
    if (!lock.held()) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    text = readText(fd, st.st_size);
  }
  if (!text) return false;

  m_isInExclusionList = appName != nullptr && strstr(text.get(), appName) != nullptr;
  m_on = findIntInFile("ON=", text.get()) != 0;
  m_powerLevel = static_cast<TavixPowerLevel>(findIntInFile("HM_ENGINE=", text.get()));
  m_touchParam = static_cast<TavixPowerLevel>(findIntInFile("TOUCH_HM_PARAM=", text.get()));
  m_touchEnabled = findIntInFile("TOUCH_ENABLED=", text.get()) != 0;
  m_iceFactor = findIntInFile("ICE_ENGINE=", text.get());
  m_logLevel = findIntInFile("LOG_LEVEL=", text.get());
  m_ovicCurveIdGp = findOvicIdInFile("OVIC_GP_ENGINE=", text.get());
  m_ovicCurveIdFs = findOvicIdInFile("OVIC_FS_ENGINE=", text.get());
  return true;
}

bool JavaApiReader::readValuesFromGlobals() {
  char path[TAVIX_LONG_PATH_SIZE];
  if (!buildUserTablePath(path, sizeof(path), kGlobalFileName, "")) return false;
  FileText text = readFile(path);
  if (!text) return false;

  m_mode = static_cast<EnumNimbuslaneMode>(findIntInFile("MODE=", text.get()));
  m_state = static_cast<EnumPowerState>(findIntInFile("STATE=", text.get()));
  m_logLevel = findIntInFile("LOG_LEVEL=", text.get());
  findThreeIntsInFile("BATTERY_LEVEL_TRIGGERS=", text.get(), &m_battaryThreshold_Normal, &m_battaryThreshold_High,
                      &m_battaryThreshold_Ultra);
  return true;
}

bool JavaApiReader::readValuesFromDT(const char* appName) {
  char path[TAVIX_LONG_PATH_SIZE];
  if (!buildUserTablePath(path, sizeof(path), kMasterFileName, "")) return false;
  {
    FileText master = readFile(path);
    if (!master) return false;
    if (findIntInFile("ENABLED=", master.get()) == 0) return true;
  }

  if (appName == nullptr) return false;
  if (!buildUserTablePath(path, sizeof(path), appName, kPropertiesSuffix)) return false;
  FileText text = readFile(path);
  if (!text) return false;

  m_isDtOn = findIntInFile("ENABLED=", text.get()) != 0;
  if (!m_isDtOn) return true;

  findThreeValues("HM_NORMAL_HIGH_ULTRA=", text.get(), &m_hmParam_normal, &m_hmParam_high, &m_hmParam_ultra,
                  parsePowerLevel);

  findThreeBoolsInFile("TOUCH_ENABLE_NORMAL_HIGH_ULTRA=", text.get(), &m_enableTouch_normal, &m_enableTouch_high,
                       &m_enableTouch_ultra);

  findThreeValues("TOUCH_HM_PARAM_NORMAL_HIGH_ULTRA=", text.get(), &m_touchParam_normal, &m_touchParam_high,
                  &m_touchParam_ultra, parsePowerLevel);

  findThreeIntsInFile("ICE_NORMAL_HIGH_ULTRA=", text.get(), &m_iceFactor_normal, &m_iceFactor_high, &m_iceFactor_ultra);
  findThreeOvicCurvesInFile("OVIC_GP_NORMAL_HIGH_ULTRA=", text.get(), &m_ovic_param_gp_normal, &m_ovic_param_gp_high,
                            &m_ovic_param_gp_ultra);
  findThreeOvicCurvesInFile("OVIC_FS_NORMAL_HIGH_ULTRA=", text.get(), &m_ovic_param_fs_normal, &m_ovic_param_fs_high,
                            &m_ovic_param_fs_ultra);
  return true;
}

int JavaApiReader::findIntInFile(const char* key, const char* haystack) {
  if (key == nullptr || haystack == nullptr) return -1;
  const char* found = strstr(haystack, key);
  if (found == nullptr) return -1;
  return parseDecimalInt(found + strlen(key));
}

int JavaApiReader::findOvicIdInFile(const char* key, const char* haystack) {
  if (key == nullptr || haystack == nullptr) return 0;
  const char* lineStart = strstr(haystack, key);
  if (lineStart == nullptr) return 0;
  const char* lineEnd = strchr(lineStart, '\n');
  if (lineEnd == nullptr) lineEnd = lineStart + strlen(lineStart);

  const char* equals = nullptr;
  for (const char* p = lineStart; p < lineEnd; ++p) {
    if (*p == '=') equals = p;
  }
  if (equals == nullptr) return 0;
  const char* underscore = nullptr;
  for (const char* p = equals; p < lineEnd; ++p) {
    if (*p == '_') underscore = p;
  }
  if (underscore == nullptr) return 0;
  // The id text ends with the line; a copy keeps the conversion from reading past it.
  std::string idText(underscore + 1, lineEnd);
  return translateCurveIdToInt(idText.c_str());
}

void JavaApiReader::findThreeIntsInFile(const char* key, const char* haystack, int* normal, int* high, int* ultra) {
  findThreeValues(key, haystack, normal, high, ultra, parseDecimalInt);
}

void JavaApiReader::findThreeBoolsInFile(const char* key, const char* haystack, bool* normal, bool* high, bool* ultra) {
  findThreeValues(key, haystack, normal, high, ultra, parseFlag);
}

void JavaApiReader::findThreeOvicCurvesInFile(const char* key, const char* haystack, int* normal, int* high,
                                              int* ultra) {
  findThreeValues(key, haystack, normal, high, ultra, translateStringFromDtToOvicID);
}

int JavaApiReader::translateStringFromDtToOvicID(const char* string) {
  if (string == nullptr) return 0;
  size_t length = strcspn(string, ",\n");
  if (length > TAVIX_TEXT_SIZE - 1) length = TAVIX_TEXT_SIZE - 1;
  char field[TAVIX_TEXT_SIZE];
  memcpy(field, string, length);
  field[length] = '\0';
  const char* underscore = strrchr(field, '_');
  if (underscore == nullptr) return 0;
  return translateCurveIdToInt(underscore + 1);
}

bool JavaApiReader::buildUserTablePath(char* path, size_t size, const char* name, const char* suffix) {
  const char* directory = TavixCommonXml::getInstance()->getUserDBPath();
  if (directory == nullptr) return false;
  return formatBounded(path, size, "%s%s%s%s", directory, checkIfPathEndWithSlash(directory) ? "" : "/", name, suffix);
}

bool JavaApiReader::checkIfPathEndWithSlash(const char* str) {
  return str != nullptr && str[0] != '\0' && str[strlen(str) - 1] == '/';
}

int JavaApiReader::getBatteryLevel(EnumPowerState state) const {
  switch (state) {
    case STATE_NORMAL_SAVE:
      return m_battaryThreshold_Normal;
    case STATE_HIGH_SAVE:
      return m_battaryThreshold_High;
    case STATE_ULTRA_SAVE:
      return m_battaryThreshold_Ultra;
    default:
      return 0;
  }
}

bool JavaApiReader::getEnableTouchByState(EnumPowerState state) const {
  switch (state) {
    case STATE_NORMAL_SAVE:
      return m_enableTouch_normal;
    case STATE_HIGH_SAVE:
      return m_enableTouch_high;
    case STATE_ULTRA_SAVE:
      return m_enableTouch_ultra;
    default:
      return false;
  }
}

TavixPowerLevel JavaApiReader::getTouchPowerLevelByState(EnumPowerState state) const {
  switch (state) {
    case STATE_NORMAL_SAVE:
      return m_touchParam_normal;
    case STATE_HIGH_SAVE:
      return m_touchParam_high;
    case STATE_ULTRA_SAVE:
      return m_touchParam_ultra;
    default:
      return POWER_LEVEL_1;
  }
}
