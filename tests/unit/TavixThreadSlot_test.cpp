// The per-thread pointers kept under pthread keys: null until set, each thread's own, and
// unusable, failing closed, where the process has no key left.
#include "TavixThreadSlot.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// More slots than glibc keeps in a thread's first block of keys (32): the later ones get their
// storage at a thread's first value.
constexpr int kSlots = 40;
constexpr int kThreads = 8;

}  // namespace

// Every thread starts with null in every slot, sees only the pointers it set itself while the
// others set theirs at the same time, and can put null back.
TEST(TavixThreadSlot, EachThreadHasItsOwnPointersNullUntilSet) {
  std::vector<std::unique_ptr<TavixThreadSlot<int>>> slots;
  for (int s = 0; s < kSlots; ++s) {
    slots.push_back(std::make_unique<TavixThreadSlot<int>>());
    ASSERT_TRUE(slots.back()->usable());
  }
  int mine[kSlots];
  for (int s = 0; s < kSlots; ++s) ASSERT_TRUE(slots[s]->set(&mine[s]));

  int values[kThreads][kSlots];
  std::atomic<int> haveSet{0};
  // What each thread found wrong: a pointer before it set one, after all set theirs, after the reset.
  std::atomic<int> notNullAtStart{0}, notOwn{0}, notNullAfterReset{0}, setsFailed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (auto& slot : slots) {
        if (slot->get() != nullptr) ++notNullAtStart;
      }
      for (int s = 0; s < kSlots; ++s) {
        if (!slots[s]->set(&values[t][s])) ++setsFailed;
      }
      ++haveSet;
      while (haveSet.load() < kThreads) std::this_thread::yield();
      for (int s = 0; s < kSlots; ++s) {
        if (slots[s]->get() != &values[t][s]) ++notOwn;
        if (!slots[s]->set(nullptr)) ++setsFailed;
        if (slots[s]->get() != nullptr) ++notNullAfterReset;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, notNullAtStart.load());
  EXPECT_EQ(0, notOwn.load());
  EXPECT_EQ(0, notNullAfterReset.load());
  EXPECT_EQ(0, setsFailed.load());
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(&mine[s], slots[s]->get()) << "slot " << s;
}

// A slot made when every key of the process is taken is unusable: null, and nothing can be set.
// Slots made before it keep working, and a slot made once keys are free again is usable.
TEST(TavixThreadSlot, UnusableWhereNoKeyIsLeft) {
  TavixThreadSlot<int> before;
  ASSERT_TRUE(before.usable());
  std::vector<pthread_key_t> taken;
  pthread_key_t key;
  while (taken.size() < 100000 && pthread_key_create(&key, nullptr) == 0) taken.push_back(key);
  int value = 0;
  {
    TavixThreadSlot<int> without;
    EXPECT_FALSE(without.usable());
    EXPECT_FALSE(without.set(&value));
    EXPECT_EQ(nullptr, without.get());
  }
  EXPECT_TRUE(before.set(&value));
  EXPECT_EQ(&value, before.get());
  for (pthread_key_t k : taken) pthread_key_delete(k);
  TavixThreadSlot<int> after;
  EXPECT_TRUE(after.usable());
  EXPECT_TRUE(after.set(&value));
  EXPECT_EQ(&value, after.get());
}
