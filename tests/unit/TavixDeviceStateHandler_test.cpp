// Measurement state handlers: the two hysteresis tables, sampling on the monotonic clock, value
// reading and scaling, and the value-file reader.
#include "TavixDeviceStateHandler.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace tavix_test;

namespace {

constexpr char kValueFile[] = "/sys/class/power_supply/battery/temp";
constexpr char kSecondFile[] = "/tmp/values/second";
constexpr int kNever = 1000000;  // a sampling period in seconds that never passes in a test

// Exposes the state and records the averages that reach calculateState.
template <typename Base>
class Probe : public Base {
 public:
  using Base::Base;
  void calculateState(int avg, int n, int h, int u) override {
    averages.push_back(avg);
    Base::calculateState(avg, n, h, u);
  }
  EnumPowerState state() const { return this->m_device_current_state; }
  void setState(int s) { this->m_device_current_state = static_cast<EnumPowerState>(s); }
  int errorCounter() const { return this->m_log_error_counter; }
  const char* errorText() const { return this->m_errStr; }
  std::vector<int> averages;
};
using TempProbe = Probe<TavixDeviceStateHandler>;
using BatteryProbe = Probe<TavixBatteryLevelStateHandler>;

TempProbe MakeTemp(const char* file, int frequency, int average = 1, float ratio = 1.0f, int init_value = -100) {
  return TempProbe(file, nullptr, ratio, average, 0, frequency, 40, 45, 50, init_value);
}

struct StateCase {
  int from;
  int avg;
  int normal, high, ultra, hysteresis;
  int expected;
};

template <typename Handler>
void RunTable(const char* name, const std::vector<StateCase>& cases) {
  for (const StateCase& c : cases) {
    Handler handler("INVALID", nullptr, 1.0f, 1, c.hysteresis, kNever, c.normal, c.high, c.ultra, 0);
    handler.setState(c.from);
    handler.calculateState(c.avg, c.normal, c.high, c.ultra);
    EXPECT_EQ(c.expected, handler.state()) << name << ": from " << c.from << " avg " << c.avg << " thresholds "
                                           << c.normal << "/" << c.high << "/" << c.ultra << " band " << c.hysteresis;
  }
}

}  // namespace

TEST(TavixDeviceStateHandler, TemperatureTable) {
  constexpr int OFF = STATE_OFF, NORMAL = STATE_NORMAL_SAVE, HIGH = STATE_HIGH_SAVE, ULTRA = STATE_ULTRA_SAVE;
  RunTable<TempProbe>("temperature", {
                                         // 40/45/50 with a band of 2: enter above T + 2, leave below T - 2.
                                         {OFF, 53, 40, 45, 50, 2, ULTRA},  // jump over two states
                                         {OFF, 52, 40, 45, 50, 2, HIGH},
                                         {OFF, 47, 40, 45, 50, 2, NORMAL},
                                         {OFF, 42, 40, 45, 50, 2, OFF},
                                         {NORMAL, 53, 40, 45, 50, 2, ULTRA},
                                         {NORMAL, 48, 40, 45, 50, 2, HIGH},
                                         {NORMAL, 47, 40, 45, 50, 2, NORMAL},
                                         {NORMAL, 38, 40, 45, 50, 2, NORMAL},
                                         {NORMAL, 37, 40, 45, 50, 2, OFF},
                                         {HIGH, 53, 40, 45, 50, 2, ULTRA},
                                         {HIGH, 44, 40, 45, 50, 2, HIGH},
                                         {HIGH, 42, 40, 45, 50, 2, NORMAL},
                                         {HIGH, 37, 40, 45, 50, 2, OFF},  // straight to off
                                         {ULTRA, 48, 40, 45, 50, 2, ULTRA},
                                         {ULTRA, 47, 40, 45, 50, 2, HIGH},
                                         {ULTRA, 42, 40, 45, 50, 2, NORMAL},
                                         {ULTRA, 37, 40, 45, 50, 2, OFF},
                                         // A state outside the four is left alone.
                                         {1, 100, 40, 45, 50, 2, 1},
                                         {1, -100, 40, 45, 50, 2, 1},
                                         // -1 is a real threshold.
                                         {OFF, 0, -1, -1, -1, 0, ULTRA},
                                         {OFF, -1, -1, -1, -1, 0, OFF},
                                         // Sums beyond the int range, in 64 bits.
                                         {OFF, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, OFF},
                                         {OFF, INT_MAX, INT_MIN, INT_MIN, INT_MIN, INT_MAX, ULTRA},
                                         {ULTRA, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 1, ULTRA},
                                         {ULTRA, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX, OFF},
                                         {NORMAL, INT_MAX, INT_MIN, INT_MAX, INT_MAX, INT_MIN, ULTRA},
                                     });
}

