// The exported functions of libHalcyonmeter_base.so, loaded as a JVM loads them and called with a
// JNI environment whose string functions are counted and write modified UTF-8 as HotSpot or ART
// does: every String argument is copied whole, nothing is held or left pending, texts cross in
// both directions exactly (standard UTF-8 in the library, UTF-16 in Java), plain ASCII texts
// through the modified UTF-8 calls and every other one as UTF-16, null Strings and Strings holding
// U+0000 reach no model, and concurrent callers get the single-thread answers. The library has no
// TLS block, fails closed where it has no pthread key, and leaves its callers' leaks to be found.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <link.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace tavix_test;
using namespace std::string_literals;

namespace {

// Strings of the fake environment, as a JVM keeps them: UTF-16 code units. A jstring points at
// one of these.
struct FakeString {
  std::u16string utf16;
};

// The VM whose modified UTF-8 the fake environment writes.
enum class Vm { kHotSpot, kArt };
Vm g_vm = Vm::kHotSpot;

std::atomic<int> g_lengthTaken{0};
std::atomic<int> g_regionsCopied{0};
std::atomic<int> g_partialRegions{0};
std::atomic<int> g_utfRegionsCopied{0};
std::atomic<int> g_exceptionsRaised{0};
std::atomic<int> g_utfTaken{0};
std::atomic<int> g_utfReleased{0};
std::atomic<int> g_utfMade{0};
std::atomic<int> g_stringsMade{0};
std::mutex g_stringsLock;
std::deque<FakeString> g_strings;  // results, alive until the test ends

jstring Keep(std::u16string utf16) {
  std::lock_guard<std::mutex> lock(g_stringsLock);
  g_strings.push_back(FakeString{std::move(utf16)});
  return reinterpret_cast<jstring>(&g_strings.back());
}

const std::u16string& Units(jstring string) { return reinterpret_cast<FakeString*>(string)->utf16; }

jsize JNICALL GetStringLength(JNIEnv*, jstring string) {
  ++g_lengthTaken;
  return static_cast<jsize>(Units(string).size());
}

// As a JVM does: a region outside the string raises StringIndexOutOfBoundsException.
void JNICALL GetStringRegion(JNIEnv*, jstring string, jsize start, jsize length, jchar* buffer) {
  const std::u16string& units = Units(string);
  if (start < 0 || length < 0 || static_cast<size_t>(start) + length > units.size()) {
    ++g_exceptionsRaised;
    return;
  }
  ++g_regionsCopied;
  if (start != 0 || static_cast<size_t>(length) != units.size()) ++g_partialRegions;
  std::copy(units.begin() + start, units.begin() + start + length, buffer);
}

jstring JNICALL NewString(JNIEnv*, const jchar* units, jsize length) {
  ++g_stringsMade;
  return Keep(std::u16string(units, units + length));
}

// The modified UTF-8 of `length` code units at `units`, as the VM writes it: U+0000 as C0 80,
// every other unit below U+0800 in one or two bytes, a lone surrogate in three; a surrogate pair
// as two three-byte sequences (HotSpot) or as one four-byte sequence of its character (ART).
std::string ModifiedUtf8(const char16_t* units, size_t length) {
  std::string utf;
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = units[i];
    if (unit != 0 && unit < 0x80) {
      utf += static_cast<char>(unit);
    } else if (unit < 0x800) {
      utf += static_cast<char>(0xC0 | (unit >> 6));
      utf += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (g_vm == Vm::kArt && unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      const uint32_t codePoint = 0x10000 + ((unit - 0xD800u) << 10) + (units[++i] - 0xDC00u);
      utf += static_cast<char>(0xF0 | (codePoint >> 18));
      utf += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      utf += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      utf += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      utf += static_cast<char>(0xE0 | (unit >> 12));
      utf += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      utf += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return utf;
}

// As a JVM does: the modified UTF-8 of the region, with no check of the buffer's size; a region
// outside the string raises StringIndexOutOfBoundsException. HotSpot ends the bytes with a NUL,
// ART does not.
void JNICALL GetStringUTFRegion(JNIEnv*, jstring string, jsize start, jsize length, char* buffer) {
  const std::u16string& units = Units(string);
  if (start < 0 || length < 0 || static_cast<size_t>(start) + length > units.size()) {
    ++g_exceptionsRaised;
    return;
  }
  ++g_utfRegionsCopied;
  if (start != 0 || static_cast<size_t>(length) != units.size()) ++g_partialRegions;
  const std::string utf = ModifiedUtf8(units.data() + start, static_cast<size_t>(length));
  memcpy(buffer, utf.data(), utf.size());
  if (g_vm == Vm::kHotSpot) buffer[utf.size()] = '\0';
}

// The modified UTF-8 functions, as a JVM implements them; in NewStringUTF a four-byte sequence is
// no modified UTF-8, and its bytes are taken as U+FFFD each (Android's checked JNI aborts the
// process instead).
const char* JNICALL GetStringUTFChars(JNIEnv*, jstring string, jboolean* isCopy) {
  ++g_utfTaken;
  if (isCopy != nullptr) *isCopy = JNI_TRUE;
  const std::u16string& units = Units(string);
  return strdup(ModifiedUtf8(units.data(), units.size()).c_str());
}

void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char* chars) {
  ++g_utfReleased;
  free(const_cast<char*>(chars));
}

jstring JNICALL NewStringUTF(JNIEnv*, const char* utf) {
  ++g_utfMade;
  std::u16string units;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf);
  while (*p != 0) {
    if (*p < 0x80) {
      units += static_cast<char16_t>(*p++);
    } else if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
      units += static_cast<char16_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      units += static_cast<char16_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
    } else {
      units += u'\uFFFD';
      ++p;
    }
  }
  return Keep(std::move(units));
}

