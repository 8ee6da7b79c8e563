// Built-in black list: whole-name tables and the substring prefix table.
#include "TavixHcBl.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  bool listed;
};

}  // namespace

TEST(TavixHcBl, AnswersNames) {
  const Case cases[] = {
      {"", false},
      {"com.example.app", false},
      // System processes, whole name.
      {"zygote", true},
      {"zygote64", true},
      {"zygote32", false},
      {"/system/bin/surfaceflinger", true},
      {"surfaceflinger", false},
      {"/system/bin/bootanimation", true},
      {"system_server", true},
      {"com.android.systemui", true},
      {"ndroid.systemui", true},
      {"android.systemui", false},
      {"com.android.systemui:screenshot", false},
      {"com.google.android.googlequicksearchbox", true},
      // Benchmark packages, whole name, case-sensitive.
      {"se.nena.nenamark2", true},
      {"com.Bfield.CpuIdentifier", true},
      {"com.bfield.cpuidentifier", false},
      {"android.view", true},
      {"android.view.cts", false},
      {"android.tests.appsecurity", true},
      {"android.tests.other", false},
      {"android.usescleartexttraffic-unspecified", true},
      {"android.widget", true},
      {"android.widget:remote", false},
      // Prefixes, anywhere in the name.
      {"com.antutu.benchmark", true},
      {"org.zzz.android.demo", true},
      {"my.core.tests.runner", true},
      {"core.tests", true},
      {"com.aurorasoftworks.quadrant.ui.standard", true},
      {"com.primatelabs.geekbench6", true},
      {"com.drawelements.deqp:remote", true},
      {"com.Antutu.benchmark", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.listed, TavixHcBl::isInBlackList(c.name)) << c.name;
}

TEST(TavixHcBl, NullNameIsListed) { EXPECT_TRUE(TavixHcBl::isInBlackList(nullptr)); }