TEST(TavixDeviceStateHandler, BatteryLevelTable) {
  constexpr int OFF = STATE_OFF, NORMAL = STATE_NORMAL_SAVE, HIGH = STATE_HIGH_SAVE, ULTRA = STATE_ULTRA_SAVE;
  RunTable<BatteryProbe>("battery level", {
                                              {OFF, 25, 30, 20, 10, 0, NORMAL},
                                              {OFF, 15, 30, 20, 10, 0, HIGH},
                                              {OFF, 5, 30, 20, 10, 0, ULTRA},  // jump over two states
                                              {OFF, 30, 30, 20, 10, 0, OFF},
                                              {OFF, 28, 30, 20, 10, 2, OFF},  // inside the band
                                              {OFF, 27, 30, 20, 10, 2, NORMAL},
                                              {NORMAL, 30, 30, 20, 10, 0, NORMAL},
                                              {NORMAL, 31, 30, 20, 10, 0, OFF},
                                              {NORMAL, 15, 30, 20, 10, 0, HIGH},
                                              {NORMAL, 5, 30, 20, 10, 0, ULTRA},
                                              {HIGH, 5, 30, 20, 10, 0, ULTRA},
                                              {HIGH, 31, 30, 20, 10, 0, OFF},  // straight to off
                                              {HIGH, 21, 30, 20, 10, 0, NORMAL},
                                              {HIGH, 20, 30, 20, 10, 0, HIGH},
                                              {HIGH, 22, 30, 20, 10, 2, HIGH},
                                              {HIGH, 23, 30, 20, 10, 2, NORMAL},
                                              {ULTRA, 31, 30, 20, 10, 0, OFF},
                                              {ULTRA, 21, 30, 20, 10, 0, NORMAL},
                                              {ULTRA, 11, 30, 20, 10, 0, HIGH},
                                              {ULTRA, 10, 30, 20, 10, 0, ULTRA},
                                              {1, 0, 30, 20, 10, 0, 1},
                                              // -1 thresholds: no value of 0 or more leaves off.
                                              {OFF, 0, -1, -1, -1, 0, OFF},
                                              {OFF, INT_MAX, -1, -1, -1, 0, OFF},
                                              {OFF, -2, -1, -1, -1, 0, ULTRA},
                                              // Sums beyond the int range, in 64 bits.
                                              {OFF, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MAX, OFF},
                                              {OFF, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX, ULTRA},
                                              {ULTRA, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 1, ULTRA},
                                              {ULTRA, INT_MAX, INT_MIN, INT_MIN, INT_MIN, INT_MAX, OFF},
                                          });
}

TEST(TavixDeviceStateHandler, FirstUpdateSamplesAtOnceThenOncePerPeriod) {
  WriteFile(kValueFile, "55\n");
  TempProbe handler = MakeTemp(kValueFile, kNever);
  EXPECT_EQ(STATE_ULTRA_SAVE, handler.update());
  // Within the period the file is not read again.
  WriteFile(kValueFile, "0\n");
  EXPECT_EQ(STATE_ULTRA_SAVE, handler.update());
  char err[128];
  EXPECT_EQ(55, handler.getValue(err));
  EXPECT_STREQ("", err);
  EXPECT_EQ(1u, handler.averages.size());
}

TEST(TavixDeviceStateHandler, SamplesAgainOnceAPeriodHasPassed) {
  WriteFile(kValueFile, "55");
  TempProbe handler = MakeTemp(kValueFile, 1);
  EXPECT_EQ(STATE_ULTRA_SAVE, handler.update());
  WriteFile(kValueFile, "10");
  EXPECT_EQ(STATE_ULTRA_SAVE, handler.update());
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  EXPECT_EQ(STATE_OFF, handler.update());
  EXPECT_EQ((std::vector<int>{55, 10}), handler.averages);
}

TEST(TavixDeviceStateHandler, AveragesTheKeptSamples) {
  // A period of 0 samples on every call, and its window (0 x count) takes every kept sample.
  TempProbe handler = MakeTemp(kValueFile, 0, 3);
  for (const char* text : {"10", "20", "30", "41"}) {
    WriteFile(kValueFile, text);
    handler.update();
  }
  EXPECT_EQ((std::vector<int>{10, 15, 20, 30}), handler.averages);
}

TEST(TavixDeviceStateHandler, CountBelowOneKeepsOneSample) {
  for (int average : {0, -1, -7, INT_MIN}) {
    TempProbe handler = MakeTemp(kValueFile, 0, average);
    for (const char* text : {"10", "20"}) {
      WriteFile(kValueFile, text);
      handler.update();
    }
    EXPECT_EQ((std::vector<int>{10, 20}), handler.averages) << average;
  }
}