// An environment with only the string functions above; any other call would jump to null and
// crash the test.
struct FakeEnv {
  FakeEnv() {
    memset(&table, 0, sizeof(table));
    table.GetStringLength = GetStringLength;
    table.GetStringRegion = GetStringRegion;
    table.GetStringUTFRegion = GetStringUTFRegion;
    table.NewString = NewString;
    table.GetStringUTFChars = GetStringUTFChars;
    table.ReleaseStringUTFChars = ReleaseStringUTFChars;
    table.NewStringUTF = NewStringUTF;
    env.functions = &table;
  }
  JNINativeInterface_ table;
  JNIEnv env;
};

// A result as text: ASCII as itself, every other code unit as \u{XXXX}.
std::string Text(jstring string) {
  if (string == nullptr) return "(null)";
  std::string text;
  for (char16_t unit : Units(string)) {
    if (unit > 0 && unit < 0x80) {
      text += static_cast<char>(unit);
    } else {
      char escaped[16];
      snprintf(escaped, sizeof(escaped), "\\u{%04X}", static_cast<unsigned>(unit));
      text += escaped;
    }
  }
  return text;
}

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
  FakeString schemas{u"/tmp/no-schemas"};
  FakeString file{u"/data/tables"};
  FakeString apps[] = {{u"com.main.app"}, {u"com.customer.app"}, {u"com.other.app"}, {u"com.blocked.app"}};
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
  EXPECT_EQ(0, g_lengthTaken.load());
  EXPECT_EQ(0, g_regionsCopied.load() + g_utfRegionsCopied.load());
  // The documents are installed only now: a product configuration constructed by the calls
  // above would not have seen them, and would black-list every package.
  WriteSmallInstallation(kProfileVersion);
  FakeString app{u"com.customer.app"};
  EXPECT_EQ(JNI_TRUE, lib.isNimbuslaneApproved(&fake.env, nullptr, Arg(app)));
}

// Each String argument is copied into the library's own buffer, once and whole: nothing of the
// VM's is held past the call, so nothing needs giving back, and no exception is raised. Plain
// ASCII arguments are copied as modified UTF-8 alone, and plain ASCII results made from it.
TEST(TavixJNI, EveryStringArgumentIsCopiedOnceWhole) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  WriteSmallInstallation(kProfileVersion);
  OneRound(lib);
  EXPECT_EQ(10, g_lengthTaken.load());
  EXPECT_EQ(10, g_utfRegionsCopied.load());
  EXPECT_EQ(0, g_regionsCopied.load());
  EXPECT_EQ(0, g_partialRegions.load());
  EXPECT_EQ(0, g_exceptionsRaised.load());
  EXPECT_EQ(0, g_utfTaken.load());
  EXPECT_EQ(g_utfTaken.load(), g_utfReleased.load());
  EXPECT_EQ(4, g_utfMade.load());
  EXPECT_EQ(0, g_stringsMade.load());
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
  EXPECT_EQ(g_lengthTaken.load(), g_regionsCopied.load() + g_utfRegionsCopied.load());
  EXPECT_EQ(0, g_exceptionsRaised.load());
  EXPECT_EQ(g_utfTaken.load(), g_utfReleased.load());
}

