// JNI entry points of libHalcyonmeter_base.so: the 13 native methods of the product's Java
// classes. Each one only converts Java strings and forwards to the Java interface functions.
// Texts cross exactly between the library's standard UTF-8 and Java's UTF-16: the JNI calls that
// speak modified UTF-8 would garble U+0000 and characters outside the Basic Multilingual Plane.
// They carry a text of ASCII alone (bytes 0x01..0x7F) exactly, though, and cost less: that common
// case takes them; every other text crosses as UTF-16 (GetStringRegion, NewString).
#include <jni.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "TavixJavaInterface.h"
#include "TavixUtf.h"

static_assert(std::is_same<jchar, uint16_t>::value, "a jchar is one UTF-16 code unit");

namespace {

// Up to this many code units, a String argument is first taken as modified UTF-8 into a buffer on
// the stack. A VM writes at most three bytes for a code unit (HotSpot a surrogate pair as two
// three-byte sequences, ART as one four-byte sequence) and maybe a terminator (ART writes none).
constexpr jsize kStackUnits = 256;

// True when the `length` bytes at `text` are all ASCII other than NUL, which modified and standard
// UTF-8 write alike (modified UTF-8 writes U+0000 as C0 80).
bool isPlainAscii(const char* text, size_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kTops = 0x8080808080808080;
  // A top bit is set in `outside` for a byte above 0x7F, and (the exact test for a zero byte in a
  // word, or `byte - 1` for one byte) for a NUL.
  uint64_t outside = 0;
  if (length >= sizeof(uint64_t)) {
    for (size_t i = 0; i < length; i += sizeof(uint64_t)) {
      uint64_t word;  // the last word ends with the text
      memcpy(&word, text + std::min(i, length - sizeof(word)), sizeof(word));
      outside |= word | ((word - kOnes) & ~word);
    }
  } else {
    for (size_t i = 0; i < length; ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      outside |= static_cast<unsigned char>(byte | (byte - 1));
    }
  }
  return (outside & kTops) == 0;
}

// The standard UTF-8 form of a String argument, copied from the VM, so that nothing of the VM's
// is held (or left to give back) and no Java exception can be raised. Null for a null String, for
// a String without an exact UTF-8 form (one holding U+0000, which would cut it, or a lone
// surrogate: either would name a different path or package) and when memory runs out.
class Utf8Argument {
 public:
  Utf8Argument(JNIEnv* env, jstring string) {
    if (string == nullptr) return;
    try {
      const jsize length = env->GetStringLength(string);
      if (length <= kStackUnits) {
        // Every code unit gives at least one byte, and the first byte of all but ASCII other than
        // U+0000 is 0xC0 or more: `length` plain ASCII bytes are the whole text.
        env->GetStringUTFRegion(string, 0, length, m_ascii);
        if (isPlainAscii(m_ascii, static_cast<size_t>(length))) {
          m_ascii[length] = '\0';
          m_text = m_ascii;
          return;
        }
      }
      jchar stackUnits[kStackUnits];
      std::vector<jchar> heapUnits;
      jchar* units = stackUnits;
      if (length > kStackUnits) {
        heapUnits.resize(static_cast<size_t>(length));
        units = heapUnits.data();
      }
      if (length > 0) env->GetStringRegion(string, 0, length, units);
      if (tavixUtf16ToUtf8(units, static_cast<size_t>(length), m_utf8)) m_text = m_utf8.c_str();
    } catch (...) {
      m_text = nullptr;
    }
  }
  Utf8Argument(const Utf8Argument&) = delete;
  Utf8Argument& operator=(const Utf8Argument&) = delete;
  const char* c_str() const { return m_text; }

 private:
  char m_ascii[3 * kStackUnits + 1];
  std::string m_utf8;
  const char* m_text = nullptr;
};

// A result text, built in a zeroed 256-byte buffer: at most 255 bytes of UTF-8.
struct ResultText {
  char text[TAVIX_RESULT_SIZE] = {};

  // The String of the text; ill-formed UTF-8 becomes U+FFFD. Null when the VM cannot make it.
  jstring toJava(JNIEnv* env) {
    text[TAVIX_RESULT_SIZE - 1] = '\0';
    // Up to the first NUL or byte above 0x7F, in one pass: a text that ends there is ASCII alone.
    size_t length = 0;
    while (static_cast<unsigned char>(text[length] - 1) < 0x7F) ++length;
    if (text[length] == '\0') return env->NewStringUTF(text);
    length += strlen(text + length);
    jchar units[TAVIX_RESULT_SIZE];  // never more code units than bytes
    size_t unitCount = 0;
    tavixUtf8ToUtf16(text, length, units, TAVIX_RESULT_SIZE, unitCount);
    return env->NewString(units, static_cast<jsize>(unitCount));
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
