// The value files of the state handlers, sampled on every update (sampling period 0), with any
// ratio, hysteresis and thresholds. Input: a flags byte (bit 0 battery-level handler, else a
// temperature handler; bit 1 a fallback file; bit 2 the value file is missing; bit 3 the file
// name is "INVALID"), the averaging count, the buffer size of a direct read, then as 32-bit
// words the ratio's bits, the hysteresis, the three thresholds, the initial value and three
// thresholds set later; then the texts of the value file for successive samples separated by
// '|', a NUL, and the fallback file's text.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TavixConfigDefs.h"
#include "TavixDeviceStateHandler.h"

namespace {

const char kValueFile[] = "/sys/class/power_supply/battery/capacity";
const char kFallbackFile[] = "/sys/class/power_supply/battery/temp";
constexpr size_t kMaxSamples = 8;

bool isState(int state) {
  return state == STATE_OFF || state == STATE_NORMAL_SAVE || state == STATE_HIGH_SAVE || state == STATE_ULTRA_SAVE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavix_fuzz::MakeDirs("/sys/class/power_supply/battery");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix_fuzz::InputParts in(data, size);
  uint8_t flags = in.Byte();
  int average = static_cast<int8_t>(in.Byte(1)) % 17;  // -16 to 16: the documents' counts are small
  size_t readSize = 1 + in.Byte(199);
  uint32_t ratioBits = in.Word(0x3f800000u);  // 1.0
  float ratio;
  memcpy(&ratio, &ratioBits, sizeof(ratio));
  int hysteresis = static_cast<int>(in.Word(0));
  int normal = static_cast<int>(in.Word(30));
  int high = static_cast<int>(in.Word(20));
  int ultra = static_cast<int>(in.Word(10));
  int initValue = static_cast<int>(in.Word(111));
  int laterNormal = static_cast<int>(in.Word(40));
  int laterHigh = static_cast<int>(in.Word(30));
  int laterUltra = static_cast<int>(in.Word(20));
  std::string samplesText = in.Field();
  std::string fallback = in.Rest();

  std::vector<std::string> samples;
  size_t start = 0;
  while (samples.size() < kMaxSamples) {
    size_t bar = samplesText.find('|', start);
    samples.push_back(samplesText.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }

  bool battery = (flags & 1) != 0;
  bool withFallback = (flags & 2) != 0;
  bool missing = (flags & 4) != 0;
  const char* fileName = (flags & 8) != 0 ? "INVALID" : kValueFile;
  if (withFallback) {
    tavix_fuzz::WriteFile(kFallbackFile, fallback);
  } else {
    tavix_fuzz::RemoveFile(kFallbackFile);
  }

  std::unique_ptr<TavixDeviceStateHandler> handler;
  TavixBatteryLevelStateHandler* batteryHandler = nullptr;
  if (battery) {
    batteryHandler = new TavixBatteryLevelStateHandler(fileName, withFallback ? kFallbackFile : nullptr, ratio, average,
                                                       hysteresis, 0, normal, high, ultra, initValue);
    handler.reset(batteryHandler);
  } else {
    handler.reset(new TavixDeviceStateHandler(fileName, withFallback ? kFallbackFile : "", ratio, average, hysteresis,
                                              0, normal, high, ultra, initValue));
  }

  for (size_t i = 0; i < samples.size(); ++i) {
    if (missing) {
      tavix_fuzz::RemoveFile(kValueFile);
    } else {
      tavix_fuzz::WriteFile(kValueFile, samples[i]);
    }
    if (batteryHandler != nullptr && i == samples.size() / 2) {
      batteryHandler->updateThresholds(laterNormal, laterHigh, laterUltra);
    }
    int state = handler->update();
    FUZZ_CHECK(isState(state));
    if (fileName[0] == 'I') FUZZ_CHECK(state == STATE_OFF);

    std::unique_ptr<char[]> errorText(new char[TAVIX_ERROR_TEXT_SIZE]);
    memset(errorText.get(), 'x', TAVIX_ERROR_TEXT_SIZE);
    (void)handler->getValue(errorText.get());
    FUZZ_CHECK(memchr(errorText.get(), '\0', TAVIX_ERROR_TEXT_SIZE) != nullptr);
  }

  // A direct read into a buffer of exactly `readSize` bytes.
  std::unique_ptr<char[]> buffer(new char[readSize]);
  memset(buffer.get(), 'x', readSize);
  int length = handler->readFromFile(kValueFile, buffer.get(), readSize);
  FUZZ_CHECK(length >= -1 && length < static_cast<int>(readSize));
  if (length >= 0) {
    FUZZ_CHECK(buffer[length] == '\0');
    if (length > 0) FUZZ_CHECK(buffer[length - 1] != '\n');
  }
  return 0;
}