// A user table path with characters outside and inside the Basic Multilingual Plane reaches Java
// as exactly those characters, also when it fills the whole 255 bytes of a result text; a plain
// ASCII one is made with NewStringUTF, every other one from its UTF-16 code units. The common
// configuration reads its document once per process: one case per test.
namespace {

struct UserTablePathCase {
  const char* name;
  std::string path;  // UTF-8, as the common document gives it
  std::string expected;
  bool plain;  // made with NewStringUTF
};
void PrintTo(const UserTablePathCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

class TavixJNIUserTablePath : public testing::TestWithParam<UserTablePathCase> {};

}  // namespace

TEST_P(TavixJNIUserTablePath, ReachesJavaExactly) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  const UserTablePathCase& c = GetParam();
  ASSERT_GE(255u, c.path.size());
  WriteFile("/system/etc/tavix/NimbuslaneCommonConfig.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Nimbuslane_common><user_table_path>" + c.path +
                "</user_table_path></Nimbuslane_common>\n");
  FakeEnv fake;
  EXPECT_EQ(c.expected, Text(lib.tuningUserTablePath(&fake.env, nullptr)));
  EXPECT_EQ(c.expected, Text(lib.controlUserTablePath(&fake.env, nullptr)));
  EXPECT_EQ(c.plain ? 2 : 0, g_utfMade.load());
  EXPECT_EQ(c.plain ? 0 : 2, g_stringsMade.load());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TavixJNIUserTablePath,
    testing::Values(UserTablePathCase{"Ascii", "/data/tables", "/data/tables", true},
                    UserTablePathCase{"AsciiFilling255Bytes", "/" + std::string(254, 'a'), "/" + std::string(254, 'a'),
                                      true},
                    UserTablePathCase{"TwoByteCharacterEnding255Bytes", "/" + std::string(252, 'a') + "\xC3\xA9",
                                      "/" + std::string(252, 'a') + "\\u{00E9}", false},
                    UserTablePathCase{"TwoAndFourByteCharacters", "/data/t\xC3\xA9\xF0\x9F\x98\x80",
                                      "/data/t\\u{00E9}\\u{D83D}\\u{DE00}", false},
                    UserTablePathCase{"FourByteCharactersFilling255Bytes", "/" + Repeat("\xF0\x9F\x98\x80", 63) + "ab",
                                      "/" + Repeat("\\u{D83D}\\u{DE00}", 63) + "ab", false},
                    UserTablePathCase{"ThreeByteCharacters", "/" + Repeat("\xE2\x82\xAC", 84) + "a",
                                      "/" + Repeat("\\u{20AC}", 84) + "a", false}),
    [](const testing::TestParamInfo<UserTablePathCase>& info) { return std::string(info.param.name); });

