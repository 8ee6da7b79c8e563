// JNI entry points of libHalcyonmeter_base.so: the 13 native methods of the product's Java
// classes. Each one only converts Java strings and forwards to the Java interface functions.
// Texts cross as UTF-16 (GetStringRegion, NewString) converted exactly to and from the library's
// standard UTF-8: the JNI calls that speak modified UTF-8 would garble characters outside the
// Basic Multilingual Plane.
#include <jni.h>
#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

#include "TavixJavaInterface.h"
#include "TavixUtf.h"

static_assert(std::is_same<jchar, uint16_t>::value, "a jchar is one UTF-16 code unit");

namespace {

// The standard UTF-8 form of a String argument, copied from the VM once, so that nothing of the
// VM's is held (or left to give back) and no Java exception can be raised. Null for a null
// String, for a String without an exact UTF-8 form (one holding U+0000, which would cut it, or a
// lone surrogate: either would name a different path or package) and when memory runs out.
class Utf8Argument {
 public:
  Utf8Argument(JNIEnv* env, jstring string) {
    if (string == nullptr) return;
    try {
      const jsize length = env->GetStringLength(string);
      std::vector<jchar> units(static_cast<size_t>(length));
      if (length > 0) env->GetStringRegion(string, 0, length, units.data());
      m_valid = tavixUtf16ToUtf8(units.data(), units.size(), m_utf8);
    } catch (...) {
      m_valid = false;
    }
  }
  Utf8Argument(const Utf8Argument&) = delete;
  Utf8Argument& operator=(const Utf8Argument&) = delete;
  const char* c_str() const { return m_valid ? m_utf8.c_str() : nullptr; }

 private:
  std::string m_utf8;
  bool m_valid = false;
};

// A result text, built in a zeroed 256-byte buffer: at most 255 bytes of UTF-8.
struct ResultText {
  char text[TAVIX_RESULT_SIZE] = {};

  // The String of the text; ill-formed UTF-8 becomes U+FFFD. Null when the VM cannot make it.
  jstring toJava(JNIEnv* env) const {
    jchar units[TAVIX_RESULT_SIZE];  // never more code units than bytes
    size_t length = 0;
    tavixUtf8ToUtf16(text, strnlen(text, TAVIX_RESULT_SIZE - 1), units, TAVIX_RESULT_SIZE, length);
    return env->NewString(units, static_cast<jsize>(length));
  }
};

jboolean toJboolean(bool value) { return value ? JNI_TRUE : JNI_FALSE; }

// Both classes answer the same user table directory.
jstring userTablePath(JNIEnv* env) {
  ResultText result;
  tavixGetUserTablePath(result.text);
  return result.toJava(env);
}

}  // namespace

#define TAVIX_EXPORT(ResultType, Class, method) \
  extern "C" JNIEXPORT ResultType JNICALL Java_com_tavix_propertiesapi_##Class##_##method

TAVIX_EXPORT(jlong, NimbuslaneControlAPIImpl, getHMVersion)(JNIEnv*, jobject) { return tavixGetHMVersion(); }

TAVIX_EXPORT(jlong, NimbuslaneInternalInterfaceImpl, getHMVersion)(JNIEnv*, jobject) { return tavixGetHMVersion(); }

TAVIX_EXPORT(jboolean, NimbuslaneInternalInterfaceImpl, validateXmls)(JNIEnv* env, jobject, jstring dirPath) {
  Utf8Argument dir(env, dirPath);
  return toJboolean(dir.c_str() != nullptr && tavixValidateXmls(dir.c_str()));
}

TAVIX_EXPORT(jlong, NimbuslaneInternalInterfaceImpl, getXmlsVersion)(JNIEnv*, jobject) { return tavixGetXmlsVersion(); }

TAVIX_EXPORT(jint, NimbuslaneControlAPIImpl, getState)(JNIEnv*, jobject) { return tavixGetState(); }

TAVIX_EXPORT(void, NimbuslaneDynamicTuningAPIImpl, initNlCompatibilityDb)(JNIEnv*, jobject) {
  tavixInitNlCompatibilityDb();
}

TAVIX_EXPORT(jboolean, NimbuslaneDynamicTuningAPIImpl, isNimbuslaneCompatible)(JNIEnv* env, jobject, jstring apkName) {
  Utf8Argument name(env, apkName);
  return toJboolean(name.c_str() != nullptr && tavixIsNimbuslaneCompatible(name.c_str()));
}

TAVIX_EXPORT(jboolean, NimbuslaneDynamicTuningAPIImpl, isNimbuslaneApproved)(JNIEnv* env, jobject, jstring apkName) {
  Utf8Argument name(env, apkName);
  return toJboolean(name.c_str() != nullptr && tavixIsNimbuslaneApproved(name.c_str()));
}

TAVIX_EXPORT(jstring, NimbuslaneControlAPIImpl, getBatteryLevelTriggersFromXml)(JNIEnv* env, jobject) {
  ResultText result;
  tavixGetBatteryLevelTriggersFromXml(result.text);
  return result.toJava(env);
}

TAVIX_EXPORT(jstring, NimbuslaneDynamicTuningAPIImpl, getUserTablePath)(JNIEnv* env, jobject) {
  return userTablePath(env);
}

TAVIX_EXPORT(jstring, NimbuslaneControlAPIImpl, getUserTablePath)(JNIEnv* env, jobject) { return userTablePath(env); }

TAVIX_EXPORT(jint, NimbuslaneInternalInterfaceImpl, isLib32OR64)(JNIEnv*, jobject) { return tavixIsLib32OR64(); }

TAVIX_EXPORT(jstring, NimbuslaneInternalInterfaceImpl, getFilePermission)(JNIEnv* env, jobject, jstring file) {
  Utf8Argument path(env, file);
  ResultText result;
  if (path.c_str() != nullptr) tavixGetFilePermission(path.c_str(), result.text);
  return result.toJava(env);
}
