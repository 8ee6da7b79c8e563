// Time-stamped cyclic buffer: slot bookkeeping, averaging window and the newest-sample fallback.
#include "TavixCyclicBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "TavixUtils.h"

constexpr long long kSecond = 1000000000LL;

class TavixCyclicBufferTestPeer {
 public:
  static int location(const TavixCyclicBuffer& b) { return b.m_buffer_location; }
  static int count(const TavixCyclicBuffer& b) { return b.m_num_of_elements; }
  static std::vector<int> values(const TavixCyclicBuffer& b) {
    return std::vector<int>(b.m_buffer_ptr, b.m_buffer_ptr + b.m_buffer_size);
  }
  static void setStamp(TavixCyclicBuffer& b, int slot, long long stamp) { b.m_ts_buffer_ptr[slot] = stamp; }
};
using Peer = TavixCyclicBufferTestPeer;

TEST(TavixCyclicBuffer, WrapsAroundOverwritingTheOldestSample) {
  TavixCyclicBuffer buffer(3);
  ASSERT_TRUE(buffer.isInited());
  EXPECT_EQ(0, Peer::count(buffer));
  EXPECT_EQ(0, Peer::location(buffer));
  for (int v : {10, 20, 30, 40}) buffer.Insert(v);
  EXPECT_EQ((std::vector<int>{40, 20, 30}), Peer::values(buffer));
  EXPECT_EQ(3, Peer::count(buffer));
  EXPECT_EQ(1, Peer::location(buffer));
  EXPECT_EQ(30, buffer.GetAverage(0));
}

TEST(TavixCyclicBuffer, AverageTruncatesTowardZero) {
  struct Case {
    std::vector<int> samples;
    int expected;
  } cases[] = {
      {{5, 6}, 5},
      {{-5, -6}, -5},
      {{7}, 7},
      // The sum exceeds the int range; the mean does not.
      {{INT_MAX, INT_MAX, INT_MAX}, INT_MAX},
      {{INT_MIN, INT_MIN}, INT_MIN},
      {{INT_MAX, INT_MIN}, 0},
  };
  for (const Case& c : cases) {
    TavixCyclicBuffer buffer(static_cast<int>(c.samples.size()));
    for (int v : c.samples) buffer.Insert(v);
    EXPECT_EQ(c.expected, buffer.GetAverage(0)) << c.samples[0];
  }
}

TEST(TavixCyclicBuffer, NoSamplesOrNoStorageAveragesToZero) {
  TavixCyclicBuffer empty(4);
  EXPECT_EQ(0, empty.GetAverage(0));
  EXPECT_EQ(0, empty.GetAverage(-1));

  for (int size : {0, -1, INT_MIN}) {
    TavixCyclicBuffer none(size);
    EXPECT_FALSE(none.isInited()) << size;
    for (int i = 0; i < 5; i++) none.Insert(42);
    for (long long range : {0LL, 1LL, -1LL, LLONG_MAX}) EXPECT_EQ(0, none.GetAverage(range)) << size;
  }
}

TEST(TavixCyclicBuffer, WindowCountsOnlyRecentSamples) {
  TavixCyclicBuffer buffer(3);
  for (int v : {100, 10, 20}) buffer.Insert(v);
  // Slot 0 is ten seconds old; the others are fresh.
  Peer::setStamp(buffer, 0, getMonotonicTimeInNanoSec() - 10 * kSecond);
  EXPECT_EQ(15, buffer.GetAverage(5 * kSecond));
  EXPECT_EQ(15, buffer.GetAverage(5 * kSecond));  // unchanged by asking
  EXPECT_EQ(43, buffer.GetAverage(20 * kSecond));
  EXPECT_EQ(43, buffer.GetAverage(0));
  EXPECT_EQ(43, buffer.GetAverage(LLONG_MAX));
}

TEST(TavixCyclicBuffer, WithNothingInTheWindowTheNewestSampleAnswers) {
  // After the wrap the newest sample is in slot 0, not in the last slot.
  TavixCyclicBuffer buffer(2);
  for (int v : {1, 2, 3}) buffer.Insert(v);
  const long long now = getMonotonicTimeInNanoSec();
  Peer::setStamp(buffer, 0, now - 5 * kSecond);
  Peer::setStamp(buffer, 1, now - 9 * kSecond);
  EXPECT_EQ(3, buffer.GetAverage(kSecond));
  EXPECT_EQ(3, buffer.GetAverage(-1));            // a negative window counts nothing
  EXPECT_EQ(2, buffer.GetAverage(10 * kSecond));  // both in the window: (3 + 2) / 2

  // Between equal time stamps the later slot wins.
  Peer::setStamp(buffer, 1, now - 5 * kSecond);
  EXPECT_EQ(2, buffer.GetAverage(-1));
}