// String arguments reach the model as their standard UTF-8 form. An argument holding U+0000 or a
// lone surrogate is refused as a null String is: cut at the NUL, or with a replacement for the
// surrogate, it would name a different file or package.
TEST(TavixJNI, ArgumentsReachTheModelExactly) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  WriteSmallInstallation(kProfileVersion);
  WriteFile("/tmp/t\xC3\xA9\xF0\x9F\x98\x80", "x", 0640);
  WriteFile("/tmp/lone\xEF\xBF\xBD", "x", 0600);
  WriteFile("/tmp/file", "x", 0644);
  FakeEnv fake;
  JNIEnv* env = &fake.env;
  struct Case {
    FakeString file;
    const char* expected;
  } cases[] = {
      {{u"/tmp/t\u00E9\U0001F600"}, "-rw-r-----"},
      {{u"/tmp/t\u00E9\U0001F600x"}, ""},
      {{u"/tmp/lone\xD83D"s}, ""},
      {{u"/tmp/lone\xDE00"s}, ""},
      {{u"/tmp/file"}, "-rw-r--r--"},
      {{u"/tmp/file\0"s}, ""},
      {{u"/tmp/file\0/../file"s}, ""},
      {{u"\0/tmp/file"s}, ""},
  };
  for (Case& c : cases)
    EXPECT_EQ(c.expected, Text(lib.getFilePermission(env, nullptr, Arg(c.file)))) << Text(Arg(c.file));

  FakeString main{u"com.main.app"};
  FakeString mainWithNul{u"com.main.app\0"s};
  FakeString customer{u"com.customer.app"};
  FakeString customerWithNul{u"com.customer.app\0.x"s};
  EXPECT_EQ(JNI_TRUE, lib.isNimbuslaneCompatible(env, nullptr, Arg(main)));
  EXPECT_EQ(JNI_FALSE, lib.isNimbuslaneCompatible(env, nullptr, Arg(mainWithNul)));
  EXPECT_EQ(JNI_FALSE, lib.isNimbuslaneApproved(env, nullptr, Arg(customerWithNul)));
  EXPECT_EQ(JNI_TRUE, lib.isNimbuslaneApproved(env, nullptr, Arg(customer)));
  FakeString schemasWithNul{u"/tmp/no-schemas\0"s};
  EXPECT_EQ(JNI_FALSE, lib.validateXmls(env, nullptr, Arg(schemasWithNul)));
  EXPECT_EQ(0, g_exceptionsRaised.load());
  EXPECT_EQ(0, g_utfTaken.load());
}

namespace {

// Fills the stack that the next call uses with 'x': a buffer there that the VM leaves without a
// terminator holds no NUL by chance.
__attribute__((noinline)) void DirtyStack() {
  volatile char junk[16384];
  for (size_t i = 0; i < sizeof(junk); ++i) junk[i] = 'x';
}

std::u16string Slashes(size_t count) { return std::u16string(count, u'/'); }

}  // namespace

// A String argument of at most 256 code units whose modified UTF-8 is plain ASCII reaches the
// model as those bytes, copied once; every other one as its exact UTF-8 form from a UTF-16 copy,
// or not at all: the same answers as the exact conversion alone gives, from HotSpot's modified
// UTF-8 and from ART's (a surrogate pair as one four-byte sequence, no terminator). The files
// named by the modified UTF-8 bytes themselves show a text taken from them that is not ASCII.
TEST(TavixJNI, PlainAsciiArgumentsAreTakenFromModifiedUtf8Alone) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  const std::string longDir = "/tmp/" + std::string(100, 'd');
  WriteFile("/tmp/file", "x", 0644);
  WriteFile(longDir + "/" + std::string(149, 'f'), "x", 0604);
  WriteFile("/tmp/t\xC3\xA9\xE2\x82\xAC", "x", 0640);
  WriteFile("/tmp/\xF0\x9F\x98\x80", "x", 0600);
  WriteFile("/tmp/file\xC3\xA9", "x", 0602);
  WriteFile("/tmp/lone\xEF\xBF\xBD", "x", 0606);
  WriteFile("/tmp/file\xC0\x80", "x", 0666);
  WriteFile("/tmp/\xED\xA0\xBD\xED\xB8\x80", "x", 0666);
  struct Case {
    const char* name;
    FakeString file;
    const char* expected;
    bool plain;  // taken from the modified UTF-8 copy alone
  } cases[] = {
      {"Ascii", {u"/tmp/file"}, "-rw-r--r--", true},
      {"Empty", {u""}, "", true},
      {"Ascii255", {std::u16string(longDir.begin(), longDir.end()) + u"/" + std::u16string(149, u'f')}, "-rw----r--",
       true},
      {"AsciiAtTheBound", {Slashes(248) + u"tmp/file"}, "-rw-r--r--", true},
      {"AsciiBeyondTheBound", {Slashes(249) + u"tmp/file"}, "-rw-r--r--", false},
      {"AsciiFarBeyondTheBound", {Slashes(992) + u"tmp/file"}, "-rw-r--r--", false},
      {"TwoAndThreeByteCharacters", {u"/tmp/t\u00E9\u20AC"}, "-rw-r-----", false},
      {"SupplementaryCharacter", {u"/tmp/\U0001F600"}, "-rw-------", false},
      {"TwoByteCharacterLastAtTheBound", {Slashes(247) + u"tmp/file\u00E9"}, "-rw-----w-", false},
      // A name too long for the file system; its modified UTF-8 fills the whole stack buffer.
      {"ThreeByteCharactersAtTheBound", {std::u16string(256, u'\u20AC')}, "", false},
      {"NulLast", {u"/tmp/file\0"s}, "", false},
      {"NulAlone", {u"\0"s}, "", false},
      {"NulBeyondTheBound", {Slashes(300) + u"tmp/file\0"s}, "", false},
      {"LoneSurrogate", {u"/tmp/lone\xD83D"s}, "", false},
  };
  for (Vm vm : {Vm::kHotSpot, Vm::kArt}) {
    g_vm = vm;
    for (Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (vm == Vm::kArt ? " (ART)" : " (HotSpot)"));
      const int utfRegions = g_utfRegionsCopied.load();
      const int regions = g_regionsCopied.load();
      const int utfMade = g_utfMade.load();
      FakeEnv fake;
      DirtyStack();
      EXPECT_EQ(c.expected, Text(lib.getFilePermission(&fake.env, nullptr, Arg(c.file))));
      EXPECT_EQ(c.file.utf16.size() <= 256 ? 1 : 0, g_utfRegionsCopied.load() - utfRegions);
      EXPECT_EQ(c.plain ? 0 : 1, g_regionsCopied.load() - regions);
      EXPECT_EQ(1, g_utfMade.load() - utfMade);  // an ASCII answer
    }
  }
  EXPECT_EQ(0, g_partialRegions.load());
  EXPECT_EQ(0, g_exceptionsRaised.load());
  EXPECT_EQ(0, g_utfTaken.load());
}

