#include "TavixUtils.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <regex.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "TavixBuildSettings.h"
#include "TavixPaths.h"

namespace {

constexpr size_t kNameBufferSize = 256;
constexpr size_t kKeyLength = 16;
constexpr size_t kCmdlineReadSize = 1024;
constexpr size_t kCmdlinePathSize = 1024;

static_assert(sizeof(TAVIX_DOCUMENT_KEY) == kKeyLength + 1, "the document key must have 16 characters");

}  // namespace

int parseDecimalInt(const char* text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int g_logLevelFromFile = -17;

char* getCurrPackageName() {
  char path[kCmdlinePathSize];
  if (!formatBounded(path, sizeof(path), TAVIX_PROC_CMDLINE_FORMAT, static_cast<int>(getpid()))) return nullptr;
  FILE* file = fopen(path, "re");
  if (file == nullptr) return nullptr;
  char* buffer = static_cast<char*>(malloc(kCmdlineReadSize + 1));
  if (buffer == nullptr) {
    fclose(file);
    return nullptr;
  }
  memset(buffer, 0, kCmdlineReadSize + 1);
  (void)fread(buffer, 1, kCmdlineReadSize, file);
  fclose(file);
  return buffer;
}

// Opens for reading without blocking, so that a FIFO in place of a file cannot hang the caller;
// 0 or the errno of the failed open.
static int tryOpenForReading(const char* filename) {
  const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

bool checkFileExists(const char* filename) {
  if (filename == nullptr) return false;
  return tryOpenForReading(filename) == 0;
}

int checkFileExistsWithErr(const char* filename) {
  if (filename == nullptr || filename[0] == '\0') return -1;
  return tryOpenForReading(filename);
}

bool updateAppNameForQuery(const char* inputAppName, char* outputAppName) {
  if (inputAppName == nullptr || inputAppName[0] == '\0') return false;
  const bool needsPrefix = inputAppName[0] == '.' || (inputAppName[0] >= '0' && inputAppName[0] <= '9');
  size_t nameLength = 0;
  while (inputAppName[nameLength] != '\0' && inputAppName[nameLength] != ':') ++nameLength;
  // Refuse rather than cut: a cut long name could equal a shorter listed one.
  if (nameLength + (needsPrefix ? 1 : 0) > kNameBufferSize - 1) return false;

  memset(outputAppName, 0, kNameBufferSize);
  size_t out = 0;
  if (needsPrefix) outputAppName[out++] = '_';
  for (size_t i = 0; i < nameLength; ++i) {
    outputAppName[out++] = inputAppName[i] == '/' ? '.' : inputAppName[i];
  }
  outputAppName[out] = '\0';
  return true;
}

void createAppNameSubStringForSpecialApps(const char* inputAppName, char* outputAppName) {
  memset(outputAppName, 0, kNameBufferSize);
  if (inputAppName == nullptr) return;
  size_t length = 0;
  int dots = 0;
  for (; inputAppName[length] != '\0'; ++length) {
    if (inputAppName[length] == '.' && ++dots == 2) break;
  }
  if (length > kNameBufferSize - 1) length = kNameBufferSize - 1;
  memcpy(outputAppName, inputAppName, length);
}

int getValueFromResource(const char* str, unsigned int maxLength, int defaultValue, bool isPowerLevel) {
  if (str == nullptr) return defaultValue;
  if (strlen(str) >= maxLength) return defaultValue;
  const int value = parseDecimalInt(str);
  if (isPowerLevel && static_cast<unsigned int>(value) > 4u) return defaultValue;
  return value;
}

void initTavixKey(char* tavixKey) {
  memcpy(tavixKey, TAVIX_DOCUMENT_KEY, kKeyLength);
  tavixKey[kKeyLength] = '\0';
}

int max(int a, int b) { return a < b ? b : a; }

void setLogLevelFromUI(int logLevel) { g_logLevelFromFile = logLevel; }

int translateCurveIdToInt(const char* id) {
  if (id == nullptr || id[0] == '\0' || id[1] == '\0') return 0;
  const unsigned int letter = static_cast<unsigned int>(tolower(static_cast<unsigned char>(id[0])));
  const unsigned int number = static_cast<unsigned int>(parseDecimalInt(id + 1));
  return static_cast<int>(number | (letter << 16));
}

int getAndroidUserID() { return static_cast<int>(static_cast<unsigned int>(getuid()) / 100000u); }

long long getMonotonicTimeInNanoSec() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool formatBounded(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return false;
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(buffer, size, format, args);
  va_end(args);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    memset(buffer, 0, size);
    return false;
  }
  return true;
}

bool joinBounded(char* buffer, size_t size, std::initializer_list<const char*> parts) {
  if (buffer == nullptr || size == 0) return false;
  size_t length = 0;
  for (const char* part : parts) {
    const size_t partLength = part == nullptr ? 0 : strlen(part);
    if (partLength >= size - length) {
      memset(buffer, 0, size);
      return false;
    }
    if (partLength > 0) memcpy(buffer + length, part, partLength);
    length += partLength;
  }
  buffer[length] = '\0';
  return true;
}

void copyBounded(char* destination, size_t size, const char* source) {
  if (destination == nullptr || size == 0) return;
  const size_t length = source == nullptr ? 0 : strnlen(source, size - 1);
  if (length > 0) memcpy(destination, source, length);
  memset(destination + length, 0, size - length);
}

bool containsSingleQuote(const char* text) { return text != nullptr && strchr(text, '\'') != nullptr; }

int openRegularFile(const char* path, int openFlags, struct stat* status) {
  if (path == nullptr || status == nullptr) return -1;
  const int fd = open(path, openFlags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  *status = st;
  return fd;
}

int openRegularFile(const char* path, int openFlags, off_t* size) {
  struct stat st;
  const int fd = openRegularFile(path, openFlags, &st);
  if (fd >= 0 && size != nullptr) *size = st.st_size;
  return fd;
}

bool readWholeFile(int fd, off_t size, size_t maxSize, std::unique_ptr<char[]>& text, size_t* length) {
  if (size < 0 || static_cast<unsigned long long>(size) > maxSize ||
      static_cast<unsigned long long>(size) >= SIZE_MAX) {
    return false;
  }
  const size_t wanted = static_cast<size_t>(size);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[wanted + 1]);
  if (!buffer) return false;
  size_t total = 0;
  while (total < wanted) {
    const ssize_t count = pread(fd, buffer.get() + total, wanted - total, static_cast<off_t>(total));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) break;
    total += static_cast<size_t>(count);
  }
  buffer[total] = '\0';
  text = std::move(buffer);
  *length = total;
  return true;
}

const std::string* findFirstMatchingExpression(const std::vector<std::string>& expressions, const char* text) {
  for (const std::string& expression : expressions) {
    regex_t compiled;
    if (regcomp(&compiled, expression.c_str(), 0) != 0) continue;
    const bool matched = regexec(&compiled, text, 0, nullptr, 0) == 0;
    regfree(&compiled);
    if (matched) return &expression;
  }
  return nullptr;
}
