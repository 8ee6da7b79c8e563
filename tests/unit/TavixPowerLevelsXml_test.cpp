// Automatic-mode document: construction outcomes, measurement settings, thresholds, the state as
// the most severe of the three measurements, the snapshot and the schema validation.
#include "TavixPowerLevelsXml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "TavixCommonXml.h"
#include "TavixXmlImplementation.h"
#include "TestSupport.h"

using namespace tavix_test;

// Turns private fields of a TavixPowerLevelsXml into short texts that one comparison can check. It
// keeps a reference and copies nothing, so the object must outlive the peer, and each call shows
// the fields as they are at that moment.
class TavixPowerLevelsXmlTestPeer {
 public:
  explicit TavixPowerLevelsXmlTestPeer(const TavixPowerLevelsXml& x) : x(x) {}
  int commonStatus() const { return x.m_isCommonXmlInstalled; }
  std::string fileName() const { return x.m_tavixConfigFileName; }
  // Not the opposite of hasNoHandler: if only some of the three handlers exist, both answer false.
  // A partly built object therefore fails whichever of the two a test expects.
  bool hasHandlers() const { return x.m_batteryTemp && x.m_batteryLevel && x.m_cpuTemp; }
  bool hasNoHandler() const { return !x.m_batteryTemp && !x.m_batteryLevel && !x.m_cpuTemp; }
  std::string batteryLevelSettings() const {
    return Settings(x.m_battery_level_file, x.m_battery_level_ratio, x.m_battery_level_average,
                    x.m_battery_level_hysteresis, x.m_battery_level_samplingFrequency);
  }
  std::string batteryTempSettings() const {
    return Settings(x.m_battery_temp_file, x.m_battery_temp_ratio, x.m_battery_temp_average,
                    x.m_battery_temp_hysteresis, x.m_battery_temp_samplingFrequency);
  }
  std::string cpuTempSettings() const {
    return Settings(x.m_cpu_temp_file, x.m_cpu_temp_ratio, x.m_cpu_temp_average, x.m_cpu_temp_hysteresis,
                    x.m_cpu_temp_samplingFrequency);
  }
  // Three groups in the order battery level, battery temperature, CPU temperature, each with
  // normal, high and ultra save. A threshold that was not set shows as -1.
  std::string thresholds() const {
    return std::to_string(x.m_battery_level_normal_save_threshold) + " " +
           std::to_string(x.m_battery_level_high_save_threshold) + " " +
           std::to_string(x.m_battery_level_ultra_save_threshold) + " | " +
           std::to_string(x.m_battery_temp_normal_save_threshold) + " " +
           std::to_string(x.m_battery_temp_high_save_threshold) + " " +
           std::to_string(x.m_battery_temp_ultra_save_threshold) + " | " +
           std::to_string(x.m_cpu_temp_normal_save_threshold) + " " + std::to_string(x.m_cpu_temp_high_save_threshold) +
           " " + std::to_string(x.m_cpu_temp_ultra_save_threshold);
  }
  // Battery percentage, battery temperature and CPU temperature of the last snapshot, in this
  // order. Reading it takes no new sample.
  std::string snapshot() const {
    return std::to_string(x.m_currBatteryInfo.m_batteryPercentage) + " " +
           std::to_string(x.m_currBatteryInfo.m_batteryTemp) + " " + std::to_string(x.m_currBatteryInfo.m_cpuTemp);
  }
  std::string errorText() const { return x.m_errStr; }
  // Stays 0 until the first state query takes a snapshot.
  long long snapshotTime() const { return x.m_timePrev; }

 private:
  // Order of the text: file, ratio, average, hysteresis, sampling frequency. The file pointer must
  // not be null, since it becomes a std::string.
  static std::string Settings(const char* file, float ratio, int average, int hysteresis, int frequency) {
    char number[32];
    // %g gives six significant digits without trailing zeros, so the float 0.1 prints as 0.1 and 1
    // as 1. std::to_string would give 0.100000 and 1.000000.
    snprintf(number, sizeof(number), "%g", ratio);
    return std::string(file) + " " + number + " " + std::to_string(average) + " " + std::to_string(hysteresis) + " " +
           std::to_string(frequency);
  }
  const TavixPowerLevelsXml& x;
};
using Peer = TavixPowerLevelsXmlTestPeer;