namespace {

// The module that holds `address`, found among the loaded ones: its name and whether it has a
// TLS block (a PT_TLS program header).
struct Module {
  uintptr_t address = 0;
  bool found = false;
  std::string name;
  bool hasTls = false;
};

int FindModule(dl_phdr_info* info, size_t, void* data) {
  Module* module = static_cast<Module*>(data);
  bool holds = false;
  bool hasTls = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD && module->address >= start && module->address - start < header.p_memsz) holds = true;
    if (header.p_type == PT_TLS) hasTls = true;
  }
  if (!holds) return 0;
  module->found = true;
  module->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  module->hasTls = hasTls;
  return 1;
}

}  // namespace

// A TLS block of a library loaded with dlopen is allocated at each thread's first use of it; the
// sanitizers' runtimes can only guess its extent, and their leak checker has crashed on a bad
// guess. The library keeps its per-thread state under pthread keys instead.
TEST(TavixJNI, ProductLibraryHasNoTlsBlock) {
  Library lib;
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  Module module;
  module.address = reinterpret_cast<uintptr_t>(lib.getState);
  dl_iterate_phdr(FindModule, &module);
  ASSERT_TRUE(module.found);
  const std::string kName = "/libHalcyonmeter_base.so";
  ASSERT_GE(module.name.size(), kName.size());
  EXPECT_EQ(kName, module.name.substr(module.name.size() - kName.size()));
  EXPECT_FALSE(module.hasTls) << module.name << " has a PT_TLS program header (a thread_local variable)";
}

