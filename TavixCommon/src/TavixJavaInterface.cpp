#include "TavixJavaInterface.h"

#include <sys/stat.h>

#include <mutex>

#include "TavixCommonXml.h"
#include "TavixProductConfig.h"
#include "TavixUtils.h"

namespace {

std::mutex g_modelLock;

// Runs `call` under the model lock; answers `fallback` if anything throws (memory exhaustion).
template <typename Result, typename Call>
Result callModel(Result fallback, Call call) {
  try {
    std::lock_guard<std::mutex> lock(g_modelLock);
    return call();
  } catch (...) {
    return fallback;
  }
}

template <typename Call>
void callModel(Call call) {
  callModel(0, [&] {
    call();
    return 0;
  });
}

TavixProductConfig* product() { return TavixProductConfig::getInstance(); }

}  // namespace

long long tavixGetHMVersion() { return TAVIX_HM_VERSION; }

int tavixIsLib32OR64() { return static_cast<int>(sizeof(void*) * 8); }

bool tavixValidateXmls(const char* dirPath) {
  return callModel(false, [&] { return product()->validateAllXmlFiles(dirPath); });
}

long long tavixGetXmlsVersion() {
  return callModel(0LL, [] { return static_cast<long long>(product()->getConfigSvnNum()); });
}

int tavixGetState() {
  return callModel(0, [] {
    product()->getConfigurationWithoutThread();
    if (product()->isAutoXmlInstalled() != 1) return 0;
    return static_cast<int>(product()->getAutoStateforGui());
  });
}

void tavixInitNlCompatibilityDb() {
  callModel([] { product()->initOemApp(); });
}

bool tavixIsNimbuslaneCompatible(const char* apkName) {
  return callModel(false, [&] { return product()->isPackageSupported(apkName); });
}

bool tavixIsNimbuslaneApproved(const char* apkName) {
  return callModel(false, [&] {
    // Both questions are always asked: the approval query sets the current application.
    const bool supported = product()->isPackageSupported(apkName);
    const bool approved = product()->isPackageApproved(apkName);
    return supported && approved;
  });
}

void tavixGetBatteryLevelTriggersFromXml(char* result) {
  callModel([&] {
    product()->getConfigurationWithoutThread();
    if (product()->isAutoXmlInstalled() == 1) product()->writeBatteryLevelsStr(result);
  });
}

void tavixGetUserTablePath(char* result) {
  callModel([&] { copyBounded(result, TAVIX_RESULT_SIZE, TavixCommonXml::getInstance()->getUserDBPath()); });
}

void tavixGetFilePermission(const char* file, char* result) {
  struct stat st;
  if (stat(file, &st) != 0) return;
  const mode_t mode = st.st_mode;
  const char text[] = {S_ISDIR(mode) ? 'd' : '-',
                       (mode & S_IRUSR) ? 'r' : '-',
                       (mode & S_IWUSR) ? 'w' : '-',
                       (mode & S_IXUSR) ? 'x' : '-',
                       (mode & S_IRGRP) ? 'r' : '-',
                       (mode & S_IWGRP) ? 'w' : '-',
                       (mode & S_IXGRP) ? 'x' : '-',
                       (mode & S_IROTH) ? 'r' : '-',
                       (mode & S_IWOTH) ? 'w' : '-',
                       (mode & S_IXOTH) ? 'x' : '-',
                       '\0'};
  copyBounded(result, TAVIX_RESULT_SIZE, text);
}
