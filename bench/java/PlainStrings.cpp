// The String methods of the product's classes with the plain modified UTF-8 JNI calls: the same
// calls into the Java interface functions (a copy of them linked in here, with its own model),
// arguments taken with GetStringUTFChars and results made with NewStringUTF. The JNI harness
// times each beside the library's method to show what exact conversion costs.
#include <jni.h>

#include "TavixJavaInterface.h"

namespace {

// The modified UTF-8 characters of a String argument, given back on every path.
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring string)
      : m_env(env), m_string(string), m_chars(string != nullptr ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
  ~ScopedUtfChars() {
    if (m_chars != nullptr) m_env->ReleaseStringUTFChars(m_string, m_chars);
  }
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;
  const char* c_str() const { return m_chars; }

 private:
  JNIEnv* m_env;
  jstring m_string;
  const char* m_chars;
};

}  // namespace

#define TAVIX_BENCH_EXPORT(ResultType, method) \
  extern "C" JNIEXPORT ResultType JNICALL Java_com_tavix_bench_JniBench_##method

// Each Java interface function once, in the order in which the harness first calls the library's
// methods, so that this copy of the model is in the state of the library's own.
TAVIX_BENCH_EXPORT(void, plainFirstRound)(JNIEnv* env, jobject, jstring apkName, jstring file, jstring dirPath) {
  ScopedUtfChars name(env, apkName);
  ScopedUtfChars path(env, file);
  ScopedUtfChars dir(env, dirPath);
  if (name.c_str() == nullptr || path.c_str() == nullptr || dir.c_str() == nullptr) return;
  char result[TAVIX_RESULT_SIZE] = {};
  tavixGetState();
  tavixGetBatteryLevelTriggersFromXml(result);
  tavixGetUserTablePath(result);
  tavixInitNlCompatibilityDb();
  tavixIsNimbuslaneCompatible(name.c_str());
  tavixIsNimbuslaneApproved(name.c_str());
  tavixGetUserTablePath(result);
  tavixGetXmlsVersion();
  tavixGetFilePermission(path.c_str(), result);
  tavixValidateXmls(dir.c_str());
}

TAVIX_BENCH_EXPORT(jstring, plainBatteryLevelTriggersFromXml)(JNIEnv* env, jobject) {
  char result[TAVIX_RESULT_SIZE] = {};
  tavixGetBatteryLevelTriggersFromXml(result);
  return env->NewStringUTF(result);
}

TAVIX_BENCH_EXPORT(jstring, plainUserTablePath)(JNIEnv* env, jobject) {
  char result[TAVIX_RESULT_SIZE] = {};
  tavixGetUserTablePath(result);
  return env->NewStringUTF(result);
}

TAVIX_BENCH_EXPORT(jstring, plainFilePermission)(JNIEnv* env, jobject, jstring file) {
  ScopedUtfChars path(env, file);
  char result[TAVIX_RESULT_SIZE] = {};
  if (path.c_str() != nullptr) tavixGetFilePermission(path.c_str(), result);
  return env->NewStringUTF(result);
}

TAVIX_BENCH_EXPORT(jboolean, plainIsNimbuslaneCompatible)(JNIEnv* env, jobject, jstring apkName) {
  ScopedUtfChars name(env, apkName);
  return name.c_str() != nullptr && tavixIsNimbuslaneCompatible(name.c_str()) ? JNI_TRUE : JNI_FALSE;
}
