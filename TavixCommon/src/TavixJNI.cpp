// JNI entry points of libHalcyonmeter_base.so: the 13 native methods of the product's Java
// classes. Each one only converts Java strings and forwards to the Java interface functions.
#include <jni.h>

#include "TavixJavaInterface.h"

namespace {

// The modified UTF-8 characters of a String argument, given back on every path. Null for a
// null String or when the VM cannot provide them.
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

// A result text, built in a zeroed 256-byte buffer.
struct ResultText {
  char text[TAVIX_RESULT_SIZE] = {};
};

jboolean toJboolean(bool value) { return value ? JNI_TRUE : JNI_FALSE; }

// Both classes answer the same user table directory.
jstring userTablePath(JNIEnv* env) {
  ResultText result;
  tavixGetUserTablePath(result.text);
  return env->NewStringUTF(result.text);
}

}  // namespace

#define TAVIX_EXPORT(ResultType, Class, method) \
  extern "C" JNIEXPORT ResultType JNICALL Java_com_tavix_propertiesapi_##Class##_##method

TAVIX_EXPORT(jlong, NimbuslaneControlAPIImpl, getHMVersion)(JNIEnv*, jobject) { return tavixGetHMVersion(); }

TAVIX_EXPORT(jlong, NimbuslaneInternalInterfaceImpl, getHMVersion)(JNIEnv*, jobject) { return tavixGetHMVersion(); }

TAVIX_EXPORT(jboolean, NimbuslaneInternalInterfaceImpl, validateXmls)(JNIEnv* env, jobject, jstring dirPath) {
  ScopedUtfChars dir(env, dirPath);
  return toJboolean(dir.c_str() != nullptr && tavixValidateXmls(dir.c_str()));
}

TAVIX_EXPORT(jlong, NimbuslaneInternalInterfaceImpl, getXmlsVersion)(JNIEnv*, jobject) { return tavixGetXmlsVersion(); }

TAVIX_EXPORT(jint, NimbuslaneControlAPIImpl, getState)(JNIEnv*, jobject) { return tavixGetState(); }

TAVIX_EXPORT(void, NimbuslaneDynamicTuningAPIImpl, initNlCompatibilityDb)(JNIEnv*, jobject) {
  tavixInitNlCompatibilityDb();
}

TAVIX_EXPORT(jboolean, NimbuslaneDynamicTuningAPIImpl, isNimbuslaneCompatible)(JNIEnv* env, jobject, jstring apkName) {
  ScopedUtfChars name(env, apkName);
  return toJboolean(name.c_str() != nullptr && tavixIsNimbuslaneCompatible(name.c_str()));
}

TAVIX_EXPORT(jboolean, NimbuslaneDynamicTuningAPIImpl, isNimbuslaneApproved)(JNIEnv* env, jobject, jstring apkName) {
  ScopedUtfChars name(env, apkName);
  return toJboolean(name.c_str() != nullptr && tavixIsNimbuslaneApproved(name.c_str()));
}

TAVIX_EXPORT(jstring, NimbuslaneControlAPIImpl, getBatteryLevelTriggersFromXml)(JNIEnv* env, jobject) {
  ResultText result;
  tavixGetBatteryLevelTriggersFromXml(result.text);
  return env->NewStringUTF(result.text);
}

TAVIX_EXPORT(jstring, NimbuslaneDynamicTuningAPIImpl, getUserTablePath)(JNIEnv* env, jobject) {
  return userTablePath(env);
}

TAVIX_EXPORT(jstring, NimbuslaneControlAPIImpl, getUserTablePath)(JNIEnv* env, jobject) { return userTablePath(env); }

TAVIX_EXPORT(jint, NimbuslaneInternalInterfaceImpl, isLib32OR64)(JNIEnv*, jobject) { return tavixIsLib32OR64(); }

TAVIX_EXPORT(jstring, NimbuslaneInternalInterfaceImpl, getFilePermission)(JNIEnv* env, jobject, jstring file) {
  ScopedUtfChars path(env, file);
  ResultText result;
  if (path.c_str() != nullptr) tavixGetFilePermission(path.c_str(), result.text);
  return env->NewStringUTF(result.text);
}
