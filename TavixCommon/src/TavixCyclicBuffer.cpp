#include "TavixCyclicBuffer.h"

#include <new>

#include "TavixUtils.h"

TavixCyclicBuffer::TavixCyclicBuffer(int size)
    : m_buffer_location(0),
      m_num_of_elements(0),
      m_buffer_size(0),
      m_buffer_ptr(nullptr),
      m_ts_buffer_ptr(nullptr),
      m_inited(false) {
  if (size < 1) return;
  m_buffer_ptr = new (std::nothrow) int[size];
  m_ts_buffer_ptr = new (std::nothrow) long long[size];
  if (m_buffer_ptr == nullptr || m_ts_buffer_ptr == nullptr) {
    delete[] m_buffer_ptr;
    delete[] m_ts_buffer_ptr;
    m_buffer_ptr = nullptr;
    m_ts_buffer_ptr = nullptr;
    return;
  }
  m_buffer_size = size;
  m_inited = true;
}

TavixCyclicBuffer::~TavixCyclicBuffer() {
  delete[] m_buffer_ptr;
  delete[] m_ts_buffer_ptr;
}

void TavixCyclicBuffer::Insert(int value) {
  if (!m_inited) return;
  m_buffer_ptr[m_buffer_location] = value;
  m_ts_buffer_ptr[m_buffer_location] = getMonotonicTimeInNanoSec();
  if (m_num_of_elements < m_buffer_size) m_num_of_elements++;
  m_buffer_location++;
  if (m_buffer_location == m_buffer_size) m_buffer_location = 0;
}

int TavixCyclicBuffer::GetAverage(long long range) const {
  if (!m_inited || m_num_of_elements == 0) return 0;
  const long long now = getMonotonicTimeInNanoSec();
  long long sum = 0;  // up to 2^31 samples of up to 2^31 each: fits in 64 bits
  long long counted = 0;
  long long newestTime = 0;
  int newestValue = 0;
  for (int i = 0; i < m_num_of_elements; i++) {
    const long long stamp = m_ts_buffer_ptr[i];
    if (range == 0 || now - stamp <= range) {
      sum += m_buffer_ptr[i];
      counted++;
    }
    if (stamp >= newestTime) {
      newestTime = stamp;
      newestValue = m_buffer_ptr[i];
    }
  }
  if (counted > 0) return static_cast<int>(sum / counted);
  return newestValue;
}
