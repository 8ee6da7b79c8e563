// The exported functions of libHalcyonmeter_base.so, loaded as a JVM loads them and called with a
// JNI environment whose string functions are counted: every String argument's characters are
// taken once and given back once, null Strings reach no model, and concurrent callers get the
// single-thread answers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace tavix_test;

namespace {

// Strings of the fake environment: a jstring points at one of these.
struct FakeString {
  std::string utf;
};

std::atomic<int> g_taken{0};
std::atomic<int> g_released{0};
std::mutex g_stringsLock;
std::deque<FakeString> g_strings;  // results of NewStringUTF, alive until the test ends

const char* JNICALL GetStringUTFChars(JNIEnv*, jstring string, jboolean* isCopy) {
  ++g_taken;
  if (isCopy != nullptr) *isCopy = JNI_TRUE;
  return strdup(reinterpret_cast<FakeString*>(string)->utf.c_str());
}

void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char* chars) {
  ++g_released;
  free(const_cast<char*>(chars));
}

jstring JNICALL NewStringUTF(JNIEnv*, const char* utf) {
  std::lock_guard<std::mutex> lock(g_stringsLock);
  g_strings.push_back(FakeString{utf});
  return reinterpret_cast<jstring>(&g_strings.back());
}

// An environment with only the three string functions the library may call; any other call
// would jump to null and crash the test.
struct FakeEnv {
  FakeEnv() {
    memset(&table, 0, sizeof(table));
    table.GetStringUTFChars = GetStringUTFChars;
    table.ReleaseStringUTFChars = ReleaseStringUTFChars;
    table.NewStringUTF = NewStringUTF;
    env.functions = &table;
  }
  JNINativeInterface_ table;
  JNIEnv env;
};

std::string Text(jstring string) { return string ? reinterpret_cast<FakeString*>(string)->utf : "(null)"; }

jstring Arg(FakeString& string) { return reinterpret_cast<jstring>(&string); }

// The 13 exported functions.
struct Library {
  Library() {
    handle = dlopen(TAVIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    load(controlHMVersion, "NimbuslaneControlAPIImpl_getHMVersion");
    load(internalHMVersion, "NimbuslaneInternalInterfaceImpl_getHMVersion");
    load(validateXmls, "NimbuslaneInternalInterfaceImpl_validateXmls");
    load(getXmlsVersion, "NimbuslaneInternalInterfaceImpl_getXmlsVersion");
    load(getState, "NimbuslaneControlAPIImpl_getState");
    load(initNlCompatibilityDb, "NimbuslaneDynamicTuningAPIImpl_initNlCompatibilityDb");
    load(isNimbuslaneCompatible, "NimbuslaneDynamicTuningAPIImpl_isNimbuslaneCompatible");
    load(isNimbuslaneApproved, "NimbuslaneDynamicTuningAPIImpl_isNimbuslaneApproved");
    load(getBatteryLevelTriggersFromXml, "NimbuslaneControlAPIImpl_getBatteryLevelTriggersFromXml");
    load(tuningUserTablePath, "NimbuslaneDynamicTuningAPIImpl_getUserTablePath");
    load(controlUserTablePath, "NimbuslaneControlAPIImpl_getUserTablePath");
    load(isLib32OR64, "NimbuslaneInternalInterfaceImpl_isLib32OR64");
    load(getFilePermission, "NimbuslaneInternalInterfaceImpl_getFilePermission");
  }
  template <typename Function>
  void load(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(handle, (std::string("Java_com_tavix_propertiesapi_") + name).c_str()));
    if (function == nullptr) missing += std::string(name) + " ";
  }

  void* handle = nullptr;
  std::string missing;
  jlong (*controlHMVersion)(JNIEnv*, jobject) = nullptr;
  jlong (*internalHMVersion)(JNIEnv*, jobject) = nullptr;
  jboolean (*validateXmls)(JNIEnv*, jobject, jstring) = nullptr;
  jlong (*getXmlsVersion)(JNIEnv*, jobject) = nullptr;
  jint (*getState)(JNIEnv*, jobject) = nullptr;
  void (*initNlCompatibilityDb)(JNIEnv*, jobject) = nullptr;
  jboolean (*isNimbuslaneCompatible)(JNIEnv*, jobject, jstring) = nullptr;
  jboolean (*isNimbuslaneApproved)(JNIEnv*, jobject, jstring) = nullptr;
  jstring (*getBatteryLevelTriggersFromXml)(JNIEnv*, jobject) = nullptr;
  jstring (*tuningUserTablePath)(JNIEnv*, jobject) = nullptr;
  jstring (*controlUserTablePath)(JNIEnv*, jobject) = nullptr;
  jint (*isLib32OR64)(JNIEnv*, jobject) = nullptr;
  jstring (*getFilePermission)(JNIEnv*, jobject, jstring) = nullptr;
};

