// What the native methods answer, below the JNI conversion: constants, file permissions, and the
// answers of concurrent callers.
#include "TavixJavaInterface.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace tavix_test;

namespace {

// The buffer starts zeroed, so a call that writes nothing reads back as an empty text. That is the
// answer expected for the missing path.
std::string Permission(const char* path) {
  char text[TAVIX_RESULT_SIZE] = {};
  tavixGetFilePermission(path, text);
  return text;
}

// Every answer of one round of calls, as text.
std::string OneRound() {
  // Joins the answers into one string, so that two rounds can be compared with a single test.
  // Every field ends up at a fixed place, separated by semicolons, and any differing answer
  // changes the whole text.
  std::string answers;
  char text[TAVIX_RESULT_SIZE];
  // One call per statement: the order of the calls matters.
  answers += std::to_string(tavixGetHMVersion()) + ";";
  answers += std::to_string(tavixIsLib32OR64()) + ";";
  answers += std::to_string(tavixGetXmlsVersion()) + ";";
  answers += std::to_string(tavixGetState()) + ";";
  for (const char* app : {"com.main.app", "com.customer.app", "com.other.app", "com.blocked.app"}) {
    // Two characters per application, compatible first and approved second, without a separator
    // between applications.
    answers += std::to_string(tavixIsNimbuslaneCompatible(app));
    answers += std::to_string(tavixIsNimbuslaneApproved(app));
  }
  // Cleared before each text call, because a call that leaves the buffer alone would otherwise
  // repeat the answer of the previous one.
  std::fill(text, text + sizeof(text), 0);
  tavixGetBatteryLevelTriggersFromXml(text);
  answers += std::string(";") + text;
  std::fill(text, text + sizeof(text), 0);
  tavixGetUserTablePath(text);
  answers += std::string(";") + text;
  std::fill(text, text + sizeof(text), 0);
  tavixGetFilePermission("/data/tables", text);
  answers += std::string(";") + text + ";" + std::to_string(tavixValidateXmls("/tmp/no-schemas"));
  return answers;
}

}  // namespace

TEST(TavixJavaInterface, Constants) {
  EXPECT_EQ(38565, tavixGetHMVersion());
  // The bit width follows the pointer size of the build: 8-byte pointers give 64, 4-byte pointers
  // give 32.
  EXPECT_EQ(static_cast<int>(sizeof(void*) * 8), tavixIsLib32OR64());
}

TEST(TavixJavaInterface, FilePermissionText) {
  MakeDirs("/tmp/dir");
  ASSERT_EQ(0, chmod("/tmp/dir", 0755));
  WriteFile("/tmp/file", "x", 0640);
  // The link must report the directory behind it, so its text begins with 'd' and not with 'l'.
  ASSERT_EQ(0, symlink("/tmp/dir", "/tmp/link"));
  // The setuid bit does not show: mode 04755 must read as plain rwxr-xr-x, without an 's'. A
  // device such as /dev/null likewise gets '-' as its type.
  WriteFile("/tmp/setuid", "x", 04755);
  WriteFile("/tmp/t\xC3\xA9\xF0\x9F\x98\x80", "x", 0600);
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/tmp/dir", "drwxr-xr-x"},  {"/tmp/file", "-rw-r-----"},   {"/tmp/link", "drwxr-xr-x"},
      {"/dev/null", "-rw-rw-rw-"}, {"/tmp/setuid", "-rwxr-xr-x"}, {"/tmp/missing", ""},
      {"/tmp/t\xC3\xA9\xF0\x9F\x98\x80", "-rw-------"},  // the name's UTF-8 bytes, as they are
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Permission(c.path)) << c.path;
}

TEST(TavixJavaInterface, UserTablePathWithoutCommonDocument) {
  char text[TAVIX_RESULT_SIZE] = {};
  tavixGetUserTablePath(text);
  EXPECT_STREQ("INVALID", text);
}

TEST(TavixJavaInterface, StateAndTriggersWithoutAutomaticModeDocument) {
  EXPECT_EQ(0, tavixGetState());
  char text[TAVIX_RESULT_SIZE] = {};
  tavixGetBatteryLevelTriggersFromXml(text);
  EXPECT_STREQ("", text);
  EXPECT_EQ(0, tavixGetXmlsVersion());
}

TEST(TavixJavaInterface, ApprovalAsksBothQuestions) {
  WriteSmallInstallation(12);
  EXPECT_TRUE(tavixIsNimbuslaneApproved("com.customer.app"));
  EXPECT_TRUE(tavixIsNimbuslaneApproved("com.main.app"));
  EXPECT_FALSE(tavixIsNimbuslaneApproved("com.other.app"));
  EXPECT_FALSE(tavixIsNimbuslaneApproved("zygote"));
  // Asking for approval also leaves the cache file in the application's data directory.
  EXPECT_TRUE(FileExists("/data/user/0/com.customer.app/configurationCache.txt"));
}

TEST(TavixJavaInterface, ConcurrentCallersGetTheSingleThreadAnswers) {
  WriteSmallInstallation(12);
  // Taken before any thread starts, so this round sets the reference without competition.
  const std::string expected = OneRound();
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::string answers = OneRound();
        // Each thread writes only its own element of a vector that is never resized, so no lock is
        // needed. The main thread reads the elements after the joins.
        if (answers != expected) mismatches[t] = answers;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", mismatches[t]) << "expected " << expected;
}
