// Shared helpers: process name, file checks, query form of names, value parsing, curve ids.
#include "TavixUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "TavixUniqueFd.h"
#include "TestSupport.h"

using namespace tavix_test;

namespace {

struct NameCase {
  const char* input;
  const char* expected;
};

}  // namespace

TEST(TavixUtilsQueryName, ConvertsNames) {
  const NameCase cases[] = {
      {"com.example.app", "com.example.app"},
      {"com.example.app:remote", "com.example.app"},
      {".hidden", "_.hidden"},
      {"9lives", "_9lives"},
      {"/system/bin/tool", ".system.bin.tool"},
      {":remote", ""},
      {"a/b:c/d", "a.b"},
  };
  for (const NameCase& c : cases) {
    char out[256];
    memset(out, 'x', sizeof(out));
    ASSERT_TRUE(updateAppNameForQuery(c.input, out)) << c.input;
    EXPECT_STREQ(c.expected, out) << c.input;
    // The whole buffer beyond the text is zero-filled.
    for (size_t i = strlen(c.expected); i < sizeof(out); ++i) ASSERT_EQ('\0', out[i]) << c.input << " at " << i;
  }
}

TEST(TavixUtilsQueryName, RefusesWithoutTouchingTheOutput) {
  const std::string longest(255, 'a');
  const std::string tooLong(256, 'a');
  const std::string tooLongWithPrefix = "9" + std::string(254, 'a');  // 255 characters, 256 with '_'
  const std::string longWithSuffix = std::string(255, 'a') + ":remote";
  const char* refused[] = {nullptr, "", tooLong.c_str(), tooLongWithPrefix.c_str()};
  for (const char* input : refused) {
    char out[256];
    memcpy(out, "previous", 9);
    EXPECT_FALSE(updateAppNameForQuery(input, out)) << (input ? input : "(null)");
    EXPECT_STREQ("previous", out);
  }

  char out[256];
  ASSERT_TRUE(updateAppNameForQuery(longest.c_str(), out));
  EXPECT_EQ(longest, out);
  ASSERT_TRUE(updateAppNameForQuery(longWithSuffix.c_str(), out));
  EXPECT_EQ(longest, out);
  const std::string prefixed = "." + std::string(253, 'a');  // 255 characters with the '_'
  ASSERT_TRUE(updateAppNameForQuery(prefixed.c_str(), out));
  EXPECT_EQ("_" + prefixed, out);
}

TEST(TavixUtilsPrefix, TakesTheFirstTwoComponents) {
  const NameCase cases[] = {
      {"com.example.app.pro", "com.example"},
      {"com.example.app", "com.example"},
      {"com.example", "com.example"},
      {"nodots", "nodots"},
      {".x.y", ".x"},
      {"a..b", "a."},
      {"com.example:remote", "com.example:remote"},
      {"/system/bin/x.y.z", "/system/bin/x.y"},
      {"", ""},
  };
  for (const NameCase& c : cases) {
    char out[256];
    memset(out, 'x', sizeof(out));
    createAppNameSubStringForSpecialApps(c.input, out);
    EXPECT_STREQ(c.expected, out) << c.input;
    for (size_t i = strlen(c.expected); i < sizeof(out); ++i) ASSERT_EQ('\0', out[i]) << c.input << " at " << i;
  }
}

TEST(TavixUtilsPrefix, LongPrefixStaysInsideTheBuffer) {
  // 256-byte output inside a larger array: the bytes after it must stay untouched.
  char area[300];
  memset(area, 'x', sizeof(area));
  const std::string name = std::string(400, 'a') + ".b.c";
  createAppNameSubStringForSpecialApps(name.c_str(), area);
  EXPECT_EQ(std::string(255, 'a'), std::string(area));
  for (size_t i = 256; i < sizeof(area); ++i) ASSERT_EQ('x', area[i]) << i;
}

TEST(TavixUtilsValue, ReadsLeadingNumberUnderTheLengthLimit) {
  struct Case {
    const char* text;
    unsigned int maxLength;
    bool isPowerLevel;
    int expected;
  } const cases[] = {
      {"123", 10, false, 123},
      {"123456789", 10, false, 123456789},
      {"1234567890", 10, false, -1},
      {"abc", 10, false, 0},
      {"", 10, false, 0},
      {"12abc", 10, false, 12},
      {"  -42", 10, false, -42},
      {nullptr, 10, false, -1},
      {"1", 0, false, -1},
      {"", 0, false, -1},
      {"4", 10, true, 4},
      {"0", 10, true, 0},
      {"5", 10, true, -1},
      {"-1", 10, true, -1},
      {"99999999999999999999", 100, false, INT_MAX},
      {"-99999999999999999999", 100, false, INT_MIN},
      {"4294967297", 100, false, INT_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, getValueFromResource(c.text, c.maxLength, -1, c.isPowerLevel))
        << (c.text ? c.text : "(null)") << " max " << c.maxLength << " power " << c.isPowerLevel;
  }
  EXPECT_EQ(7, getValueFromResource(nullptr, 10, 7, true));
}

