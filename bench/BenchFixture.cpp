#include "BenchFixture.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "TavixBuildSettings.h"
#include "TavixUtils.h"

namespace tavix_bench {

const unsigned char kIv[16] = {0x6b, 0x0e, 0x48, 0xd2, 0xc7, 0xa1, 0xf5, 0x39,
                               0x04, 0xe6, 0xb8, 0xd1, 0xa3, 0xc2, 0xf7, 0xe5};

namespace {

const char kCommonText[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Nimbuslane_common>
  <default_log_level>2</default_log_level>
  <max_brightness>255</max_brightness>
  <gamma_coef_a>1</gamma_coef_a>
  <gamma_coef_b>22000</gamma_coef_b>
  <gamma_coef_c>0</gamma_coef_c>
  <multi_window_layer>SurfaceView</multi_window_layer>
  <GuiPackageName>com.tavix.power</GuiPackageName>
  <dpi>480</dpi>
  <user_table_path>/data/tables</user_table_path>
  <soc>sm8250</soc>
  <splash_screen_layers>Splash Screen</splash_screen_layers>
  <ambient_light_thresholds>
    <average>5</average>
    <hysteresis>2</hysteresis>
    <samplingFrequency>1</samplingFrequency>
    <outdoor_low_threshold>5000</outdoor_low_threshold>
    <outdoor_high_threshold>20000</outdoor_high_threshold>
  </ambient_light_thresholds>
  <lut_frames_between_update>2</lut_frames_between_update>
  <lut_rgb_change_in_update>4</lut_rgb_change_in_update>
  <backlightAnimationOn>1</backlightAnimationOn>
  <backlightAnimationStepSize>8</backlightAnimationStepSize>
  <brightness_floor>10</brightness_floor>
  <max_brightness_reduction>128</max_brightness_reduction>
  <MeasurementConfiguration>
    <BatteryLevel>
      <file>/sys/class/power_supply/battery/capacity</file>
      <ratio>1</ratio>
      <average>1</average>
      <hysteresis>0</hysteresis>
      <samplingFrequency>1</samplingFrequency>
    </BatteryLevel>
    <BatteryTemp>
      <file>/sys/class/power_supply/battery/temp</file>
      <ratio>0.1</ratio>
      <average>1</average>
      <hysteresis>1</hysteresis>
      <samplingFrequency>1</samplingFrequency>
    </BatteryTemp>
    <CpuTemp>
      <file>/sys/class/power_supply/cpu/temp</file>
      <ratio>1</ratio>
      <average>10</average>
      <hysteresis>2</hysteresis>
      <samplingFrequency>1</samplingFrequency>
    </CpuTemp>
  </MeasurementConfiguration>
  <priority_black_list>com.example.blocked com.vendor.launcher</priority_black_list>
  <prefix_bl>com.adware</prefix_bl>
  <regex_bl>
    <app_regex name="^org\.test\."/>
  </regex_bl>
</Nimbuslane_common>
)";

const char kMainText[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<tavix>
  <svn_version>4711</svn_version>
  <state>0</state>
  <OvicLutMethod>igc</OvicLutMethod>
  <customer>
    <customer_name>Example Devices</customer_name>
    <customer_key>ExampleCustKey16</customer_key>
  </customer>
  <default>
    <power_states>
      <normal_save>
        <ovic_param_gp>curve_g1</ovic_param_gp>
        <ovic_param_fs>curve_g1</ovic_param_fs>
      </normal_save>
      <high_save>
        <ovic_param_gp>curve_g2</ovic_param_gp>
        <ovic_param_fs>curve_g1</ovic_param_fs>
      </high_save>
      <ultra_save>
        <ovic_param_gp>curve_g2</ovic_param_gp>
        <ovic_param_fs>curve_g2</ovic_param_fs>
      </ultra_save>
    </power_states>
  </default>
  <apps>
    <app name="com.example.reader">
      <power_states>
        <high_save>
          <ovic_param_gp>curve_g1</ovic_param_gp>
        </high_save>
      </power_states>
    </app>
  </apps>
</tavix>
)";

const char kCustomerText[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<client>
  <state>2</state>
  <ovic_factor>3</ovic_factor>
  <default>
    <power_states>
      <normal_save>
        <ovic_param_gp>curve_g2</ovic_param_gp>
      </normal_save>
    </power_states>
  </default>
  <apps>
    <app name="com.example.viewer">
      <power_states>
        <ultra_save>
          <ovic_param_fs>curve_g1</ovic_param_fs>
        </ultra_save>
      </power_states>
    </app>
  </apps>
  <apps_regex>
    <app name="^com\.example\.games\."/>
  </apps_regex>
</client>
)";

const char kAutomaticText[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<TavixPowerLevels>
  <BatteryLevelThreshold>
    <normal_save>30</normal_save>
    <high_save>20</high_save>
    <ultra_save>10</ultra_save>
  </BatteryLevelThreshold>
  <BatteryTempThreshold>
    <normal_save>40</normal_save>
    <high_save>45</high_save>
    <ultra_save>50</ultra_save>
  </BatteryTempThreshold>
  <CpuTempThreshold>
    <normal_save>60</normal_save>
    <high_save>70</high_save>
    <ultra_save>80</ultra_save>
  </CpuTempThreshold>
</TavixPowerLevels>
)";

const char kGlobalText[] = "MODE=1\nSTATE=2\nLOG_LEVEL=2\nBATTERY_LEVEL_TRIGGERS=40,30,20\n";
const char kMasterText[] = "ENABLED=1\n";
const char kApplicationText[] =
    "ENABLED=1\n"
    "HM_NORMAL_HIGH_ULTRA=1,2,3\n"
    "TOUCH_ENABLE_NORMAL_HIGH_ULTRA=0,1,1\n"
    "TOUCH_HM_PARAM_NORMAL_HIGH_ULTRA=1,2,3\n"
    "ICE_NORMAL_HIGH_ULTRA=0,1,2\n"
    "OVIC_GP_NORMAL_HIGH_ULTRA=curve_g1,curve_g2,curve_g2\n"
    "OVIC_FS_NORMAL_HIGH_ULTRA=curve_g1,curve_g1,curve_g2\n";

// A curve of 256 rising values and its keyed lines, every line ended by a line feed.
std::string curveText(int offset) {
  std::ostringstream text;
  for (int i = 0; i < 256; ++i) text << (i * 7 / 8 + offset) << '\n';
  text << "ref1:128\nref2:230\npa:0.9\npb:0.0\npflag:0\n";
  return text.str();
}

bool makeDirs(const std::string& path, std::string* error) {
  std::string partial;
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += "/" + part;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "mkdir " + partial + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

bool writeFile(const std::string& path, const std::string& content, std::string* error) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash), error)) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "open " + path + ": " + strerror(errno);
    return false;
  }
  const ssize_t written = write(fd, content.data(), content.size());
  close(fd);
  if (written != static_cast<ssize_t>(content.size())) {
    *error = "write " + path + " failed";
    return false;
  }
  return true;
}

}  // namespace

