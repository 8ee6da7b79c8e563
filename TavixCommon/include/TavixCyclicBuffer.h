// The most recent samples of one measurement, each stamped with the monotonic time at which it
// was stored, and their mean over a time window.
#pragma once

class TavixCyclicBuffer {
 public:
  // Allocates room for `size` samples. A size below 1, or an allocation that fails, leaves the
  // buffer without storage: Insert then does nothing and GetAverage answers 0.
  explicit TavixCyclicBuffer(int size);
  ~TavixCyclicBuffer();
  TavixCyclicBuffer(const TavixCyclicBuffer&) = delete;
  TavixCyclicBuffer& operator=(const TavixCyclicBuffer&) = delete;

  // The buffer has storage.
  bool isInited() const { return m_inited; }

  // Stores `value` with the current monotonic time, replacing the oldest sample once full.
  void Insert(int value);

  // The mean (truncated toward zero) of the samples at most `range` nanoseconds old; `range` 0
  // takes every sample. When no sample is recent enough, the newest sample's value; 0 when the
  // buffer is empty or has no storage.
  int GetAverage(long long range) const;

 private:
  friend class TavixCyclicBufferTestPeer;

  int m_buffer_location;
  int m_num_of_elements;
  int m_buffer_size;
  int* m_buffer_ptr;
  long long* m_ts_buffer_ptr;
  bool m_inited;
};