TEST(TavixUtilsCurveId, ConvertsIdTexts) {
  const int g = 'g' << 16;
  struct Case {
    const char* id;
    int expected;
  } const cases[] = {
      {"G12", g | 12},
      {"g12", g | 12},
      {"G", 0},
      {"", 0},
      {nullptr, 0},
      {"Gx", g},
      {"G-1", -1},
      {"12", ('1' << 16) | 2},
      {"G65537", g | 65537},
      {"G99999999999", g | INT_MAX},
      {"G-99999999999", INT_MIN | g},
      {"\xC7"
       "5",
       (0xC7 << 16) | 5},
      {"\xFF"
       "0",
       0xFF << 16},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, translateCurveIdToInt(c.id)) << (c.id ? c.id : "(null)");
}

TEST(TavixUtilsFiles, CheckFileExistsWithErrGivesTheOpenError) {
  WriteFile("/data/utils/readable", "x", 0644);
  WriteFile("/data/utils/locked", "x", 0000);
  struct Case {
    const char* path;
    int expected;
  } const cases[] = {
      {"/data/utils/readable", 0},
      {"/data/utils/missing", ENOENT},
      {"/data/utils/locked", EACCES},
      {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, checkFileExistsWithErr(c.path)) << c.path;
    EXPECT_EQ(c.expected == 0, checkFileExists(c.path)) << c.path;
  }
}

TEST(TavixUtilsProcess, CurrPackageNameIsTheFirstArgument) {
  TAVIX_RUN_AS_PROCESS("com.example.app");
  char* name = getCurrPackageName();
  ASSERT_NE(nullptr, name);
  EXPECT_STREQ("com.example.app", name);
  // The buffer holds the whole command line: the later arguments follow the first NUL.
  EXPECT_NE('\0', name[strlen(name) + 1]);
  EXPECT_EQ('\0', name[1024]);
  free(name);
}

TEST(TavixUtilsUser, AndroidUserIdIsUidDividedBy100000) {
  EXPECT_EQ(static_cast<int>(getuid() / 100000), getAndroidUserID());
  if (getuid() == 10123) {
    EXPECT_EQ(0, getAndroidUserID());
  }
}

TEST(TavixUtilsUser, AndroidUserTenFromUid1010123) {
  if (getuid() != 1010123) GTEST_SKIP() << "needs uid 1010123";
  EXPECT_EQ(10, getAndroidUserID());
}

TEST(TavixUtilsMisc, MaxAndKeyAndLogLevel) {
  EXPECT_EQ(-1, max(-1, -5));
  EXPECT_EQ(-1, max(-5, -1));
  EXPECT_EQ(3, max(3, 3));
  EXPECT_EQ(INT_MAX, max(INT_MIN, INT_MAX));

  char key[18];
  memset(key, 'x', sizeof(key));
  initTavixKey(key);
  EXPECT_EQ(std::string(kDocumentKey, 16), std::string(key));
  EXPECT_EQ('x', key[17]);

  EXPECT_EQ(-17, g_logLevelFromFile);
  setLogLevelFromUI(3);
  EXPECT_EQ(3, g_logLevelFromFile);
}

TEST(TavixUtilsInternal, FormatBoundedLeavesNoCutText) {
  char buffer[8];
  ASSERT_TRUE(formatBounded(buffer, sizeof(buffer), "%s/%d", "ab", 1234));
  EXPECT_STREQ("ab/1234", buffer);
  EXPECT_FALSE(formatBounded(buffer, sizeof(buffer), "%s/%d", "ab", 12345));
  for (char c : buffer) ASSERT_EQ('\0', c);
  EXPECT_FALSE(formatBounded(buffer, 0, "x"));
}

