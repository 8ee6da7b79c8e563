#include "TavixDeviceStateHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "TavixCyclicBuffer.h"
#include "TavixUniqueFd.h"
#include "TavixUtils.h"

namespace {

constexpr long long kNanoSecPerSec = 1000000000LL;
constexpr int kValueTextMaxLength = 10;
constexpr int kErrorCounterModulo = 60;

long long saturatingProduct(long long a, long long b) {
  long long result;
  if (__builtin_mul_overflow(a, b, &result)) return ((a < 0) != (b < 0)) ? LLONG_MIN : LLONG_MAX;
  return result;
}

// ratio * number in single precision, truncated toward zero and held to the int range; a
// result that is not a number gives 0.
int scaleValue(float ratio, int number) {
  const float product = ratio * static_cast<float>(number);
  if (isnan(product)) return 0;
  if (product >= 2147483648.0f) return INT_MAX;
  if (product <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(product);
}

// The state after `current` for an average `v` of a measurement whose rising values are worse,
// with thresholds n, hi, u and the band h. The tests of each state's row are made in order and
// the first that holds wins; 64-bit, so that thresholds at the ends of the int range cannot
// overflow with the band. A state outside the four is kept.
EnumPowerState nextStateForRisingValue(EnumPowerState current, long long v, long long n, long long hi, long long u,
                                       long long h) {
  switch (current) {
    case STATE_OFF:
      if (v > u + h) return STATE_ULTRA_SAVE;
      if (v > hi + h) return STATE_HIGH_SAVE;
      if (v > n + h) return STATE_NORMAL_SAVE;
      return current;
    case STATE_NORMAL_SAVE:
      if (v > u + h) return STATE_ULTRA_SAVE;
      if (v > hi + h) return STATE_HIGH_SAVE;
      if (v < n - h) return STATE_OFF;
      return current;
    case STATE_HIGH_SAVE:
      if (v > u + h) return STATE_ULTRA_SAVE;
      if (v < n - h) return STATE_OFF;
      if (v < hi - h) return STATE_NORMAL_SAVE;
      return current;
    case STATE_ULTRA_SAVE:
      if (v < n - h) return STATE_OFF;
      if (v < hi - h) return STATE_NORMAL_SAVE;
      if (v < u - h) return STATE_HIGH_SAVE;
      return current;
    default:
      return current;
  }
}

}  // namespace

TavixDeviceStateHandler::TavixDeviceStateHandler(const char* fileName, const char* secondFileName, float ratio,
                                                 int average, int hysteresis, int frequency, int normal_save_threshold,
                                                 int high_save_threshold, int ultra_save_threshold, int init_value)
    : m_value(init_value),
      m_ratio(ratio),
      m_average(average),
      m_hysteresis(hysteresis),
      m_frequency(saturatingProduct(frequency, kNanoSecPerSec)),
      m_normal_save_threshold(normal_save_threshold),
      m_high_save_threshold(high_save_threshold),
      m_ultra_save_threshold(ultra_save_threshold),
      m_buffer(nullptr),
      m_device_current_state(STATE_OFF),
      m_timePrev(0),
      m_first_time(true),
      m_log_error_counter(0) {
  copyBounded(m_fileName, sizeof(m_fileName), fileName);
  copyBounded(m_secondFileName, sizeof(m_secondFileName), secondFileName);
  memset(m_errStr, 0, sizeof(m_errStr));
  // The base init, also for derived classes: their part is not constructed yet.
  TavixDeviceStateHandler::init();
}

TavixDeviceStateHandler::~TavixDeviceStateHandler() { delete m_buffer; }

void TavixDeviceStateHandler::init() {
  // A count below 1, or a count too large to allocate, keeps one sample.
  const int capacity = m_average < 1 ? 1 : m_average;
  delete m_buffer;
  m_buffer = new (std::nothrow) TavixCyclicBuffer(capacity);
  if (m_buffer != nullptr && !m_buffer->isInited() && capacity != 1) {
    delete m_buffer;
    m_buffer = new (std::nothrow) TavixCyclicBuffer(1);
  }
  m_timePrev = getMonotonicTimeInNanoSec();
}

int TavixDeviceStateHandler::update() {
  const long long now = getMonotonicTimeInNanoSec();
  const long long elapsed = m_timePrev == 0 ? 0 : now - m_timePrev;
  if (elapsed < m_frequency && !m_first_time) return m_device_current_state;
  if (strcmp(m_fileName, TAVIX_INVALID_TEXT) == 0) {
    m_device_current_state = STATE_OFF;
    return m_device_current_state;
  }
  m_first_time = false;
  m_timePrev = now;
  readValue();
  int avg = m_value;
  if (m_buffer != nullptr && m_buffer->isInited()) {
    m_buffer->Insert(m_value);
    avg = m_buffer->GetAverage(saturatingProduct(m_frequency, m_average));
  }
  calculateState(avg, m_normal_save_threshold, m_high_save_threshold, m_ultra_save_threshold);
  return m_device_current_state;
}

void TavixDeviceStateHandler::readValue() {
  char text[TAVIX_VALUE_TEXT_SIZE];
  const char* source = nullptr;
  if (readFromFile(m_fileName, text, sizeof(text)) > 0) {
    source = text;
  } else if (m_secondFileName[0] != '\0') {
    if (readFromFile(m_secondFileName, text, sizeof(text)) > 0) {
      source = text;
    } else {
      m_log_error_counter = (m_log_error_counter + 1) % kErrorCounterModulo;
      return;
    }
  } else {
    if (strcmp(m_fileName, TAVIX_INVALID_TEXT) == 0) return;
    m_log_error_counter = (m_log_error_counter + 1) % kErrorCounterModulo;
    static const char kPrefix[] = "ERROR in reading ";
    copyBounded(m_errStr, sizeof(m_errStr), kPrefix);
    const size_t used = sizeof(kPrefix) - 1;
    copyBounded(m_errStr + used, sizeof(m_errStr) - used, m_fileName);
    return;
  }
  const int number = getValueFromResource(source, kValueTextMaxLength, 0, false);
  m_value = scaleValue(m_ratio, number);
}

int TavixDeviceStateHandler::readFromFile(const char* path, char* buf, size_t size) {
  if (path == nullptr || buf == nullptr || size == 0) return -1;
  // Non-blocking, so that a FIFO in place of a value file cannot hang the caller. A failed open
  // leaves the caller's buffer as it was.
  TavixUniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return -1;
  ssize_t count;
  do {
    count = read(fd.get(), buf, size - 1);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) {
    buf[0] = '\0';
    return count < 0 ? -1 : 0;
  }
  while (count > 0 && buf[count - 1] == '\n') count--;
  buf[count] = '\0';
  return static_cast<int>(count);
}

int TavixDeviceStateHandler::getValue(char* errStr) {
  if (errStr != nullptr) copyBounded(errStr, TAVIX_ERROR_TEXT_SIZE, m_errStr);
  return m_value;
}

void TavixDeviceStateHandler::calculateState(int avg, int normal_save_threshold, int high_save_threshold,
                                             int ultra_save_threshold) {
  m_device_current_state = nextStateForRisingValue(m_device_current_state, avg, normal_save_threshold,
                                                   high_save_threshold, ultra_save_threshold, m_hysteresis);
}

TavixBatteryLevelStateHandler::TavixBatteryLevelStateHandler(const char* fileName, const char* secondFileName,
                                                             float ratio, int average, int hysteresis, int frequency,
                                                             int normal_save_threshold, int high_save_threshold,
                                                             int ultra_save_threshold, int init_value)
    : TavixDeviceStateHandler(fileName, secondFileName, ratio, average, hysteresis, frequency, normal_save_threshold,
                              high_save_threshold, ultra_save_threshold, init_value) {}

void TavixBatteryLevelStateHandler::init() {}

void TavixBatteryLevelStateHandler::calculateState(int avg, int normal_save_threshold, int high_save_threshold,
                                                   int ultra_save_threshold) {
  // A falling battery level is a rising value with every sign turned: the same table serves.
  m_device_current_state = nextStateForRisingValue(
      m_device_current_state, -static_cast<long long>(avg), -static_cast<long long>(normal_save_threshold),
      -static_cast<long long>(high_save_threshold), -static_cast<long long>(ultra_save_threshold), m_hysteresis);
}

void TavixBatteryLevelStateHandler::updateThresholds(int normal_save_threshold, int high_save_threshold,
                                                     int ultra_save_threshold) {
  m_normal_save_threshold = normal_save_threshold;
  m_high_save_threshold = high_save_threshold;
  m_ultra_save_threshold = ultra_save_threshold;
}