TEST(TavixDeviceStateHandler, AveragingWindowSaturates) {
  // period x count beyond 64 bits: the window is held at the largest magnitude.
  WriteFile(kValueFile, "47");
  TempProbe longest = MakeTemp(kValueFile, INT_MAX, 5);
  longest.update();
  longest.update();
  EXPECT_EQ((std::vector<int>{47}), longest.averages);
  // A negative period samples on every call; its window saturates negative, so only the newest
  // sample counts (a wrapped product would be positive and average both).
  TempProbe negative = MakeTemp(kValueFile, INT_MIN, 5);
  negative.update();
  WriteFile(kValueFile, "21");
  negative.update();
  EXPECT_EQ((std::vector<int>{47, 21}), negative.averages);
}

TEST(TavixDeviceStateHandler, ReadsAndScalesTheValue) {
  struct Case {
    const char* text;
    float ratio;
    int expected;
  } cases[] = {
      {"305\n\n", 0.1f, 30},
      {"42", 1.0f, 42},
      {"-305", 0.1f, -30},  // truncation toward zero
      {"  7", 1.0f, 7},
      {"abc", 1.0f, 0},                // no digits: a good reading of 0
      {"1234567890", 1.0f, 0},         // ten characters: 0
      {"123456789", 1.0f, 123456792},  // single precision
      {"5", 1e30f, INT_MAX},           // held to the int range
      {"-5", 1e30f, INT_MIN},
      {"5", -1e30f, INT_MIN},
      {"5", INFINITY, INT_MAX},
      {"0", INFINITY, 0},  // not a number
      {"5", NAN, 0},
  };
  for (const Case& c : cases) {
    WriteFile(kValueFile, c.text);
    TempProbe handler = MakeTemp(kValueFile, kNever, 1, c.ratio, 999);
    handler.update();
    char err[128];
    EXPECT_EQ(c.expected, handler.getValue(err)) << c.text << " x " << c.ratio;
    EXPECT_STREQ("", err) << c.text;
    EXPECT_EQ(0, handler.errorCounter()) << c.text;
  }
}

TEST(TavixDeviceStateHandler, FailedReadSamplesThePreviousValueAgain) {
  TempProbe handler = MakeTemp(kValueFile, 0);
  WriteFile(kValueFile, "43");
  handler.update();
  WriteFile(kValueFile, "\n\n");
  EXPECT_EQ(STATE_NORMAL_SAVE, handler.update());
  RemoveFile(kValueFile);
  handler.update();
  EXPECT_EQ((std::vector<int>{43, 43, 43}), handler.averages);
  EXPECT_EQ(2, handler.errorCounter());
  EXPECT_STREQ("ERROR in reading /sys/class/power_supply/battery/temp", handler.errorText());
  // A later good read keeps the error text.
  WriteFile(kValueFile, "48");
  handler.update();
  char err[128];
  EXPECT_EQ(48, handler.getValue(err));
  EXPECT_STREQ("ERROR in reading /sys/class/power_supply/battery/temp", err);
}

TEST(TavixDeviceStateHandler, ErrorCounterWrapsAtSixty) {
  TempProbe handler = MakeTemp("/tmp/missing", 0);
  for (int i = 0; i < 61; i++) handler.update();
  EXPECT_EQ(1, handler.errorCounter());
}

TEST(TavixDeviceStateHandler, ErrorTextOfALongNameIsCut) {
  const std::string name = "/tmp/" + std::string(300, 'x');
  TempProbe handler = MakeTemp(name.c_str(), 0);
  handler.update();
  char err[128];
  handler.getValue(err);
  EXPECT_EQ(127u, strlen(err));
  EXPECT_EQ(("ERROR in reading " + name).substr(0, 127), err);
}

TEST(TavixDeviceStateHandler, SecondFileIsTheFallback) {
  TempProbe handler(kValueFile, kSecondFile, 1.0f, 1, 0, 0, 40, 45, 50, -100);
  WriteFile(kSecondFile, "43");
  EXPECT_EQ(STATE_NORMAL_SAVE, handler.update());
  WriteFile(kValueFile, "51");
  EXPECT_EQ(STATE_ULTRA_SAVE, handler.update());
  RemoveFile(kValueFile);
  RemoveFile(kSecondFile);
  handler.update();  // both fail: counted, but no error text
  char err[128];
  EXPECT_EQ(51, handler.getValue(err));
  EXPECT_STREQ("", err);
  EXPECT_EQ(1, handler.errorCounter());
}