TEST(TavixUtilsInternal, JoinBoundedLeavesNoCutText) {
  struct JoinCase {
    std::initializer_list<const char*> parts;
    bool fits;
    const char* expected;
  };
  const JoinCase cases[] = {
      {{"ab", "/", "1234"}, true, "ab/1234"},   // 7 characters and the terminator: exactly fits
      {{"ab", "/", "12345"}, false, ""},        // one too many
      {{"abcdefgh"}, false, ""},                // a single part too long
      {{"", nullptr, "x"}, true, "x"},          // empty and null parts add nothing
      {{}, true, ""},
  };
  for (const JoinCase& c : cases) {
    char buffer[8];
    memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(c.fits, joinBounded(buffer, sizeof(buffer), c.parts)) << c.expected;
    EXPECT_STREQ(c.expected, buffer);
    if (!c.fits) {
      for (char ch : buffer) ASSERT_EQ('\0', ch);
    }
  }
  char one[1] = {'z'};
  EXPECT_TRUE(joinBounded(one, sizeof(one), {""}));
  EXPECT_EQ('\0', one[0]);
  EXPECT_FALSE(joinBounded(one, 0, {""}));
  EXPECT_FALSE(joinBounded(nullptr, 8, {"a"}));
}

TEST(TavixUtilsInternal, CopyBoundedCutsAndZeroFills) {
  const NameCase cases[] = {{"abc", "abc"}, {"abcdefgh", "abcdefg"}, {"abcdefg", "abcdefg"}, {nullptr, ""}, {"", ""}};
  for (const NameCase& c : cases) {
    char area[10];
    memset(area, 'x', sizeof(area));
    copyBounded(area, 8, c.input);
    EXPECT_STREQ(c.expected, area);
    for (size_t i = strlen(c.expected); i < 8; ++i) ASSERT_EQ('\0', area[i]);
    EXPECT_EQ('x', area[8]);
  }
}

TEST(TavixUtilsInternal, SingleQuoteAndMonotonicClock) {
  EXPECT_TRUE(containsSingleQuote("a'b"));
  EXPECT_TRUE(containsSingleQuote("'"));
  EXPECT_FALSE(containsSingleQuote("a\"b"));
  EXPECT_FALSE(containsSingleQuote(""));
  EXPECT_FALSE(containsSingleQuote(nullptr));

  const long long first = getMonotonicTimeInNanoSec();
  usleep(2000);
  const long long second = getMonotonicTimeInNanoSec();
  EXPECT_GT(first, 0);
  EXPECT_GE(second - first, 2000000LL);
}

TEST(TavixUtilsFiles, FileChecksNeverBlockOnAFifo) {
  MakeDirs("/data/utils");
  ASSERT_EQ(0, mkfifo("/data/utils/fifo", 0644));
  alarm(20);  // a blocking open would never return
  EXPECT_EQ(0, checkFileExistsWithErr("/data/utils/fifo"));
  EXPECT_TRUE(checkFileExists("/data/utils/fifo"));
  off_t size = -1;
  EXPECT_EQ(-1, openRegularFile("/data/utils/fifo", O_RDONLY, &size));
  alarm(0);
  EXPECT_EQ(-1, openRegularFile("/data/utils", O_RDONLY, &size));
  EXPECT_EQ(-1, openRegularFile(nullptr, O_RDONLY, &size));
  EXPECT_EQ(-1, size);
  WriteFile("/data/utils/plain", "xyz");
  TavixUniqueFd plain(openRegularFile("/data/utils/plain", O_RDONLY, &size));
  EXPECT_GE(plain.get(), 0);
  EXPECT_EQ(3, size);
  // The status of the file that opened, untouched when none did.
  struct stat status = {};
  status.st_size = -1;
  EXPECT_EQ(-1, openRegularFile("/data/utils", O_RDONLY, &status));
  EXPECT_EQ(-1, status.st_size);
  TavixUniqueFd withStatus(openRegularFile("/data/utils/plain", O_RDONLY, &status));
  struct stat opened;
  ASSERT_GE(withStatus.get(), 0);
  ASSERT_EQ(0, fstat(withStatus.get(), &opened));
  EXPECT_EQ(3, status.st_size);
  EXPECT_EQ(opened.st_ino, status.st_ino);
}

// Every target is built with 64-bit file offsets, and with a 64-bit time_t where the C library
// offers one: without them a 32-bit build's readdir and stat fail with EOVERFLOW on file systems
// with 64-bit inode numbers or directory offsets.
TEST(TavixUtilsFiles, FileOffsetsAndTimeAre64Bits) {
  EXPECT_EQ(8u, sizeof(off_t));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  EXPECT_EQ(8u, sizeof(time_t));
#endif
}