bool insideSandbox(std::string* reason) {
  if (getuid() == 0) {
    *reason = "runs as root: start it through tests/sandbox/tavix-sandbox, which gives private device directories";
    return false;
  }
  if (access("/system/etc/tavix", W_OK) != 0 || access("/data", W_OK) != 0 ||
      access("/sys/class/power_supply", W_OK) != 0) {
    *reason = "the device directories are not writable: start it through tests/sandbox/tavix-sandbox";
    return false;
  }
  return true;
}

bool encryptText(const std::string& plain, const char* key, std::string* cipher) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  unsigned char keyBytes[16] = {};
  memcpy(keyBytes, key, strnlen(key, sizeof(keyBytes)));
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBytes, kIv) != 1) return false;
  cipher->assign(plain.size() + 32, '\0');
  int length = 0;
  int total = 0;
  auto* out = reinterpret_cast<unsigned char*>(&(*cipher)[0]);
  if (EVP_EncryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    return false;
  }
  total = length;
  if (EVP_EncryptFinal_ex(ctx.get(), out + total, &length) != 1) return false;
  total += length;
  cipher->resize(static_cast<size_t>(total));
  return true;
}

std::string ownApplicationFile() {
  char* name = getCurrPackageName();
  char queryForm[256] = {};
  const bool named = name != nullptr && updateAppNameForQuery(name, queryForm);
  free(name);
  if (!named) return std::string();
  return std::string(kUserTableDir) + "/" + queryForm + ".properties";
}

bool installFixture(std::string* error) {
  struct Entry {
    const char* path;
    const char* text;
  };
  const Entry entries[] = {
      {kCommonDoc, kCommonText},
      {kMainDoc, kMainText},
      {kCustomerDoc, kCustomerText},
      {kAutomaticDoc, kAutomaticText},
      {kGlobalFile, kGlobalText},
      {kMasterFile, kMasterText},
      {kApplicationFile, kApplicationText},
      {kCapacityFile, "57\n"},
      {kBatteryTempFile, "310\n"},
      {kCpuTempFile, "45\n"},
  };
  for (const Entry& entry : entries) {
    if (!writeFile(entry.path, entry.text, error)) return false;
  }
  for (int i = 0; i < kSchemaCount; ++i) {
    if (!writeFile(std::string(kSchemaDir) + "/" + kSchemas[i].name, kSchemas[i].text, error)) return false;
  }
  const std::pair<const char*, int> curves[] = {{"/data/tables/curve_g1.ovic", 0}, {"/data/tables/curve_g2.ovic", 16}};
  for (const auto& curve : curves) {
    std::string cipher;
    if (!encryptText(curveText(curve.second), TAVIX_DOCUMENT_KEY, &cipher)) {
      *error = "cannot encrypt a curve file";
      return false;
    }
    if (!writeFile(curve.first, cipher, error)) return false;
  }
  // The state query reads the properties file of the process's own name: write it for that
  // name too when the process runs under another one.
  const std::string ownFile = ownApplicationFile();
  if (!ownFile.empty() && ownFile != kApplicationFile && !writeFile(ownFile, kApplicationText, error)) return false;
  // The application's data directory, where its cache file is written; no internal file.
  if (!makeDirs("/data/user/0/com.example.viewer", error)) return false;
  unlink(kInternalFile);
  unlink(kCacheFile);
  return true;
}

}  // namespace tavix_bench
