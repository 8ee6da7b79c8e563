// The installation that the benchmarks run against, written at the fixed device locations of
// the sandbox: the four configuration documents (plain), the Java-side properties files of the
// user table directory (no internal file), two encrypted curve files, three value files and the
// application's data directory for its cache file.
#pragma once

#include <string>

namespace tavix_bench {

// The process name under which the benchmarks run: the application whose properties file and
// cache file the paths read.
constexpr char kAppName[] = "com.example.viewer";

constexpr char kCommonDoc[] = "/system/etc/tavix/NimbuslaneCommonConfig.xml";
constexpr char kMainDoc[] = "/system/etc/tavix/NimbuslaneConfig.xml";
constexpr char kCustomerDoc[] = "/system/etc/tavix/NimbuslaneCustomerConfig.xml";
constexpr char kAutomaticDoc[] = "/system/etc/tavix/NimbuslaneAutomaticMode.xml";
constexpr char kSchemaDir[] = "/system/etc/tavix/schemas";

constexpr char kUserTableDir[] = "/data/tables";
constexpr char kInternalFile[] = "/data/user/0/com.tavix.power/files/internal_global.properties";
constexpr char kGlobalFile[] = "/data/tables/global.properties";
constexpr char kMasterFile[] = "/data/tables/master.properties";
constexpr char kApplicationFile[] = "/data/tables/com.example.viewer.properties";
constexpr char kCacheFile[] = "/data/user/0/com.example.viewer/configurationCache.txt";

constexpr char kCapacityFile[] = "/sys/class/power_supply/battery/capacity";
constexpr char kBatteryTempFile[] = "/sys/class/power_supply/battery/temp";
constexpr char kCpuTempFile[] = "/sys/class/power_supply/cpu/temp";
// Sampling period of the three measurements in the common document, in seconds.
constexpr int kSamplingPeriodSeconds = 1;

// The schemas of the example installation, built into the binary.
struct BenchSchema {
  const char* name;
  const char* text;
};
extern const BenchSchema kSchemas[];
extern const int kSchemaCount;

// The fixed initialisation vector of every encrypted file.
extern const unsigned char kIv[16];

// False (with a reason) when this process does not run inside the test sandbox: the fixture is
// written at the device locations, which only the sandbox makes private.
bool insideSandbox(std::string* reason);

// The properties file of the process's own name, which the state query reads; empty when the
// name has no query form.
std::string ownApplicationFile();

// Writes the whole installation; false with a reason on the first failure.
bool installFixture(std::string* error);

// AES-128-CBC with PKCS#7 padding under the first 16 bytes of `key` and kIv.
bool encryptText(const std::string& plain, const char* key, std::string* cipher);

}  // namespace tavix_bench