TEST(TavixDeviceStateHandler, InvalidFileIsNeverSampled) {
  // With thresholds of -1 a single sample of 0 would leave off.
  TempProbe handler("INVALID", nullptr, 1.0f, 1, 0, kNever, -1, -1, -1, 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(STATE_OFF, handler.update());
  EXPECT_TRUE(handler.averages.empty());
  char err[128];
  EXPECT_EQ(0, handler.getValue(err));
  EXPECT_STREQ("", err);
}

TEST(TavixDeviceStateHandler, InitialValuesKeepUnreadableMeasurementsOff) {
  TavixDeviceStateHandler temp(kValueFile, nullptr, 0.1f, 1, 0, 0, -100, -100, -100, -100);
  TavixBatteryLevelStateHandler battery("/sys/class/power_supply/battery/capacity", nullptr, 1.0f, 1, 0, 0, 111, 111,
                                        111, 111);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(STATE_OFF, temp.update());
    EXPECT_EQ(STATE_OFF, battery.update());
  }
  char err[128];
  EXPECT_EQ(111, battery.getValue(err));
  EXPECT_STREQ("ERROR in reading /sys/class/power_supply/battery/capacity", err);
}

TEST(TavixDeviceStateHandler, NewBatteryThresholdsApplyFromTheNextSample) {
  const char* capacity = "/sys/class/power_supply/battery/capacity";
  WriteFile(capacity, "50\n");
  BatteryProbe handler(capacity, nullptr, 1.0f, 1, 0, 0, 30, 20, 10, 111);
  EXPECT_EQ(STATE_OFF, handler.update());
  handler.updateThresholds(60, 40, 20);
  EXPECT_EQ(STATE_OFF, handler.state());
  EXPECT_EQ(STATE_NORMAL_SAVE, handler.update());
  EXPECT_EQ((std::vector<int>{50, 50}), handler.averages);  // the samples stayed
}

TEST(TavixDeviceStateHandler, ReadFromFile) {
  TempProbe handler = MakeTemp("INVALID", kNever);
  char buf[200];
  struct Case {
    const char* content;  // null: no file
    size_t size;
    int expected;
    const char* text;
  } cases[] = {
      {nullptr, 200, -1, "kept"}, {"", 200, 0, ""},       {"\n\n\n", 200, 0, ""},
      {"12\r\n", 200, 3, "12\r"}, {"7 \n", 200, 2, "7 "}, {"a\nb\n", 200, 3, "a\nb"},
      {"123456", 4, 3, "123"},    {"12\n\n", 4, 2, "12"}, {"1", 1, 0, ""},
  };
  for (const Case& c : cases) {
    RemoveFile("/tmp/value");
    if (c.content != nullptr) WriteFile("/tmp/value", c.content);
    memset(buf, 'z', sizeof(buf));
    strcpy(buf, "kept");
    EXPECT_EQ(c.expected, handler.readFromFile("/tmp/value", buf, c.size)) << (c.content ? c.content : "(none)");
    EXPECT_STREQ(c.text, buf) << (c.content ? c.content : "(none)");
  }
  EXPECT_EQ(-1, handler.readFromFile(nullptr, buf, sizeof(buf)));
  // A read error (a directory) empties the buffer; a file that does not open leaves it as it was.
  MakeDirs("/tmp/adir");
  EXPECT_EQ(-1, handler.readFromFile("/tmp/adir", buf, sizeof(buf)));
  EXPECT_STREQ("", buf);
  WriteFile("/tmp/secret", "12", 0000);
  strcpy(buf, "kept");
  EXPECT_EQ(-1, handler.readFromFile("/tmp/secret", buf, sizeof(buf)));
  EXPECT_STREQ("kept", buf);
  // At most size - 1 bytes in one read.
  WriteFile("/tmp/long", std::string(500, '9'));
  EXPECT_EQ(199, handler.readFromFile("/tmp/long", buf, sizeof(buf)));
}

TEST(TavixDeviceStateHandler, FifoValueFileDoesNotHang) {
  ASSERT_EQ(0, mkfifo("/tmp/fifo", 0644));
  TempProbe handler = MakeTemp("/tmp/fifo", 0, 1, 1.0f, 44);
  char buf[200];
  EXPECT_EQ(0, handler.readFromFile("/tmp/fifo", buf, sizeof(buf)));
  EXPECT_EQ(STATE_NORMAL_SAVE, handler.update());  // failed read: the initial value is sampled
}

TEST(TavixDeviceStateHandler, EveryDescriptorIsClosed) {
  WriteFile("/tmp/value", "12\n");
  WriteFile("/tmp/empty", "");
  MakeDirs("/tmp/adir");
  TempProbe handler = MakeTemp("/tmp/value", 0);
  const int before = OpenDescriptors();
  char buf[200];
  for (int i = 0; i < 20; i++) {
    handler.readFromFile("/tmp/value", buf, sizeof(buf));
    handler.readFromFile("/tmp/empty", buf, sizeof(buf));
    handler.readFromFile("/tmp/adir", buf, sizeof(buf));
    handler.readFromFile("/tmp/missing", buf, sizeof(buf));
    handler.update();
  }
  EXPECT_EQ(before, OpenDescriptors());
}
