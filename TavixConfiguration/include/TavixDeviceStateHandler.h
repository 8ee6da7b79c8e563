// State handlers: each turns one device measurement into a power-saving state. A handler reads
// its value file at most once per sampling period, scales the number read, averages the recent
// samples and compares the average with three thresholds widened by a hysteresis band.
#pragma once

#include <stddef.h>

#include "TavixConfigDefs.h"

class TavixCyclicBuffer;

// Measurements for which higher values are worse (temperatures).
class TavixDeviceStateHandler {
 public:
  // `fileName` is the value file ("INVALID": the measurement is not taken, the state stays
  // STATE_OFF); `secondFileName` (may be null or empty) a fallback file. `average` is the number
  // of samples kept (a count below 1 keeps one) and the number of sampling periods averaged over;
  // `frequency` the sampling period in seconds. `init_value` is the value until a read succeeds.
  TavixDeviceStateHandler(const char* fileName, const char* secondFileName, float ratio, int average, int hysteresis,
                          int frequency, int normal_save_threshold, int high_save_threshold, int ultra_save_threshold,
                          int init_value);
  virtual ~TavixDeviceStateHandler();
  TavixDeviceStateHandler(const TavixDeviceStateHandler&) = delete;
  TavixDeviceStateHandler& operator=(const TavixDeviceStateHandler&) = delete;

  // Takes a sample when none was taken yet or a sampling period has passed, and returns the
  // current state (an EnumPowerState).
  virtual int update();
  // Creates the sample buffer and stamps the time; run by the constructor.
  virtual void init();
  // One read of the value file into the value; a failed read keeps the previous value.
  virtual void readValue();
  // Moves the state according to `avg` and the thresholds, with hysteresis.
  virtual void calculateState(int avg, int normal_save_threshold, int high_save_threshold, int ultra_save_threshold);

  // One read of at most size - 1 bytes of `path` into `buf`, trailing line feeds dropped and the
  // text terminated. Returns the number of characters kept, 0 for an empty file, -1 when the
  // file does not open (`buf` is left as it was) or the read fails (then `buf` is empty).
  int readFromFile(const char* path, char* buf, size_t size);

  // Copies the last error text into the caller's 128-byte `errStr` and returns the value.
  int getValue(char* errStr);

 protected:
  int m_value;
  char m_fileName[TAVIX_LONG_PATH_SIZE];
  char m_secondFileName[TAVIX_LONG_PATH_SIZE];
  float m_ratio;
  int m_average;
  int m_hysteresis;
  long long m_frequency;  // sampling period in nanoseconds
  int m_normal_save_threshold;
  int m_high_save_threshold;
  int m_ultra_save_threshold;
  TavixCyclicBuffer* m_buffer;  // owned; null only when no memory was available
  EnumPowerState m_device_current_state;
  long long m_timePrev;
  bool m_first_time;
  int m_log_error_counter;
  char m_errStr[TAVIX_ERROR_TEXT_SIZE];
};

// The battery level, for which lower values are worse.
class TavixBatteryLevelStateHandler : public TavixDeviceStateHandler {
 public:
  TavixBatteryLevelStateHandler(const char* fileName, const char* secondFileName, float ratio, int average,
                                int hysteresis, int frequency, int normal_save_threshold, int high_save_threshold,
                                int ultra_save_threshold, int init_value);

  void init() override;
  void calculateState(int avg, int normal_save_threshold, int high_save_threshold, int ultra_save_threshold) override;

  // Replaces the thresholds; the state and the samples stay, so they apply from the next sample.
  void updateThresholds(int normal_save_threshold, int high_save_threshold, int ultra_save_threshold);
};
