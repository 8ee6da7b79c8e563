// Long runs of the Java interface's state and approval queries in one process, while the
// Java-side properties files, the documents' time stamps and the cache files change under them:
// the answers stay right, and neither memory nor descriptors grow.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TavixJavaInterface.h"
#include "TestSupport.h"

using namespace tavix_test;

#if defined(__SANITIZE_ADDRESS__)
#define LONG_RUN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LONG_RUN_UNDER_ASAN 1
#endif
#endif

namespace {

const char kTables[] = "/data/tables";
const char kInternalFile[] = "/data/user/0/com.tavix.power/files/internal_global.properties";
const char kMainDocument[] = "/system/etc/tavix/NimbuslaneConfig.xml";
const char kCustomerDocument[] = "/system/etc/tavix/NimbuslaneCustomerConfig.xml";
const char kCustomerText[] =
    "<client><state>3</state><apps><app name='com.customer.app'/></apps>"
    "<apps_regex><app name='^com\\.regex\\.'/></apps_regex></client>";

constexpr int kQueries = 100000;
constexpr int kWarmUp = 10000;
constexpr int kPhaseLength = 250;          // Java-side files rewritten
constexpr int kCacheDeleteEvery = 700;     // one package's cache file removed
constexpr int kDocumentTouchEvery = 1100;  // a document's status-change time moved
constexpr long kRssSlackKiB = 1024;

// The battery-level handler's state for the capacity 50 under the thresholds 60, 40 and 20.
constexpr int kHandlerState = 2;

struct Package {
  const char* name;
  bool approved;
};

const Package kPackages[] = {
    {"com.customer.app", true}, {"com.main.app", true},     {"com.regex.app", true}, {"com.customer.app:remote", true},
    {"com.other.app", false},   {"com.blocked.app", false}, {"zygote", false},
};
constexpr int kPackageCount = sizeof(kPackages) / sizeof(kPackages[0]);

// What the Java side has written during one phase: the global file (null: none) and whether the
// control panel's internal file is present.
struct Phase {
  const char* global;
  bool internal;
};

const Phase kPhases[] = {
    {"MODE=0\nSTATE=4\n", false},
    {"MODE=1\nBATTERY_LEVEL_TRIGGERS=60,40,20\n", false},
    {"MODE=2\nSTATE=3\n", false},
    {nullptr, false},
    {"MODE=0\nSTATE=3\nLOG_LEVEL=2\n", false},
    {"MODE=0\nSTATE=4\n", true},
    {"MODE=1\n", false},
    {nullptr, false},
    {"MODE=0\n", false},
    {"STATE=2\n", false},
    {"MODE=0\nSTATE=2\n", true},
};
constexpr int kPhaseCount = sizeof(kPhases) / sizeof(kPhases[0]);

// The documented effect of one state query on mode and power state.
void ApplyStateQuery(const Phase& phase, int& mode, int& state) {
  if (phase.internal) return;
  if (phase.global != nullptr) {
    const std::string text = phase.global;
    const std::string::size_type modeAt = text.find("MODE=");
    const std::string::size_type stateAt = text.find("STATE=");
    mode = modeAt == std::string::npos ? -1 : std::atoi(text.c_str() + modeAt + 5);
    if (mode == 0) state = stateAt == std::string::npos ? -1 : std::atoi(text.c_str() + stateAt + 6);
  }
  if (mode == 1) state = kHandlerState;
}

void WriteInstallation() {
  WriteFile("/system/etc/tavix/NimbuslaneCommonConfig.xml",
            "<Nimbuslane_common><user_table_path>/data/tables</user_table_path>"
            "<priority_black_list>com.blocked.app</priority_black_list></Nimbuslane_common>");
  WriteFile(kMainDocument, "<tavix><svn_version>12</svn_version><customer><customer_key>" + std::string(kCustomerKey) +
                               "</customer_key></customer><state>2</state>"
                               "<apps><app name='com.main.app'/></apps></tavix>");
  WriteFile(kCustomerDocument, kCustomerText);
  WriteFile("/system/etc/tavix/NimbuslaneAutomaticMode.xml",
            "<TavixPowerLevels><BatteryLevelThreshold><normal_save>60</normal_save><high_save>40</high_save>"
            "<ultra_save>20</ultra_save></BatteryLevelThreshold></TavixPowerLevels>");
  WriteFile("/sys/class/power_supply/battery/capacity", "50\n");
  MakeDirs(kTables);
  // One user-table curve, decrypted again at every state query.
  std::string curve;
  for (int i = 0; i < 256; ++i) curve += std::to_string(i) + "\n";
  curve += "ref1:10\nref2:20\npflag:1\n";
  WriteEncryptedFile(std::string(kTables) + "/user_g5.ovic", curve, kDocumentKey);
  for (const Package& p : kPackages) {
    if (std::string(p.name) != "zygote") MakeDirs(std::string("/data/user/0/") + p.name);
  }
}

void WritePhase(const Phase& phase, int number) {
  if (phase.global != nullptr) {
    WriteFile(std::string(kTables) + "/global.properties", phase.global);
  } else {
    RemoveFile(std::string(kTables) + "/global.properties");
  }
  if (phase.internal) {
    WriteFile(kInternalFile, "ON=1\nLOG_LEVEL=1\nTOUCH_ENABLED=0\n");
  } else {
    RemoveFile(kInternalFile);
  }
  WriteFile(std::string(kTables) + "/master.properties", number % 3 == 0 ? "ENABLED=0\n" : "ENABLED=1\n");
  WriteFile(std::string(kTables) + "/com.longrun.app.properties",
            "ENABLED=" + std::to_string(number % 2) +
                "\nHM_NORMAL_HIGH_ULTRA=1,2,3\nTOUCH_ENABLE_NORMAL_HIGH_ULTRA=1,0,1\n"
                "OVIC_GP_NORMAL_HIGH_ULTRA=c_g1,c_g2,c_g3\n");
}

void MoveDocumentTimeStamp(int number) {
  if (number % 2 == 0) {
    ASSERT_EQ(0, chmod(kMainDocument, (number / 2) % 2 == 0 ? 0664 : 0644));
  } else {
    WriteFile(kCustomerDocument, kCustomerText);
  }
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

TEST(LongRun, StateAndApprovalQueriesStayRightWithoutGrowth) {
  TAVIX_RUN_AS_PROCESS("com.longrun.app");
  WriteInstallation();
  const int descriptorsBefore = OpenDescriptors();
  const auto start = std::chrono::steady_clock::now();

  int mode = 0;
  int state = 3;
  int phaseNumber = -1;
  long residentAfterWarmUp = 0;
  int mismatches = 0;
  std::vector<std::string> firstMismatches;
  auto mismatch = [&](int call, const std::string& what) {
    if (++mismatches <= 10) firstMismatches.push_back("call " + std::to_string(call) + ": " + what);
  };

  for (int call = 0; call < kQueries; ++call) {
    if (call % kPhaseLength == 0) {
      ++phaseNumber;
      WritePhase(kPhases[phaseNumber % kPhaseCount], phaseNumber);
      char triggers[TAVIX_RESULT_SIZE] = {};
      tavixGetBatteryLevelTriggersFromXml(triggers);
      if (std::string(triggers) != "normal-60 high-40 ultra-20") mismatch(call, std::string("triggers ") + triggers);
    }
    if (call > 0 && call % kCacheDeleteEvery == 0) {
      RemoveFile(std::string("/data/user/0/") + kPackages[(call / kCacheDeleteEvery) % kPackageCount].name +
                 "/configurationCache.txt");
    }
    if (call > 0 && call % kDocumentTouchEvery == 0) MoveDocumentTimeStamp(call / kDocumentTouchEvery);
    if (call == kWarmUp) residentAfterWarmUp = ResidentKiB();

    if (call % 2 == 0) {
      ApplyStateQuery(kPhases[phaseNumber % kPhaseCount], mode, state);
      const int answer = tavixGetState();
      if (answer != state) {
        mismatch(call, "state " + std::to_string(answer) + ", expected " + std::to_string(state) + " in phase " +
                           std::to_string(phaseNumber % kPhaseCount));
      }
    } else {
      const Package& p = kPackages[(call / 2) % kPackageCount];
      const bool answer = tavixIsNimbuslaneApproved(p.name);
      if (answer != p.approved) mismatch(call, std::string("approval of ") + p.name + " " + (answer ? "1" : "0"));
    }
  }

  const long residentAtEnd = ResidentKiB();
  const int descriptorsAfter = OpenDescriptors();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("queries", kQueries);
  RecordProperty("wall_ms", static_cast<int>(elapsed));
  RecordProperty("rss_after_warm_up_kib", static_cast<int>(residentAfterWarmUp));
  RecordProperty("rss_at_end_kib", static_cast<int>(residentAtEnd));

  EXPECT_EQ(0, mismatches) << ::testing::PrintToString(firstMismatches);
  // The cache files left behind hold the stored answers.
  for (const Package& p : kPackages) {
    const std::string cache = ReadFile(std::string("/data/user/0/") + p.name + "/configurationCache.txt");
    if (cache.empty()) continue;
    EXPECT_NE(std::string::npos, cache.find(p.approved ? "is_blacklist==0\n" : "is_blacklist==1\n")) << p.name;
  }
  // One descriptor more: the control panel's internal file stays open for the life of the
  // process once it was read, however often it was replaced.
  EXPECT_EQ(descriptorsBefore + 1, descriptorsAfter);
#ifndef LONG_RUN_UNDER_ASAN
  // Under AddressSanitizer freed memory is held in quarantine, so the resident size grows by
  // design; LeakSanitizer checks for leaks there instead.
  ASSERT_GT(residentAfterWarmUp, 0);
  EXPECT_LE(residentAtEnd - residentAfterWarmUp, kRssSlackKiB)
      << "after warm-up " << residentAfterWarmUp << " KiB, at the end " << residentAtEnd << " KiB";
#endif
}