namespace {

constexpr char kAutoXml[] = "/system/etc/tavix/NimbuslaneAutomaticMode.xml";
constexpr char kAutoXenc[] = "/system/etc/tavix/NimbuslaneAutomaticMode.xenc";
constexpr char kCommonXml[] = "/system/etc/tavix/NimbuslaneCommonConfig.xml";
constexpr char kCommonXenc[] = "/system/etc/tavix/NimbuslaneCommonConfig.xenc";
constexpr char kCapacity[] = "/sys/class/power_supply/battery/capacity";

// The settings in force without a usable common document, in the format of the peer's Settings.
// The two temperatures have the file name INVALID, so by default only the battery level has a file
// to read.
constexpr char kBuiltInBatteryLevel[] = "/sys/class/power_supply/battery/capacity 1 1 0 10";
constexpr char kBuiltInBatteryTemp[] = "INVALID 0.1 1 0 10";
constexpr char kBuiltInCpuTemp[] = "INVALID 1 10 2 1";

// The three texts go in unchecked, so callers can pass empty, overlong or non-numeric values as
// well.
std::string Thresholds(const std::string& name, const std::string& n, const std::string& h, const std::string& u) {
  return "<" + name + "><normal_save>" + n + "</normal_save><high_save>" + h + "</high_save><ultra_save>" + u +
         "</ultra_save></" + name + ">";
}

// Battery thresholds fall with severity, 30, 20, 10, while temperature thresholds rise, for
// example 70, 80, 90 for the CPU.
const std::string kAutoDocument = "<TavixPowerLevels>" + Thresholds("BatteryLevelThreshold", "30", "20", "10") +
                                  Thresholds("BatteryTempThreshold", "40", "45", "50") +
                                  Thresholds("CpuTempThreshold", "70", "80", "90") + "</TavixPowerLevels>";

std::string Section(const std::string& name, const std::string& body) {
  return "<" + name + ">" + body + "</" + name + ">";
}

std::string CommonDocument(const std::string& measurements) {
  return "<Nimbuslane_common><MeasurementConfiguration>" + measurements +
         "</MeasurementConfiguration></Nimbuslane_common>";
}

// Names temperature files in /tmp with the built-in ratios, averages and hysteresis.
const std::string kCommonWithTemperatures =
    CommonDocument(Section("BatteryTemp", "<file>/tmp/bt</file>") + Section("CpuTemp", "<file>/tmp/ct</file>"));

// Accepts any children below the root TavixPowerLevels and checks only the root's name. The
// rejecting schema below declares a different root, so the same document fails against it.
const char kSchema[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"TavixPowerLevels\">"
    "<xs:complexType><xs:sequence><xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>";
const char kRejectingSchema[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"Other\"/></xs:schema>";

}  // namespace

TEST(TavixPowerLevelsXml, NothingInstalled) {
  // With a loaded document 5 percent would be ultra save. STATE_OFF below therefore shows that the
  // level has no effect while there are no handlers.
  WriteFile(kCapacity, "5");
  TavixPowerLevelsXml levels(nullptr);
  Peer peer(levels);
  EXPECT_EQ(0, levels.getIsXmlInstalled());
  EXPECT_EQ(0, peer.commonStatus());
  // With neither file present the name left in the object is that of the encrypted document, the
  // second choice after the plain one.
  EXPECT_EQ(kAutoXenc, peer.fileName());
  EXPECT_EQ(nullptr, levels.getTavixXmlReader());
  EXPECT_TRUE(peer.hasNoHandler());
  EXPECT_EQ("-1 -1 -1 | -1 -1 -1 | -1 -1 -1", peer.thresholds());
  EXPECT_EQ(kBuiltInBatteryLevel, peer.batteryLevelSettings());
  EXPECT_EQ(kBuiltInBatteryTemp, peer.batteryTempSettings());
  EXPECT_EQ(kBuiltInCpuTemp, peer.cpuTempSettings());
  EXPECT_EQ(STATE_OFF, levels.getTavixState());
  EXPECT_EQ("-1 -1 -1", peer.snapshot());
  EXPECT_EQ("", peer.errorText());
}

TEST(TavixPowerLevelsXml, PlainDocumentWithBuiltInSettings) {
  WriteFile(kAutoXml, kAutoDocument);
  // This content could not be decrypted to a document. The plain file is present, so the encrypted
  // one must not matter.
  WriteFile(kAutoXenc, "not used");
  // 15 is below the high threshold 20 and above the ultra threshold 10, which gives high save. The
  // line feed after the number must not disturb the reading.
  WriteFile(kCapacity, "15\n");
  TavixPowerLevelsXml levels("INVALID");
  Peer peer(levels);
  EXPECT_EQ(1, levels.getIsXmlInstalled());
  EXPECT_EQ(kAutoXml, peer.fileName());
  ASSERT_NE(nullptr, levels.getTavixXmlReader());
  EXPECT_TRUE(peer.hasHandlers());
  EXPECT_EQ("30 20 10 | 40 45 50 | 70 80 90", peer.thresholds());
  EXPECT_EQ(30, levels.getBatteryLevelNormalSaveThreshold());
  EXPECT_EQ(20, levels.getBatteryLevelHighSaveThreshold());
  EXPECT_EQ(10, levels.getBatteryLevelUltraSaveThreshold());
  // No sample yet: the snapshot holds the initial values.
  EXPECT_EQ("111 -100 -100", peer.snapshot());
  // Both temperatures are not measured: the battery level decides.
  EXPECT_EQ(STATE_HIGH_SAVE, levels.getTavixState());
  EXPECT_EQ("15 -100 -100", peer.snapshot());
}

TEST(TavixPowerLevelsXml, EncryptedDocumentOpensWithTheCustomerKey) {
  WriteEncryptedFile(kAutoXenc, kAutoDocument, kCustomerKey);
  // 25 lies between the thresholds 30 and 20, hence normal save.
  WriteFile(kCapacity, "25");
  TavixPowerLevelsXml levels(kCustomerKey);
  EXPECT_EQ(1, levels.getIsXmlInstalled());
  EXPECT_EQ(kAutoXenc, Peer(levels).fileName());
  EXPECT_EQ("30 20 10 | 40 45 50 | 70 80 90", Peer(levels).thresholds());
  EXPECT_EQ(STATE_NORMAL_SAVE, levels.getTavixState());
}

TEST(TavixPowerLevelsXml, DocumentThatDoesNotOpen) {
  struct Case {
    const char* name;
    const char* key;
    int expected;
    // Separates the two failures. With -2 the file could be read but gave no document, and the
    // reader stays, reporting not OK. With -1 the file could not be read and there is no reader at
    // all.
    bool readerKept;
  } cases[] = {
      {"encrypted, no key", nullptr, -2, true},
      {"encrypted, INVALID key", "INVALID", -2, true},
      {"encrypted, wrong key", "WrongWrongWrong1", -2, true},
      {"plain, malformed", kCustomerKey, -2, true},
      {"plain, not readable", kCustomerKey, -1, false},
      {"encrypted, not readable", kCustomerKey, -1, false},
  };
  // A level that would mean ultra save if any of these documents had loaded.
  WriteFile(kCapacity, "5");
  for (const Case& c : cases) {
    // The cases share one file system. A plain file left over from an earlier case would win over
    // the encrypted file of the next one.
    RemoveFile(kAutoXml);
    RemoveFile(kAutoXenc);
    const std::string name = c.name;
    if (name == "plain, malformed") {
      WriteFile(kAutoXml, "<TavixPowerLevels>");
    } else if (name == "plain, not readable") {
      // Mode 0000 makes the file present but unreadable. This works only for a process that file
      // permissions apply to; root would read the file all the same.
      WriteFile(kAutoXml, kAutoDocument, 0000);
      WriteEncryptedFile(kAutoXenc, kAutoDocument, kCustomerKey);  // not chosen: the plain file exists
    } else {
      WriteEncryptedFile(kAutoXenc, kAutoDocument, kCustomerKey, name == "encrypted, not readable" ? 0000 : 0644);
    }
    // The constructor selects and opens the document, so each case needs an object of its own,
    // made after its files are in place.
    TavixPowerLevelsXml levels(c.key);
    Peer peer(levels);
    EXPECT_EQ(c.expected, levels.getIsXmlInstalled()) << c.name;
    EXPECT_EQ(c.readerKept, levels.getTavixXmlReader() != nullptr) << c.name;
    // The reader is null for the -1 cases, so isOK can be asked only for the others.
    if (levels.getTavixXmlReader() != nullptr) {
      EXPECT_FALSE(levels.getTavixXmlReader()->isOK()) << c.name;
    }
    EXPECT_TRUE(peer.hasNoHandler()) << c.name;
    EXPECT_EQ("-1 -1 -1 | -1 -1 -1 | -1 -1 -1", peer.thresholds()) << c.name;
    EXPECT_EQ(STATE_OFF, levels.getTavixState()) << c.name;
    if (name == "plain, not readable") {
      // The unreadable plain file stays the chosen one: the readable encrypted file beside it is
      // no fallback.
      EXPECT_EQ(kAutoXml, peer.fileName());
    }
  }
}

TEST(TavixPowerLevelsXml, UnreadableCommonDocumentKeepsBuiltInSettings) {
  // Plain common document unreadable: built-in settings, the automatic-mode document opens.
  WriteFile(kCommonXml, kCommonWithTemperatures, 0000);
  WriteFile(kAutoXml, kAutoDocument);
  TavixPowerLevelsXml levels(nullptr);
  // An unreadable common document (-1) lets construction go on to the automatic-mode document. A
  // malformed one (-2) stops it, as PlainCommonDocumentNotLoadable shows.
  EXPECT_EQ(-1, Peer(levels).commonStatus());
  EXPECT_EQ(1, levels.getIsXmlInstalled());
  EXPECT_EQ(kBuiltInBatteryTemp, Peer(levels).batteryTempSettings());
}

TEST(TavixPowerLevelsXml, OnlyEncryptedCommonDocumentKeepsBuiltInSettings) {
  // The word "tavix" in a comment lets the decrypted document be parsed.
  WriteEncryptedFile(kCommonXenc, "<!-- tavix -->" + kCommonWithTemperatures, kDocumentKey);
  WriteFile(kAutoXml, kAutoDocument);
  TavixPowerLevelsXml levels(nullptr);
  // Proves that the encrypted common document itself did load, so the built-in settings below are
  // not the result of a failed decryption.
  ASSERT_TRUE(TavixCommonXml::getInstance()->isCommonXmlOk());
  // Only a plain common document counts here. The loaded encrypted one leaves the status at 0, and
  // its temperature files are not taken over.
  EXPECT_EQ(0, Peer(levels).commonStatus());
  EXPECT_EQ(1, levels.getIsXmlInstalled());
  EXPECT_EQ(kBuiltInBatteryTemp, Peer(levels).batteryTempSettings());
  EXPECT_EQ(kBuiltInCpuTemp, Peer(levels).cpuTempSettings());
}

TEST(TavixPowerLevelsXml, PlainCommonDocumentNotLoadable) {
  // The root element is never closed, so the file is readable but does not parse.
  WriteFile(kCommonXml, "<Nimbuslane_common>");
  WriteFile(kAutoXml, kAutoDocument);
  WriteFile(kCapacity, "5");
  TavixPowerLevelsXml levels(nullptr);
  Peer peer(levels);
  EXPECT_EQ(-2, peer.commonStatus());
  // 0 although a good automatic-mode document is installed: after the -2 of the common document it
  // is not opened, so there is no reader and no threshold either.
  EXPECT_EQ(0, levels.getIsXmlInstalled());
  EXPECT_EQ(nullptr, levels.getTavixXmlReader());
  EXPECT_TRUE(peer.hasNoHandler());
  EXPECT_EQ("-1 -1 -1 | -1 -1 -1 | -1 -1 -1", peer.thresholds());
  EXPECT_EQ(STATE_OFF, levels.getTavixState());
}

TEST(TavixPowerLevelsXml, MeasurementSettingsAcceptanceRules) {
  // Each section mixes values that are taken with values that are refused, so a refused value must
  // not stop the rest of its section. The BatteryStatus section belongs to none of the three
  // measurements and must not disturb them.
  WriteFile(kCommonXml,
            CommonDocument(
                // 0 keeps the ratio, average and period; a hysteresis of 0 is taken.
                Section("BatteryLevel",
                        "<file>/tmp/cap</file><ratio>0</ratio><average>0</average><hysteresis>0</hysteresis>"
                        "<samplingFrequency>0</samplingFrequency>") +
                // An empty file keeps the built-in one; a negative count is taken.
                Section("BatteryTemp",
                        "<file></file><ratio>0.5</ratio><average>-3</average><hysteresis>3</hysteresis>"
                        "<samplingFrequency>2</samplingFrequency>") +
                // -1 keeps; 8 characters keep; 7 characters are taken; white space counts.
                Section("CpuTemp",
                        "<file>/tmp/cpu</file><ratio>-1</ratio><average>12345678</average><hysteresis>-1</hysteresis>"
                        "<samplingFrequency> 123456</samplingFrequency>") +
                Section("BatteryStatus", "<file>/tmp/status</file>")));
  WriteFile(kAutoXml, kAutoDocument);
  TavixPowerLevelsXml levels(nullptr);
  Peer peer(levels);
  EXPECT_EQ(1, peer.commonStatus());
  // File replaced; ratio 1, average 1 and frequency 10 survive the zeros. The hysteresis of 0
  // equals the built-in value, so this line alone cannot tell taken from kept.
  EXPECT_EQ("/tmp/cap 1 1 0 10", peer.batteryLevelSettings());
  // INVALID stays because the file element is empty. The average of -3 replaces the built-in 1:
  // zero is refused, but negative counts other than -1 are not.
  EXPECT_EQ("INVALID 0.5 -3 3 2", peer.batteryTempSettings());
  // The average text 12345678 has 8 characters, so the built-in 10 stays. The frequency text is a
  // space and six digits, 7 characters in all, and is taken as 123456.
  EXPECT_EQ("/tmp/cpu 1 10 2 123456", peer.cpuTempSettings());
  EXPECT_TRUE(peer.hasHandlers());
  EXPECT_EQ(1, levels.getIsXmlInstalled());
}

TEST(TavixPowerLevelsXml, MissingSectionsKeepBuiltInSettings) {
  // One section with one element: just the average may change, from 1 to 4. File, ratio,
  // hysteresis and frequency of the same measurement stay built in, as do both temperatures.
  WriteFile(kCommonXml, CommonDocument(Section("BatteryLevel", "<average>4</average>")));
  TavixPowerLevelsXml levels(nullptr);
  Peer peer(levels);
  EXPECT_EQ(1, peer.commonStatus());
  EXPECT_EQ("/sys/class/power_supply/battery/capacity 1 4 0 10", peer.batteryLevelSettings());
  EXPECT_EQ(kBuiltInBatteryTemp, peer.batteryTempSettings());
  EXPECT_EQ(kBuiltInCpuTemp, peer.cpuTempSettings());
  // The settings above come from the common document alone. They are read even when no
  // automatic-mode document is installed.
  EXPECT_EQ(0, levels.getIsXmlInstalled());
}

TEST(TavixPowerLevelsXml, ThresholdTexts) {
  // Covers the length limit of 7 characters, counted with white space and sign, and texts that are
  // no numbers.
  WriteFile(kAutoXml, "<TavixPowerLevels>" + Thresholds("BatteryLevelThreshold", "1234567", "12345678", "") +
                          Thresholds("BatteryTempThreshold", " 12345", "  123456", "-123456") +
                          "<CpuTempThreshold><normal_save>x</normal_save></CpuTempThreshold></TavixPowerLevels>");
  TavixPowerLevelsXml levels(nullptr);
  // 1234567 and -123456 have 7 characters and are taken; 12345678 and the two spaces with six
  // digits have 8 and leave -1. An empty text and x both give 0, while a missing element leaves
  // -1. So 0 can come from an unusable text, and -1 from an absent one.
  EXPECT_EQ("1234567 -1 0 | 12345 -1 -123456 | 0 -1 -1", Peer(levels).thresholds());
}

TEST(TavixPowerLevelsXml, CpuTemperatureWithoutThresholds) {
  // Thresholds of -1 with the built-in band of 2: any value above 1 is ultra save.
  WriteFile(kCommonXml, CommonDocument(Section("CpuTemp", "<file>/tmp/ct</file>")));
  // The document has no CpuTempThreshold, so the three CPU thresholds stay at -1 although the CPU
  // handler exists and has a file.
  WriteFile(kAutoXml,
            "<TavixPowerLevels>" + Thresholds("BatteryLevelThreshold", "30", "20", "10") + "</TavixPowerLevels>");
  // 80 is above all battery thresholds, so the battery level contributes STATE_OFF and the CPU
  // temperature alone decides.
  WriteFile(kCapacity, "80");
  struct Case {
    const char* cpu;
    int expected;
  } cases[] = {{"2", STATE_ULTRA_SAVE}, {"1", STATE_OFF}, {"-100", STATE_OFF}};
  for (const Case& c : cases) {
    WriteFile("/tmp/ct", c.cpu);
    // Constructed after the file is written, and anew for each value: CPU samples are averaged, so
    // a shared object would mix the cases.
    TavixPowerLevelsXml levels(nullptr);
    EXPECT_EQ(c.expected, levels.getTavixState()) << c.cpu;
  }
}

TEST(TavixPowerLevelsXml, StateIsTheMostSevereOfTheThree) {
  WriteFile(kCommonXml, kCommonWithTemperatures);
  WriteFile(kAutoXml, kAutoDocument);
  // The battery temperature is scaled by 0.1: 460 is 46 degrees, past the high threshold 45. The
  // CPU value must pass its threshold by more than the band: 83 exceeds 80 + 2 and is high save,
  // but 92 does not exceed 90 + 2 and stays high save, while 95 is ultra save. In the case 50,
  // 410, 83 the battery temperature gives normal save and the CPU high save, so high save wins.
  struct Case {
    const char* capacity;
    const char* batteryTemp;  // tenths of a degree
    const char* cpuTemp;      // band 2
    int expected;
  } cases[] = {
      {"50", "300", "50", STATE_OFF},        {"25", "300", "50", STATE_NORMAL_SAVE},
      {"50", "460", "50", STATE_HIGH_SAVE},  {"25", "460", "95", STATE_ULTRA_SAVE},
      {"5", "300", "50", STATE_ULTRA_SAVE},  {"50", "410", "83", STATE_HIGH_SAVE},
      {"15", "510", "50", STATE_ULTRA_SAVE}, {"50", "300", "92", STATE_HIGH_SAVE},
  };
  for (const Case& c : cases) {
    WriteFile(kCapacity, c.capacity);
    WriteFile("/tmp/bt", c.batteryTemp);
    WriteFile("/tmp/ct", c.cpuTemp);
    // A new object starts without earlier samples. Otherwise the average and the hysteresis would
    // carry one case into the next.
    TavixPowerLevelsXml levels(nullptr);
    EXPECT_EQ(c.expected, levels.getTavixState()) << c.capacity << " " << c.batteryTemp << " " << c.cpuTemp;
  }
}

TEST(TavixPowerLevelsXml, SetBatteryThresholds) {
  // Before any handler exists only the fields change.
  TavixPowerLevelsXml none(nullptr);
  // There is no document at this point, so no handler can receive the values. The call must still
  // store them.
  none.setBatteryThresholds(60, 40, 20);
  EXPECT_EQ("60 40 20 | -1 -1 -1 | -1 -1 -1", Peer(none).thresholds());
  EXPECT_EQ(STATE_OFF, none.getTavixState());

  WriteFile(kAutoXml, kAutoDocument);
  // 50 is above the document's 30 but below the 60 set later. The same charge therefore shows
  // which thresholds the handler uses.
  WriteFile(kCapacity, "50");
  TavixPowerLevelsXml unchanged(nullptr);
  // Exactly the values the document already gave, so neither thresholds nor state may change.
  unchanged.setBatteryThresholds(30, 20, 10);
  EXPECT_EQ("30 20 10 | 40 45 50 | 70 80 90", Peer(unchanged).thresholds());
  EXPECT_EQ(STATE_OFF, unchanged.getTavixState());

  // The handler takes them for its next sample (its first one here).
  TavixPowerLevelsXml levels(nullptr);
  levels.setBatteryThresholds(60, 40, 20);
  EXPECT_EQ(60, levels.getBatteryLevelNormalSaveThreshold());
  EXPECT_EQ(40, levels.getBatteryLevelHighSaveThreshold());
  EXPECT_EQ(20, levels.getBatteryLevelUltraSaveThreshold());
  EXPECT_EQ("60 40 20 | 40 45 50 | 70 80 90", Peer(levels).thresholds());
  // 50 is below 60 and above 40. With the document's thresholds the same level gave STATE_OFF, so
  // the handler has the new ones.
  EXPECT_EQ(STATE_NORMAL_SAVE, levels.getTavixState());
  // Extreme triggers from the Java side.
  levels.setBatteryThresholds(INT_MIN, INT_MIN, INT_MIN);
  EXPECT_EQ(INT_MIN, levels.getBatteryLevelUltraSaveThreshold());
}

TEST(TavixPowerLevelsXml, SnapshotAtMostOncePerSecond) {
  WriteFile(kCommonXml, kCommonWithTemperatures);
  WriteFile(kAutoXml, kAutoDocument);
  WriteFile(kCapacity, "50");
  WriteFile("/tmp/bt", "300");
  WriteFile("/tmp/ct", "60");
  TavixPowerLevelsXml levels(nullptr);
  Peer peer(levels);
  // Construction takes no sample: the time is 0 and the snapshot still holds the initial values,
  // which lie outside the usual range of a measurement.
  EXPECT_EQ(0, peer.snapshotTime());
  EXPECT_EQ("111 -100 -100", peer.snapshot());

  EXPECT_EQ(STATE_OFF, levels.getTavixState());
  // Kept to tell a renewed snapshot from the old one by its time.
  const long long first = peer.snapshotTime();
  EXPECT_NE(0, first);
  // The snapshot holds the scaled battery temperature: 300 times 0.1 is 30.
  EXPECT_EQ("50 30 60", peer.snapshot());

  // The CPU temperature is sampled once a second; the snapshot follows at most as often.
  WriteFile("/tmp/ct", "95");
  EXPECT_EQ(STATE_OFF, levels.getTavixState());
  // An unchanged time means this query left the snapshot alone, and the state is still that of the
  // 60 degrees.
  EXPECT_EQ(first, peer.snapshotTime());
  // Slightly more than the one-second period, so that both the CPU sampling and the snapshot are
  // due again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  // The CPU temperature averages its samples: (60 + 95) / 2 = 77 is normal save.
  EXPECT_EQ(STATE_NORMAL_SAVE, levels.getTavixState());
  EXPECT_LT(first, peer.snapshotTime());
  // The snapshot shows the last single reading, 95, and not the average of 77 that decided the
  // state. Compared with the thresholds, 95 alone would have been ultra save.
  EXPECT_EQ("50 30 95", peer.snapshot());
}

TEST(TavixPowerLevelsXml, SnapshotCollectsTheErrorTexts) {
  // 205 characters in total, enough to overflow the error text of a single measurement.
  const std::string longName = "/tmp/" + std::string(200, 'c');
  WriteFile(kCommonXml, CommonDocument(Section("BatteryTemp", "<file>/tmp/bt</file>") +
                                       Section("CpuTemp", "<file>" + longName + "</file>")));
  WriteFile(kAutoXml, kAutoDocument);
  TavixPowerLevelsXml levels(nullptr);
  Peer peer(levels);
  // Construction opens no measurement file, so the missing files cause an error text only once the
  // state is asked for.
  EXPECT_EQ("", peer.errorText());
  // None of the three files exists. Measurements that fail count as STATE_OFF and do not raise the
  // state.
  EXPECT_EQ(STATE_OFF, levels.getTavixState());
  // A single error text holds at most 127 characters. "ERROR in reading " takes 17 of them, which
  // leaves 110 of the 205 characters of the name.
  const std::string cut = ("ERROR in reading " + longName).substr(0, 127);
  // The order is battery temperature, CPU temperature, battery level, each with its own prefix and
  // a closing semicolon. The cut text keeps its semicolon, so the limit applies to each text and
  // not to the joined one.
  EXPECT_EQ("btErrStrERROR in reading /tmp/bt;ctErrStr" + cut +
                ";bpErrStrERROR in reading /sys/class/power_supply/battery/capacity;",
            peer.errorText());
}

TEST(TavixPowerLevelsXml, Validation) {
  const std::string dir = "/tmp/schemas";
  WriteFile(kAutoXml, kAutoDocument);
  TavixPowerLevelsXml levels(nullptr);
  // The document itself is loaded and well formed. A missing schema must neither pass as valid nor
  // spoil the document, since the validation further down still succeeds.
  EXPECT_FALSE(levels.validateAutomaticModeXml(dir.c_str()));  // no schema
  EXPECT_FALSE(levels.validateAutomaticModeXml(nullptr));

  // Only the encrypted schema, decrypted with the built-in key; a trailing '/' is accepted.
  WriteEncryptedFile(dir + "/schemaAutomaticMode.xsde", kSchema, kDocumentKey);
  EXPECT_TRUE(levels.validateAutomaticModeXml((dir + "/").c_str()));
  // An unreadable plain schema falls back to the encrypted one.
  WriteFile(dir + "/schemaAutomaticMode.xsd", kRejectingSchema, 0000);
  // The plain schema would reject the document, so success shows that the encrypted one was used.
  EXPECT_TRUE(levels.validateAutomaticModeXml(dir.c_str()));
  // A readable plain schema is preferred.
  chmod((dir + "/schemaAutomaticMode.xsd").c_str(), 0644);
  // The rejecting schema is now readable and wins over the accepting encrypted one. This failure
  // also marks the loaded document as failed, which the next steps rely on.
  EXPECT_FALSE(levels.validateAutomaticModeXml(dir.c_str()));
  // The failed document stays failed, but keeps its handlers and thresholds.
  WriteFile(dir + "/schemaAutomaticMode.xsd", kSchema);
  // The schema would now accept the document. The answer is still false, because a failed
  // validation cannot be repeated on the same object.
  EXPECT_FALSE(levels.validateAutomaticModeXml(dir.c_str()));
  EXPECT_FALSE(levels.getTavixXmlReader()->isOK());
  // The value 1 records the outcome of construction and does not follow the reader's later state.
  // To know whether the document is still usable, isOK has to be asked.
  EXPECT_EQ(1, levels.getIsXmlInstalled());
  EXPECT_EQ(30, levels.getBatteryLevelNormalSaveThreshold());
  EXPECT_TRUE(Peer(levels).hasHandlers());
}

TEST(TavixPowerLevelsXml, ValidationWithoutALoadedDocument) {
  const std::string dir = "/tmp/schemas";
  // A good schema is present, so both failures below come from the document alone.
  WriteFile(dir + "/schemaAutomaticMode.xsd", kSchema);
  TavixPowerLevelsXml absent(nullptr);
  // No automatic-mode file exists at this point, so there is no reader that could validate.
  EXPECT_FALSE(absent.validateAutomaticModeXml(dir.c_str()));
  // The tag is cut off, which gives the -2 outcome: a reader exists, but its document did not
  // load.
  WriteFile(kAutoXml, "<TavixPowerLevels");
  TavixPowerLevelsXml broken(nullptr);
  EXPECT_EQ(-2, broken.getIsXmlInstalled());
  EXPECT_FALSE(broken.validateAutomaticModeXml(dir.c_str()));
}

TEST(TavixPowerLevelsXml, ValidationWithALongDirectoryName) {
  WriteFile(kAutoXml, kAutoDocument);
  TavixPowerLevelsXml levels(nullptr);
  // 231 characters: the plain schema path has 255 characters, the encrypted one would need 256.
  const std::string dir = "/tmp/" + std::string(100, 'a') + "/" + std::string(125, 'b');
  // The path limit is tested to the exact character. "/schemaAutomaticMode.xsd" adds 24 to the
  // 231, which makes 255, and the encrypted name adds 25.
  ASSERT_EQ(231u, dir.size());
  WriteEncryptedFile(dir + "/schemaAutomaticMode.xsde", kSchema, kDocumentKey);
  // The encrypted schema exists and would accept the document, but its path does not fit, so it
  // cannot serve as the fallback.
  EXPECT_FALSE(levels.validateAutomaticModeXml(dir.c_str()));
  WriteFile(dir + "/schemaAutomaticMode.xsd", kSchema);
  EXPECT_TRUE(levels.validateAutomaticModeXml(dir.c_str()));
  // 231 plus 31 is 262 characters, so even the plain schema's path is too long. The schema does
  // exist there, so false comes from the length.
  const std::string longer = dir + "/" + std::string(30, 'c');
  WriteFile(longer + "/schemaAutomaticMode.xsd", kSchema);
  EXPECT_FALSE(levels.validateAutomaticModeXml(longer.c_str()));
}
