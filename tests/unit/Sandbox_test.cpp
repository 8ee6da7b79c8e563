// The test sandbox itself: private writable device directories, no capabilities.
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"

using namespace tavix_test;

TEST(Sandbox, DeviceDirectoriesAreWritableAndEmpty) {
  for (const char* dir : {"/system/etc/tavix", "/etc/tavix", "/data", "/sys/class/power_supply"}) {
    WriteFile(std::string(dir) + "/probe", "x");
    EXPECT_EQ("x", ReadFile(std::string(dir) + "/probe")) << dir;
  }
}

TEST(Sandbox, PermissionsApply) {
  WriteFile("/data/secret", "x", 0000);
  EXPECT_NE(0, access("/data/secret", R_OK));
}

TEST(Sandbox, RunAsProcessNameChangesTheCommandLine) {
  TAVIX_RUN_AS_PROCESS("com.example.viewer");
  std::string cmdline = ReadFile("/proc/self/cmdline");
  EXPECT_STREQ("com.example.viewer", cmdline.c_str());
}