// A library loaded where the process has no pthread key left cannot keep its per-thread state: it
// fails closed, and its validations answer false. The same installation validates where keys were
// left at the load.
namespace {

struct KeysCase {
  const char* name;
  bool keysLeftAtLoad;
  jboolean validates;
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class TavixJNIThreadKeys : public testing::TestWithParam<KeysCase> {};

}  // namespace

TEST_P(TavixJNIThreadKeys, ValidationsRunOnlyWithTheirPerThreadState) {
  const KeysCase& c = GetParam();
  WriteSmallInstallation(kProfileVersion);
  WriteFile("/tmp/schemas/schemaCustomer.xsd", PermissiveSchema("client"));
  WriteFile("/tmp/schemas/schemaAutomaticMode.xsd", PermissiveSchema("TavixPowerLevels"));
  WriteFile("/tmp/schemas/schemaCommon.xsd", PermissiveSchema("Nimbuslane_common"));
  std::vector<pthread_key_t> taken;
  pthread_key_t key;
  while (!c.keysLeftAtLoad && taken.size() < 100000 && pthread_key_create(&key, nullptr) == 0) taken.push_back(key);
  Library lib;  // the library's static state is made now, without keys in the first case
  for (pthread_key_t k : taken) pthread_key_delete(k);
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  FakeEnv fake;
  FakeString schemas{u"/tmp/schemas"};
  EXPECT_EQ(c.validates, lib.validateXmls(&fake.env, nullptr, Arg(schemas)));
}

INSTANTIATE_TEST_SUITE_P(Keys, TavixJNIThreadKeys,
                         testing::Values(KeysCase{"KeysLeft", true, JNI_TRUE}, KeysCase{"NoKeyLeft", false, JNI_FALSE}),
                         [](const testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// Where the sanitizer runtime checks for leaks at exit (AddressSanitizer's does): the leak checker
// finds leaks through the library.
#if defined(__SANITIZE_ADDRESS__)
#define TAVIX_LEAKS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIX_LEAKS_CHECKED 1
#endif
#endif
#ifdef TAVIX_LEAKS_CHECKED
namespace {

// Set in the child process of LeakCheckerFindsLeaksMadeBelowTheLibrary, which leaks on purpose
// one String for each of kLeaks calls.
constexpr char kLeakVariable[] = "TAVIX_TEST_LEAK_ON_PURPOSE";
constexpr int kLeaks = 4;

// A NewStringUTF that keeps no record of the strings it makes: each result left unreleased leaks.
jstring JNICALL LeakingNewStringUTF(JNIEnv*, const char* utf) {
  return reinterpret_cast<jstring>(new FakeString{std::u16string(utf, utf + strlen(utf))});
}

// The exit status of the current test run again in a child process with the leak variable set and
// leak checking on, and the first 4 MiB of what it wrote.
struct ChildRun {
  int status = -1;
  std::string output;
};
ChildRun RunLeakingChild() {
  constexpr size_t kMaxOutput = 4 << 20;
  ChildRun run;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> words = {"/proc/self/exe",
                                    std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
  std::vector<std::string> variables = {std::string(kLeakVariable) + "=1"};
  const char* options = getenv("ASAN_OPTIONS");
  variables.push_back("ASAN_OPTIONS=" + std::string(options != nullptr ? options : "") + ":detect_leaks=1");
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (strncmp(*variable, "ASAN_OPTIONS=", 13) != 0) variables.push_back(*variable);
  }
  std::vector<char*> argv, envp;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  for (std::string& variable : variables) envp.push_back(&variable[0]);
  envp.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t length = read(fds[0], buffer, sizeof(buffer));
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    run.output.append(buffer, std::min(static_cast<size_t>(length), kMaxOutput - run.output.size()));
  }
  close(fds[0]);
  if (child > 0) {
    while (waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
    }
  }
  return run;
}

}  // namespace

// Leak checking still sees what is allocated below the library's entry points: a child that calls
// the library with an environment leaking every String made for a result passes its test, then
// fails at exit with a leak report that holds every one of those leaks and names the entry point.
TEST(TavixJNI, LeakCheckerFindsLeaksMadeBelowTheLibrary) {
  if (getenv(kLeakVariable) != nullptr) {
    Library lib;
    ASSERT_NE(nullptr, lib.handle) << dlerror();
    WriteSmallInstallation(kProfileVersion);
    FakeEnv fake;
    fake.table.NewStringUTF = LeakingNewStringUTF;
    for (int i = 0; i < kLeaks; ++i) EXPECT_EQ("/data/tables", Text(lib.tuningUserTablePath(&fake.env, nullptr)));
    return;
  }
  const ChildRun run = RunLeakingChild();
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("ERROR: LeakSanitizer: detected memory leaks")) << run.output;
  const std::string everyLeak = "Direct leak of " + std::to_string(kLeaks * sizeof(FakeString)) + " byte(s) in " +
                                std::to_string(kLeaks) + " object(s)";
  EXPECT_NE(std::string::npos, run.output.find(everyLeak)) << run.output;
  EXPECT_TRUE(run.output.find("NimbuslaneDynamicTuningAPIImpl_getUserTablePath") != std::string::npos ||
              run.output.find("libHalcyonmeter_base.so+") != std::string::npos)
      << run.output;
}
#endif  // TAVIX_LEAKS_CHECKED
