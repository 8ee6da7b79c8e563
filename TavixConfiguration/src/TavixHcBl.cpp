#include "TavixHcBl.h"

#include <string.h>

namespace {

// System processes, matched by whole name. "ndroid.systemui" is the name as some process
// listings cut it.
const char* const apps[] = {
    "/system/bin/surfaceflinger",
    "/system/bin/bootanimation",
    "zygote",
    "zygote64",
    "system_server",
    "ndroid.systemui",
    "com.android.systemui",
    "com.google.android.googlequicksearchbox",
};

// Benchmark and test packages, matched by whole name.
const char* const benchmarkApps[] = {
    "se.nena.nenamark2",
    "com.threed.jpct.benchxl",
    "com.primatelabs.geekbench3",
    "com.quicinc.vellamo",
    "com.passmark.pt_mobile",
    "com.futuremark.dmandroid.application",
    "com.mobilexprt",
    "cn.menue.phonepermance.international",
    "com.performance.test",
    "com.roofgame.madagascar3d",
    "com.electronmagic",
    "com.Bfield.CpuIdentifier",
    "com.drawelements.deqp",
    "android.tests.devicesetup",
    "android.view",
    "android.webkit",
    "android.tests",
    "android.aadb",
    "android.acceleration",
    "android.accessibility",
    "android.accessibilityservice",
    "android.accounts",
    "android.admin",
    "android.adminhostside",
    "android.animation",
    "android.appwidget",
    "android.assist",
    "android.bionic",
    "android.bluetooth",
    "android.calendarcommon",
    "android.camera",
    "android.content",
    "android.core",
    "android.database",
    "android.display",
    "android.dpi",
    "android.dreams",
    "android.drm",
    "android.effect",
    "android.gesture",
    "android.graphics",
    "android.graphics2",
    "android.hardware",
    "android.host",
    "android.jdwp",
    "android.jni",
    "android.JobScheduler",
    "android.keystore",
    "android.leanbackjank",
    "android.libcorelegacy22",
    "android.location",
    "android.location2",
    "android.media",
    "android.mediastress",
    "android.midi",
    "android.nativemedia.sl",
    "android.nativemedia.xa",
    "android.nativeopengl",
    "android.ndef",
    "android.net",
    "android.netlegacy22",
    "android.opengl",
    "android.openglperf",
    "android.os",
    "android.permission",
    "android.permission2",
    "android.preference",
    "android.preference2",
    "android.print",
    "android.provider",
    "android.renderscript",
    "android.renderscriptlegacy",
    "android.rscpp",
    "android.sax",
    "android.security",
    "android.signature",
    "android.speech",
    "android.telecom",
    "android.telecom2",
    "android.telephony",
    "android.tests.appsecurity",
    "android.text",
    "android.textureview",
    "android.theme",
    "android.transition",
    "android.tv",
    "android.uiautomation",
    "android.uirendering",
    "android.usb",
    "android.usescleartexttraffic-false",
    "android.usescleartexttraffic-true",
    "android.usescleartexttraffic-unspecified",
    "android.util",
    "android.voiceinteraction",
    "android.voicesettings",
    "android.widget",
};

// Benchmark vendors' package prefixes, matched anywhere in the name. None may be empty: an
// empty entry would be found in every name.
const char* const benchmarkAppsPrefix[] = {
    "com.aurorasoftworks.quadrant",
    "com.antutu",
    "com.smartbench",
    "com.rightware",
    "com.primatelabs",
    "com.drawelements",
    "zzz.android",
    "core.tests",
};

static_assert(sizeof(apps) / sizeof(apps[0]) == 8, "system process table");
static_assert(sizeof(benchmarkApps) / sizeof(benchmarkApps[0]) == 96, "benchmark package table");
static_assert(sizeof(benchmarkAppsPrefix) / sizeof(benchmarkAppsPrefix[0]) == 8, "package prefix table");

}  // namespace

bool TavixHcBl::isInBlackList(const char* appName) {
  if (appName == nullptr) return true;
  for (const char* entry : apps) {
    if (strcmp(appName, entry) == 0) return true;
  }
  for (const char* entry : benchmarkApps) {
    if (strcmp(appName, entry) == 0) return true;
  }
  for (const char* entry : benchmarkAppsPrefix) {
    if (strstr(appName, entry) != nullptr) return true;
  }
  return false;
}