// The main document's version equals the built-in profile's, so that every road to the version
// query (initNlCompatibilityDb re-reads it, an approval query sets the profile again) gives the
// same answer whatever the interleaving of concurrent calls.
constexpr int kProfileVersion = 38404;

// Every answer of one round of the 13 methods, as text.
std::string OneRound(const Library& lib) {
  FakeEnv fake;
  JNIEnv* env = &fake.env;
  FakeString schemas{"/tmp/no-schemas"};
  FakeString file{"/data/tables"};
  FakeString apps[] = {{"com.main.app"}, {"com.customer.app"}, {"com.other.app"}, {"com.blocked.app"}};
  std::string answers;
  answers += std::to_string(lib.controlHMVersion(env, nullptr)) + ";";
  answers += std::to_string(lib.internalHMVersion(env, nullptr)) + ";";
  answers += std::to_string(lib.isLib32OR64(env, nullptr)) + ";";
  answers += std::to_string(lib.getXmlsVersion(env, nullptr)) + ";";
  answers += std::to_string(lib.getState(env, nullptr)) + ";";
  lib.initNlCompatibilityDb(env, nullptr);
  for (FakeString& app : apps) {
    answers += std::to_string(lib.isNimbuslaneCompatible(env, nullptr, Arg(app)));
    answers += std::to_string(lib.isNimbuslaneApproved(env, nullptr, Arg(app)));
  }
  answers += ";" + Text(lib.getBatteryLevelTriggersFromXml(env, nullptr));
  answers += ";" + Text(lib.tuningUserTablePath(env, nullptr));
  answers += ";" + Text(lib.controlUserTablePath(env, nullptr));
  answers += ";" + Text(lib.getFilePermission(env, nullptr, Arg(file)));
  answers += ";" + std::to_string(lib.validateXmls(env, nullptr, Arg(schemas)));
  return answers;
}

}  // namespace

TEST(TavixJNI, ExportsLoadAndAnswerConstants) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  ASSERT_EQ("", lib.missing);
  FakeEnv fake;
  EXPECT_EQ(38565, lib.controlHMVersion(&fake.env, nullptr));
  EXPECT_EQ(38565, lib.internalHMVersion(&fake.env, nullptr));
  EXPECT_EQ(static_cast<jint>(sizeof(void*) * 8), lib.isLib32OR64(&fake.env, nullptr));
}

TEST(TavixJNI, NullStringsReachNoModel) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  FakeEnv fake;
  EXPECT_EQ(JNI_FALSE, lib.validateXmls(&fake.env, nullptr, nullptr));
  EXPECT_EQ(JNI_FALSE, lib.isNimbuslaneCompatible(&fake.env, nullptr, nullptr));
  EXPECT_EQ(JNI_FALSE, lib.isNimbuslaneApproved(&fake.env, nullptr, nullptr));
  EXPECT_EQ("", Text(lib.getFilePermission(&fake.env, nullptr, nullptr)));
  EXPECT_EQ(0, g_taken.load());
  // The documents are installed only now: a product configuration constructed by the calls
  // above would not have seen them, and would black-list every package.
  WriteSmallInstallation(kProfileVersion);
  FakeString app{"com.customer.app"};
  EXPECT_EQ(JNI_TRUE, lib.isNimbuslaneApproved(&fake.env, nullptr, Arg(app)));
}

TEST(TavixJNI, EveryStringArgumentIsGivenBackOnce) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  WriteSmallInstallation(kProfileVersion);
  OneRound(lib);
  EXPECT_EQ(10, g_taken.load());
  EXPECT_EQ(g_taken.load(), g_released.load());
}

TEST(TavixJNI, ConcurrentCallersGetTheSingleThreadAnswers) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  WriteSmallInstallation(kProfileVersion);
  const std::string expected = OneRound(lib);
  constexpr int kThreads = 8;
  constexpr int kRounds = 30;
  std::vector<std::string> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::string answers = OneRound(lib);
        if (answers != expected) mismatches[t] = answers;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", mismatches[t]) << "expected " << expected;
  EXPECT_EQ(g_taken.load(), g_released.load());
}
