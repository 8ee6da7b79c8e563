// A pointer of each thread, kept under a pthread key rather than in a thread_local variable.
//
// The library keeps no thread_local variables, so it has no TLS block: a host that loads it with
// dlopen would have that block allocated on each of its threads at first use, behind the C
// library's back-end for dynamic TLS, whose extent tools such as the sanitizers' leak checker can
// only guess. A pthread key works the same for a library loaded at start-up or with dlopen, on
// glibc and on bionic.
#pragma once

#include <pthread.h>

// One pointer of each thread, null until the thread sets it. The key is made when the slot is
// constructed (a slot is a namespace-scope object, made as the library is loaded) and never
// deleted, and it has no destructor: a slot points at objects that their owner's scope sets and
// restores on the same thread, never at memory that the slot would have to free. Used before its
// constructor ran (from another file's static initialization), a slot is still zero, unusable.
template <typename T>
class TavixThreadSlot {
 public:
  TavixThreadSlot() noexcept : m_usable(pthread_key_create(&m_key, nullptr) == 0) {}
  TavixThreadSlot(const TavixThreadSlot&) = delete;
  TavixThreadSlot& operator=(const TavixThreadSlot&) = delete;

  // False when the process had no key left for the slot: get() is then null and set() fails.
  bool usable() const { return m_usable; }

  // This thread's pointer; null when it set none.
  T* get() const { return m_usable ? static_cast<T*>(pthread_getspecific(m_key)) : nullptr; }

  // Sets this thread's pointer; false, changing nothing, when the slot is unusable or the C
  // library could not store it (glibc allocates storage for a thread's later keys at its first
  // non-null value). Once a set succeeded on a thread, every later set of the slot on that thread
  // succeeds: a scope can always put back the pointer that it replaced.
  bool set(T* value) { return m_usable && pthread_setspecific(m_key, value) == 0; }

 private:
  pthread_key_t m_key;
  bool m_usable;
};
