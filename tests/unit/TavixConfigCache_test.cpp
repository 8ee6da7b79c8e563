// The built-in profile and the per-application cache file: its format, its stamps and the
// renewals that a stale or missing stamp triggers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TavixConfigXml.h"
#include "TavixXmlImplementation.h"
#include "TestSupport.h"

using namespace tavix_test;

// Checks how a configuration object fills its properties from a built-in profile, a main and a
// customer XML document and a text file kept per application. Tests write these files to fixed
// paths, build a TavixConfigXml, drive it directly or call its cache through TavixConfigXmlPeer,
// then compare property values, open readers and the exact bytes of the file. Expected texts start
// from ProfileLines, are edited with Set and Drop, and are flattened by Join. Stamps are computed
// from the files on disk, so the documents must be written before the expected or stored lines are
// built.
struct TavixConfigXmlPeer {
  static TavixConfigXml::ConfigCache* cache(TavixConfigXml& c) { return c.m_configCache; }
  // Replaces both readers by unopened ones: a renewal shows as an open reader afterwards, and
  // no document query can succeed in between.
  static void makeReadersUnopened(TavixConfigXml& c) {
    // The old reader is deleted here because the next line overwrites the pointer to it. Deleting
    // a null pointer does nothing, so a configuration without a reader works too.
    delete c.m_tavixXmlReader;
    c.m_tavixXmlReader = new TavixXmlImplementation(nullptr, nullptr);
    delete c.m_customerXmlReader;
    c.m_customerXmlReader = new TavixXmlImplementation(nullptr, nullptr);
  }
  // A missing reader counts as not open, so a test that expects no renewal passes for a null
  // pointer as well as for an unopened reader.
  static bool mainReaderOpen(TavixConfigXml& c) { return c.m_tavixXmlReader && c.m_tavixXmlReader->isOK(); }
  static bool customerReaderOpen(TavixConfigXml& c) { return c.m_customerXmlReader && c.m_customerXmlReader->isOK(); }
};

namespace {

using Peer = TavixConfigXmlPeer;

const char kMain[] = "/system/etc/tavix/NimbuslaneConfig.xml";
const char kCustomer[] = "/system/etc/tavix/NimbuslaneCustomerConfig.xml";
// The next two paths are built from this name: the directory ends in it and the cache file lies in
// that directory. A change here must be carried into both, or the tests would look for the file
// where nobody writes it.
const char kApp[] = "com.x.viewer";
const char kAppDir[] = "/data/user/0/com.x.viewer";
const char kCacheFile[] = "/data/user/0/com.x.viewer/configurationCache.txt";

// The two documents have different root elements, so a body is passed without one. It is pasted in
// unescaped, which lets callers hand over raw markup.
void WriteMain(const std::string& body) { WriteFile(kMain, "<tavix>" + body + "</tavix>"); }
void WriteCustomer(const std::string& body) { WriteFile(kCustomer, "<client>" + body + "</client>"); }

// A listing decides the verdict: an application listed in an opened document gets is_blacklist 0,
// and one listed in neither gets 1.
std::string AppListing(const std::string& name) { return "<apps><app name=\"" + name + "\"/></apps>"; }

// Builds a value under the default branch, which is not tied to an application name.
// DefaultCurve("normal_save", "ovic_param_gp", "gpDefault") is what the cache file later shows as
// the line normal_save/ovic_param_gp==gpDefault.
std::string DefaultCurve(const std::string& level, const std::string& key, const std::string& value) {
  return "<default><power_states><" + level + "><" + key + ">" + value + "</" + key + "></" + level +
         "></power_states></default>";
}

// The document's status-change time as the cache file records it.
std::string Stamp(const std::string& path) {
  // The status-change time cannot be set to a chosen value as the modification time can, so
  // expected stamps are read back from the file. A change at 09:07:02 local time on 5 March 2024
  // gives 20240305090702: 14 digits, with fractions of a second lost. A missing file gives an
  // empty string.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  struct tm local;
  localtime_r(&st.st_ctim.tv_sec, &local);
  char text[32] = {};
  strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
  return text;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// The 58 lines that the built-in profile gives, with nothing found in the documents.
Lines ProfileLines(const std::string& isBlacklist, const std::string& tavixTS, const std::string& customerTS) {
  // The order matters, because tests compare the joined text byte for byte. The three parameters
  // are values the profile does not fix: the verdict belongs to the caller and the stamps to the
  // writer. State 0 and the INVALID curve entries stand for lookups that found nothing, and tests
  // whose documents supply them replace those lines with Set.
  return {
      {"mode", "wvs"},
      {"smart_touch/offset", "6"},
      {"smart_touch/velocity_fast", "104"},
      {"smart_touch/velocity_slow", "2"},
      {"touch_holdoff/motion/motion_slow", "3000"},
      {"touch_holdoff/motion/motion_medium", "3000"},
      {"touch_holdoff/motion/motion_fast", "3000"},
      {"touch_velocity_threshold/slow_med", "500"},
      {"touch_velocity_threshold/med_fast", "2500"},
      {"tdelay", "0"},
      {"touch_holdoff/touch_hup", "2000"},
      {"multiprocess", "0"},
      {"touch_hmup", "0"},
      {"ice_default", "0"},
      {"ice_enabled", "0"},
      {"ice_dly_wl", "0"},
      {"ice_main_thread", "0"},
      {"Ovic_delay", "-1"},
      {"normal_save/hm_param", "0"},
      {"normal_save/ice_param", "0"},
      {"normal_save/touch_enable", "0"},
      {"normal_save/touch_hm_param", "0"},
      {"normal_save/ovic_param_gp", "INVALID"},
      {"normal_save/ovic_param_fs", "INVALID"},
      {"high_save/hm_param", "0"},
      {"high_save/ice_param", "0"},
      {"high_save/touch_enable", "0"},
      {"high_save/touch_hm_param", "0"},
      {"high_save/ovic_param_gp", "INVALID"},
      {"high_save/ovic_param_fs", "INVALID"},
      {"ultra_save/hm_param", "0"},
      {"ultra_save/ice_param", "0"},
      {"ultra_save/touch_enable", "0"},
      {"ultra_save/touch_hm_param", "0"},
      {"ultra_save/ovic_param_gp", "INVALID"},
      {"ultra_save/ovic_param_fs", "INVALID"},
      {"svn_version", "38404"},
      {"time_interval", "10"},
      {"customer/customer_name", "Marvex"},
      {"th_finger_motion", "60"},
      {"state", "0"},
      {"auto_mode", "0"},
      {"DRround_threshold", "99"},
      {"video_record_id/video_rec_en", "0"},
      {"video_record_id/hm_record", "0"},
      {"video_record_id/record_identification/start_api", "startPreview"},
      {"video_record_id/record_identification/stop_api", "stopPreview"},
      {"ovic_factor", "-1"},
      {"is_blacklist", isBlacklist},
      {"normal_save/outdoor_low_ovic_param", "DC"},
      {"high_save/outdoor_low_ovic_param", "DC"},
      {"ultra_save/outdoor_low_ovic_param", "DC"},
      {"normal_save/outdoor_high_ovic_param", "DC"},
      {"high_save/outdoor_high_ovic_param", "DC"},
      {"ultra_save/outdoor_high_ovic_param", "DC"},
      {"OvicLutMethod", "igc"},
      {"tavix_ts", tavixTS},
      {"customer_ts", customerTS},
  };
}

// Replaces the value in place, so the order and number of lines stay as they were. An unknown key
// is reported as a failure; otherwise a misspelt key would leave the lines unchanged and the test
// would check nothing.
void Set(Lines& lines, const std::string& key, const std::string& value) {
  for (auto& line : lines) {
    if (line.first == key) {
      line.second = value;
      return;
    }
  }
  ADD_FAILURE() << "no line " << key;
}

void Drop(Lines& lines, const std::string& key) {
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (it->first == key) {
      // Erasing invalidates the iterator, so the function must return before the loop advances it.
      lines.erase(it);
      return;
    }
  }
  ADD_FAILURE() << "no line " << key;
}

// The pair state and 7 becomes the line state==7 with a line feed after it. An empty list gives an
// empty text, which is how the empty-file case is made.
std::string Join(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) text += line.first + "==" + line.second + "\n";
  return text;
}

// Both documents installed (each listing the application), its data directory made.
void InstallDocumentsListingTheApp() {
  // With the application in both documents the verdict is 0 whichever reader is open, so a renewal
  // of just one document can be checked against the same expected text. StoredLines needs these
  // files for its stamps and must be called afterwards.
  WriteMain(AppListing(kApp));
  WriteCustomer(AppListing(kApp));
  MakeDirs(kAppDir);
}

// A fixed past modification time: any rewriting of the file moves it to the present.
const struct timespec kOldTime = {1000000000, 0};

// The time must be set after the file's last preparation, since writing would move it again.
// ASSERT_EQ leaves just this helper when it fails; the calling test carries on and is marked as
// failed.
void SetOldModificationTime(const char* path) {
  const struct timespec times[2] = {kOldTime, kOldTime};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path, times, 0));
}

// The nanoseconds are compared too, so even rewriting the file with identical bytes is noticed,
// which a comparison of contents would miss. A missing file gives false.
bool HasOldModificationTime(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && st.st_mtim.tv_sec == kOldTime.tv_sec && st.st_mtim.tv_nsec == kOldTime.tv_nsec;
}

// The number of times `path` is written during `action`: each opening that modified the file
// (emptied or wrote it) and was closed. Readings, which also open it for writing, do not count.
int CountWritings(const char* path, const std::function<void()>& action) {
  // Non-blocking mode lets the reading loop end once the queue is empty; a blocking read would
  // wait there for an event that never comes.
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "inotify_init1 failed";
    return -1;
  }
  // The watch has to exist before the action, because earlier events are not reported. The file
  // must therefore exist already. The watch follows that file itself, not its name, so a new file
  // renamed over the path would not be counted as a writing.
  if (inotify_add_watch(fd, path, IN_MODIFY | IN_CLOSE_WRITE) < 0) {
    ADD_FAILURE() << "inotify_add_watch failed";
    close(fd);
    return -1;
  }
  action();
  int writings = 0;
  bool modified = false;
  // The buffer is read as inotify_event records, so it needs their alignment.
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof(buffer));
    if (count <= 0) break;
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if (event->mask & IN_MODIFY) modified = true;
      // A close counts only if a modification came since the last counted one. Emptying, writing
      // and closing gives modify events and then one close, counted as 1; opening for writing,
      // reading and closing gives a lone close, counted as 0. Clearing the flag keeps a later
      // read-only use from being counted on the strength of an earlier writing.
      if ((event->mask & IN_CLOSE_WRITE) && modified) {
        ++writings;
        modified = false;
      }
      // Records have variable length: the fixed header is followed by len bytes of name. Stepping
      // by the header alone would go wrong as soon as an event carried a name.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  close(fd);
  return writings;
}

// A complete file whose stamps match both documents, with distinctive stored values.
Lines StoredLines() {
  // The changed values differ from the profile's, so a test can tell where a property came from:
  // mode is stored after reading the file and wvs after a renewal, and the offset is 9 instead of
  // 6. Both documents must exist at this point, or their stamp lines would be empty.
  Lines lines = ProfileLines("0", Stamp(kMain), Stamp(kCustomer));
  Set(lines, "mode", "stored");
  Set(lines, "smart_touch/offset", "9");
  Set(lines, "ice_default", "1");
  Set(lines, "state", "7");
  Set(lines, "normal_save/ovic_param_gp", "gpStored");
  Set(lines, "OvicLutMethod", "lut");
  return lines;
}

// The documents contradict the profile on purpose: they give offset 9, mode xyz and version 5, yet
// 6, wvs and 38404 must come out.
TEST(TavixConfigCache, ProfileFixesValuesWhateverTheDocumentsSay) {
  WriteMain(
      "<auto_mode>1</auto_mode><svn_version>5</svn_version><OvicLutMethod>lut</OvicLutMethod>"
      "<default><smart_touch><offset>9</offset></smart_touch><mode>xyz</mode><ice_enabled>1</ice_enabled>"
      "</default>");
  WriteCustomer("<auto_mode>1</auto_mode><ovic_factor>5</ovic_factor>");
  TavixConfigXml c;
  c.resetConfigProperties();
  // A reset leaves the verdict true, so false is set here to show that applying the profile does
  // not touch it.
  c.m_isBlackList.setValue(false);
  c.getXmlPropertiesFromXML();

  EXPECT_EQ(6, c.m_touch_offset.getValue());
  EXPECT_FALSE(c.m_auto_mode.getValue());
  EXPECT_STREQ("wvs", c.m_mode.getValue());
  EXPECT_EQ(38404, c.m_svn_version.getValue());
  EXPECT_FALSE(c.m_iceDefault.getValue());
  EXPECT_EQ(-1, c.m_ovicFactor.getValue());
  EXPECT_STREQ("igc", c.m_OvicLutMethod.getValue());
  EXPECT_STREQ("Marvex", c.m_customer_name.getValue());
  EXPECT_STREQ(kDefaultCustomerKey, c.m_customer_key.getValue());
  EXPECT_STREQ("DC", c.m_high_threshold.ultra_threshold.getValue());
  // The verdict is the callers' and the stamps the writer's; without an application no file.
  EXPECT_FALSE(c.m_isBlackList.getValue());
  EXPECT_STREQ("INVALID", c.m_tavixTS.getValue());
  EXPECT_STREQ("INVALID", c.m_customerTS.getValue());
}

TEST(TavixConfigCache, StateComesFromTheCustomerThenTheMainDocument) {
  struct Case {
    const char* customer;
    const char* main;
    int expected;
  };
  const Case cases[] = {
      {"<state>3</state>", "<state>2</state>", 3},
      {"<other/>", "<state>2</state>", 2},
      {"<other/>", "<other/>", 9},  // the value from before stays
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.customer + std::string(" / ") + tc.main);
    WriteMain(tc.main);
    WriteCustomer(tc.customer);
    TavixConfigXml c;
    // The starting value 9 appears in neither document. It gives way to 3 when the customer
    // document has a state, to 2 when just the main one has, and survives when both lack it: a
    // failed lookup leaves the property alone instead of resetting it.
    c.m_state.setValue(9);
    c.getXmlPropertiesFromXML();
    EXPECT_EQ(tc.expected, c.m_state.getValue());
  }
}

// The same object is asked twice. Without a package name the default branch is not consulted and
// the value stays INVALID; once a name is set, the default applies even though the document does
// not list that application.
TEST(TavixConfigCache, CurveParametersAreLookedUpOnlyForAnApplication) {
  WriteMain(DefaultCurve("normal_save", "ovic_param_gp", "gpDefault"));
  WriteCustomer("<other/>");
  TavixConfigXml c;
  c.resetConfigProperties();
  c.getXmlPropertiesFromXML();
  EXPECT_STREQ("INVALID", c.m_ovic_param_gp_normal.getValue());

  c.setCurrentPackageName(kApp);
  c.getXmlPropertiesFromXML();
  EXPECT_STREQ("gpDefault", c.m_ovic_param_gp_normal.getValue());
}

// There is no reset between the two applications. The second has neither an entry of its own nor a
// default to fall back on, so its lookup finds nothing and the first one's gpFirst stays in the
// property.
TEST(TavixConfigCache, SecondApplicationKeepsCurveValuesItsDocumentsLack) {
  WriteMain(
      "<apps><app name=\"com.first\"><power_states><normal_save><ovic_param_gp>gpFirst</ovic_param_gp>"
      "</normal_save></power_states></app></apps>");
  WriteCustomer("<other/>");
  TavixConfigXml c;
  c.setCurrentPackageName("com.first");
  c.getXmlPropertiesFromXML();
  ASSERT_STREQ("gpFirst", c.m_ovic_param_gp_normal.getValue());

  c.setCurrentPackageName("com.second");
  c.getXmlPropertiesFromXML();
  EXPECT_STREQ("gpFirst", c.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigCache, WrittenFileHoldsTheFiftyEightLinesInOrder) {
  WriteMain("<state>2</state>" + DefaultCurve("ultra_save", "ovic_param_fs", "fsUltra"));
  WriteCustomer("<other/>");
  MakeDirs(kAppDir);
  TavixConfigXml c;
  c.setCurrentPackageName(kApp);
  c.resetConfigProperties();
  c.m_isBlackList.setValue(false);
  c.getXmlPropertiesFromXML();

  Lines expected = ProfileLines("0", Stamp(kMain), Stamp(kCustomer));
  // Checks the expected table itself, so that a line lost from it is reported as such and not as a
  // difference in the written text.
  ASSERT_EQ(58u, expected.size());
  Set(expected, "state", "2");
  Set(expected, "ultra_save/ovic_param_fs", "fsUltra");
  const std::string text = ReadFile(kCacheFile);
  EXPECT_EQ(Join(expected), text);
  EXPECT_EQ(0, text.rfind("mode==", 0));
  // The customer key is a property that never reaches the file: neither its name nor its default
  // value may appear in the text.
  EXPECT_EQ(std::string::npos, text.find("customer_key"));
  EXPECT_EQ(std::string::npos, text.find(kDefaultCustomerKey));
  // Writing also puts the stamps into the object's own properties, so they agree with the file
  // without reading it back.
  EXPECT_EQ(Stamp(kMain), c.m_tavixTS.getValue());
  EXPECT_EQ(Stamp(kCustomer), c.m_customerTS.getValue());
}

// The cache object exists because the main document is installed, but an empty package name leaves
// its path empty. Loading the properties must still finish, while reading and writing both report
// false.
TEST(TavixConfigCache, PackageWithoutQueryFormHasNoFile) {
  InstallDocumentsListingTheApp();
  TavixConfigXml c;
  c.setCurrentPackageName("");
  TavixConfigXml::ConfigCache* cache = Peer::cache(c);
  ASSERT_NE(nullptr, cache);
  EXPECT_STREQ("", cache->getFilePath());
  c.getXmlProperties();
  EXPECT_TRUE(c.m_isXmlInited);
  EXPECT_FALSE(cache->writeCache());
  EXPECT_FALSE(cache->readCache());
  // This is the path that would result if the empty name were simply joined into the directory.
  EXPECT_FALSE(FileExists("/data/user/0/configurationCache.txt"));
  EXPECT_STREQ("INVALID", c.m_tavixTS.getValue());
}

// Both stamps match, so no document is needed. The readers stay unopened, which rules them out as
// the source of the values, and the file keeps its exact bytes.
TEST(TavixConfigCache, MatchingCompleteFileIsReadWithoutTheDocuments) {
  InstallDocumentsListingTheApp();
  const std::string stored = Join(StoredLines());
  WriteFile(kCacheFile, stored);
  TavixConfigXml c;
  c.setCurrentPackageName(kApp);
  Peer::makeReadersUnopened(c);

  EXPECT_TRUE(Peer::cache(c)->readCache());
  EXPECT_FALSE(Peer::mainReaderOpen(c));
  EXPECT_FALSE(Peer::customerReaderOpen(c));
  EXPECT_EQ(stored, ReadFile(kCacheFile));
  EXPECT_STREQ("stored", c.m_mode.getValue());
  EXPECT_EQ(9, c.m_touch_offset.getValue());
  EXPECT_TRUE(c.m_iceDefault.getValue());  // its own line, apart from ice_enabled
  EXPECT_FALSE(c.m_IceWhiteList.getValue());
  EXPECT_EQ(7, c.m_state.getValue());
  EXPECT_STREQ("gpStored", c.m_ovic_param_gp_normal.getValue());
  EXPECT_FALSE(c.m_isBlackList.getValue());
  EXPECT_STREQ("lut", c.m_OvicLutMethod.getValue());
  EXPECT_EQ(Stamp(kCustomer), c.m_customerTS.getValue());
}

// A stamp that is present but does not match renews just its own document, while a missing stamp
// line renews both. Either way the whole file is written anew: with only customer_ts stale, mode
// still goes from stored to wvs and state from 7 to 0.
TEST(TavixConfigCache, MissingOrStaleStampsRenewTheFile) {
  struct Case {
    const char* name;
    std::function<void(Lines&)> change;
    bool mainRenewed;
    bool customerRenewed;
  };
  const Case cases[] = {
      {"tavix_ts INVALID", [](Lines& l) { Set(l, "tavix_ts", "INVALID"); }, true, false},
      {"customer_ts stale", [](Lines& l) { Set(l, "customer_ts", "20000101000000"); }, false, true},
      {"both stale",
       [](Lines& l) {
         Set(l, "tavix_ts", "20000101000000");
         Set(l, "customer_ts", "20000101000000");
       },
       true, true},
      {"57 lines, no customer_ts", [](Lines& l) { Drop(l, "customer_ts"); }, true, true},
      {"no tavix_ts", [](Lines& l) { Drop(l, "tavix_ts"); }, true, true},
      {"empty file", [](Lines& l) { l.clear(); }, true, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    InstallDocumentsListingTheApp();
    Lines lines = StoredLines();
    tc.change(lines);
    WriteFile(kCacheFile, Join(lines));
    TavixConfigXml c;
    c.setCurrentPackageName(kApp);
    Peer::makeReadersUnopened(c);

    EXPECT_TRUE(Peer::cache(c)->readCache());
    EXPECT_EQ(tc.mainRenewed, Peer::mainReaderOpen(c));
    EXPECT_EQ(tc.customerRenewed, Peer::customerReaderOpen(c));
    EXPECT_EQ(Join(ProfileLines("0", Stamp(kMain), Stamp(kCustomer))), ReadFile(kCacheFile));
    EXPECT_STREQ("wvs", c.m_mode.getValue());
    EXPECT_FALSE(c.m_isBlackList.getValue());
  }
}

TEST(TavixConfigCache, DocumentWithoutStampResetsAndTheFileSuppliesTheRest) {
  InstallDocumentsListingTheApp();
  const std::string stored = Join(StoredLines());
  WriteFile(kCacheFile, stored);
  // The removal must follow StoredLines, so that the file still holds a real stamp for the
  // customer document. What is tested is a document that has no stamp to compare, not a file with
  // an empty one.
  RemoveFile(kCustomer);
  TavixConfigXml c;
  c.setCurrentPackageName(kApp);
  Peer::makeReadersUnopened(c);
  // No line of the file carries this property, so reading cannot change it. Finding INVALID
  // afterwards proves that a reset came before the reading.
  c.m_customer_key.setValue("not from the file");

  EXPECT_TRUE(Peer::cache(c)->readCache());
  EXPECT_STREQ("INVALID", c.m_customer_key.getValue());  // reset: the file has no such line
  EXPECT_EQ(7, c.m_state.getValue());
  EXPECT_FALSE(c.m_isBlackList.getValue());
  EXPECT_FALSE(Peer::mainReaderOpen(c));
  EXPECT_FALSE(Peer::customerReaderOpen(c));
  EXPECT_EQ(stored, ReadFile(kCacheFile));
}

// Without a customer_ts line both documents are renewed and each renewal writes the file, giving 2
// writings. An INVALID main stamp renews one document and gives 1. The final text must hold what
// the main document supplies.
TEST(TavixConfigCache, RenewalWithoutCustomerStampWritesTwiceMainLast) {
  struct Case {
    const char* name;
    std::function<void(Lines&)> change;
    int writings;
    bool customerRenewed;
  };
  const Case cases[] = {
      {"no customer_ts line", [](Lines& l) { Drop(l, "customer_ts"); }, 2, true},
      {"tavix_ts INVALID: main renewal only", [](Lines& l) { Set(l, "tavix_ts", "INVALID"); }, 1, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Only the main document lists the application and gives the state: a writing made before
    // the main reader is renewed holds is_blacklist 1 and not state 2.
    WriteMain(AppListing(kApp) + "<state>2</state>");
    WriteCustomer("<other/>");
    MakeDirs(kAppDir);
    Lines lines = StoredLines();
    tc.change(lines);
    WriteFile(kCacheFile, Join(lines));
    TavixConfigXml c;
    c.setCurrentPackageName(kApp);
    Peer::makeReadersUnopened(c);

    bool whole = false;
    // The stored file is written before this call, so the preparation is not counted. The action
    // returns nothing, hence the result of readCache is carried out through the captured variable.
    EXPECT_EQ(tc.writings, CountWritings(kCacheFile, [&] { whole = Peer::cache(c)->readCache(); }));
    EXPECT_TRUE(whole);
    EXPECT_TRUE(Peer::mainReaderOpen(c));
    EXPECT_EQ(tc.customerRenewed, Peer::customerReaderOpen(c));
    Lines expected = ProfileLines("0", Stamp(kMain), Stamp(kCustomer));
    Set(expected, "state", "2");
    EXPECT_EQ(Join(expected), ReadFile(kCacheFile));
    EXPECT_FALSE(c.m_isBlackList.getValue());
    EXPECT_EQ(2, c.m_state.getValue());
  }
}

TEST(TavixConfigCache, StoredValuesAreReadAsTheirKind) {
  // Longer than the 255 characters a string property keeps, so the stored value must come back cut
  // and not rejected.
  const std::string longValue(300, 'm');
  struct Case {
    const char* key;
    std::string value;
    std::function<void(TavixConfigXml&)> check;
  };
  const Case cases[] = {
      {"state", "  42", [](TavixConfigXml& c) { EXPECT_EQ(42, c.m_state.getValue()); }},
      {"state", "", [](TavixConfigXml& c) { EXPECT_EQ(0, c.m_state.getValue()); }},
      {"auto_mode", "true", [](TavixConfigXml& c) { EXPECT_FALSE(c.m_auto_mode.getValue()); }},
      {"mode", longValue, [&](TavixConfigXml& c) { EXPECT_EQ(longValue.substr(0, 255), c.m_mode.getValue()); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.key) + "==" + tc.value);
    InstallDocumentsListingTheApp();
    Lines lines = StoredLines();
    Set(lines, tc.key, tc.value);
    WriteFile(kCacheFile, Join(lines));
    TavixConfigXml c;
    c.setCurrentPackageName(kApp);
    // The presets differ from the expected results: an empty state must turn 5 into 0, and the
    // word true must turn a true flag into false, since it is not read as a yes. Without the
    // presets an ignored line could pass for a converted one.
    c.m_state.setValue(5);
    c.m_auto_mode.setValue(true);
    EXPECT_TRUE(Peer::cache(c)->readCache());
    tc.check(c);
  }
}

// Both stamps match, so the missing svn_version does not trigger a renewal. The result is false,
// yet the other lines are taken over and the file is kept.
TEST(TavixConfigCache, FileLackingOneLineReadsTheOthersAndIsKept) {
  InstallDocumentsListingTheApp();
  Lines lines = StoredLines();
  Drop(lines, "svn_version");
  const std::string stored = Join(lines);
  WriteFile(kCacheFile, stored);
  TavixConfigXml c;
  c.setCurrentPackageName(kApp);
  // The value 123 must survive, which shows that neither a reset nor the profile ran during this
  // reading.
  c.m_svn_version.setValue(123);

  EXPECT_FALSE(Peer::cache(c)->readCache());
  EXPECT_EQ(123, c.m_svn_version.getValue());
  EXPECT_EQ(7, c.m_state.getValue());
  EXPECT_STREQ("lut", c.m_OvicLutMethod.getValue());
  EXPECT_EQ(Stamp(kCustomer), c.m_customerTS.getValue());
  EXPECT_EQ(stored, ReadFile(kCacheFile));
}

TEST(TavixConfigCache, IncompleteMatchingFileLeavesEveryAnswerToTheWhiteLists) {
  InstallDocumentsListingTheApp();
  Lines lines = StoredLines();
  Drop(lines, "svn_version");
  TavixConfigXml c;

  // Each query finds the file incomplete, answers from the white lists, and then takes the
  // file's lines (its stored verdict included) over the values just set; the file stays as it is.
  auto query = [&](const char* storedVerdict, bool expectedAnswer) {
    Set(lines, "is_blacklist", storedVerdict);
    const std::string stored = Join(lines);
    WriteFile(kCacheFile, stored);
    SetOldModificationTime(kCacheFile);
    // The stored verdict is chosen to contradict the expected answer. The first query stores 1 and
    // must answer false, the second stores 0 and must answer true, so the answer cannot have come
    // from the file. The next check shows the property holding the stored verdict afterwards.
    EXPECT_EQ(expectedAnswer, c.isInBlackList(kApp));
    EXPECT_EQ(storedVerdict[0] == '1', c.m_isBlackList.getValue());
    EXPECT_STREQ("stored", c.m_mode.getValue());
    EXPECT_EQ(7, c.m_state.getValue());
    EXPECT_EQ(-1, c.m_svn_version.getValue());  // its default after the reset: no profile ran
    EXPECT_EQ(stored, ReadFile(kCacheFile));
    EXPECT_TRUE(HasOldModificationTime(kCacheFile));
  };
  {
    SCOPED_TRACE("both documents list the application");
    query("1", false);
  }
  {
    // No document query succeeds any more: the application is now on no white list.
    SCOPED_TRACE("the white lists no longer answer");
    Peer::makeReadersUnopened(c);
    query("0", true);
  }
}

TEST(TavixConfigCache, WithoutMainDocumentTheProfileWritesNoFile) {
  // The customer document offers a state, a listing and a curve value, so that any reading of it
  // would show in the checks below.
  WriteCustomer("<state>3</state>" + AppListing(kApp) + DefaultCurve("normal_save", "ovic_param_gp", "gpCustomer"));
  MakeDirs(kAppDir);
  TavixConfigXml c;
  ASSERT_EQ(0, c.m_isXmlInstalled);
  ASSERT_EQ(1, c.m_isClientXmlInstalled);
  // Without the main document there is no cache object at all, so this test must not call through
  // the pointer as the others do.
  EXPECT_EQ(nullptr, Peer::cache(c));
  c.setCurrentPackageName(kApp);
  c.resetConfigProperties();
  c.m_state.setValue(9);

  c.getXmlProperties();
  EXPECT_TRUE(c.m_isXmlInited);
  EXPECT_STREQ("wvs", c.m_mode.getValue());
  EXPECT_EQ(38404, c.m_svn_version.getValue());
  EXPECT_STREQ("DC", c.m_low_threshold.normal_threshold.getValue());
  // Both looked-up kinds have a main-document source: the customer document is not read either.
  EXPECT_EQ(9, c.m_state.getValue());
  EXPECT_STREQ("INVALID", c.m_ovic_param_gp_normal.getValue());
  EXPECT_FALSE(FileExists(kCacheFile));
  EXPECT_STREQ("INVALID", c.m_tavixTS.getValue());
  EXPECT_STREQ("INVALID", c.m_customerTS.getValue());
}

TEST(TavixConfigCache, FileIsReadWhenSmallEnoughRenewedWhenLargerAndNeedsWriting) {
  const size_t kLimit = 64 * 1024;
  // kRead takes the file as it is, kRenewed rebuilds it from the documents, and kNotRead reports
  // false and leaves both the file and the properties alone.
  enum Outcome { kRead, kRenewed, kNotRead };
  struct Case {
    size_t size;
    mode_t mode;
    Outcome outcome;
  };
  const Case cases[] = {{kLimit, 0644, kRead},
                        {kLimit + 1, 0644, kRenewed},
                        {8 << 20, 0644, kRenewed},
                        {0, 0444, kNotRead},
                        {kLimit + 1, 0444, kNotRead}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.size) + " bytes, mode " + std::to_string(tc.mode));
    InstallDocumentsListingTheApp();
    std::string text = Join(StoredLines());
    // Pads the text to exactly the wanted size: the filler takes what is left less one character,
    // and the line feed takes that one. The filler is a line without the == separator, so at 65536
    // bytes the file still reads as complete.
    if (tc.size > 0) text += std::string(tc.size - text.size() - 1, 'x') + "\n";
    WriteFile(kCacheFile, text, tc.mode);
    TavixConfigXml c;
    c.setCurrentPackageName(kApp);
    Peer::makeReadersUnopened(c);
    c.m_state.setValue(5);

    // Too large to be read back: renewed from both documents like a file without stamps, and
    // rewritten as the 58 lines.
    EXPECT_EQ(tc.outcome != kNotRead, Peer::cache(c)->readCache());
    // The stored state is 7 and the preset is 5, so 7 appears only if the file's lines were taken
    // over. A renewal keeps 5 because the documents give no state, and a file that cannot be
    // opened for writing changes nothing.
    EXPECT_EQ(tc.outcome == kRead ? 7 : 5, c.m_state.getValue());
    EXPECT_STREQ(tc.outcome == kNotRead ? "INVALID" : Stamp(kMain).c_str(), c.m_tavixTS.getValue());
    EXPECT_EQ(tc.outcome == kRenewed, Peer::mainReaderOpen(c));
    EXPECT_EQ(tc.outcome == kRenewed, Peer::customerReaderOpen(c));
    Lines renewed = ProfileLines("0", Stamp(kMain), Stamp(kCustomer));
    Set(renewed, "state", "5");  // the documents give no state
    EXPECT_EQ(tc.outcome == kRenewed ? Join(renewed) : text, ReadFile(kCacheFile));
    // The cases share one path, so the write permission is restored before the next case replaces
    // the file.
    chmod(kCacheFile, 0644);
  }
}

TEST(TavixConfigCache, LongestValuesRoundTripAndLineFeedsEndThem) {
  // 255 characters is the most a string property keeps, so this value must pass through document,
  // property and file uncut.
  const std::string longest(255, 'g');
  WriteMain(AppListing(kApp) + "<default><power_states><normal_save><ovic_param_gp>" + longest +
            "</ovic_param_gp></normal_save><high_save><ovic_param_gp>line1\nline2</ovic_param_gp></high_save>"
            "</power_states></default>");
  WriteCustomer(AppListing(kApp));
  MakeDirs(kAppDir);
  TavixConfigXml c;
  c.setCurrentPackageName(kApp);
  c.resetConfigProperties();
  c.getXmlPropertiesFromXML();
  ASSERT_EQ(longest, c.m_ovic_param_gp_normal.getValue());

  // Clears the properties after the file has been written, so that what is checked next can only
  // come from the file. The verdict and delay set below contradict it: the file holds 1, since no
  // caller set a verdict after the first reset, and -1.
  c.resetConfigProperties();
  c.m_isBlackList.setValue(false);
  c.m_OvicDelay.setValue(5);
  EXPECT_TRUE(Peer::cache(c)->readCache());
  EXPECT_EQ(longest, c.m_ovic_param_gp_normal.getValue());
  // The line feed is written as it is, so line2 lands on a line of its own without a separator.
  // Reading stops at line1, ignores the rest and still counts the file as complete.
  EXPECT_STREQ("line1", c.m_ovic_param_gp_high.getValue());
  EXPECT_TRUE(c.m_isBlackList.getValue());
  EXPECT_EQ(-1, c.m_OvicDelay.getValue());
}

TEST(TavixConfigCache, TextThatDoesNotFitLeavesTheOldFile) {
  InstallDocumentsListingTheApp();
  WriteFile(kCacheFile, "old\n");
  TavixConfigXml c;
  c.setCurrentPackageName(kApp);
  ConfigPropertyString* const strings[] = {
      &c.m_mode,
      &c.m_ovic_param_gp_normal,
      &c.m_ovic_param_fs_normal,
      &c.m_ovic_param_gp_high,
      &c.m_ovic_param_fs_high,
      &c.m_ovic_param_gp_ultra,
      &c.m_ovic_param_fs_ultra,
      &c.m_customer_name,
      &c.m_videoRecIdAPIStart,
      &c.m_videoRecIdAPIStop,
      &c.m_low_threshold.normal_threshold,
      &c.m_low_threshold.high_threshold,
      &c.m_low_threshold.ultra_threshold,
      &c.m_high_threshold.normal_threshold,
      &c.m_high_threshold.high_threshold,
      &c.m_high_threshold.ultra_threshold,
      &c.m_OvicLutMethod,
  };
  // 17 values of 255 characters make 4335, which exceeds the limit of 4095 before keys and
  // separators are added. The writer must refuse before it touches the old file or the stamps.
  for (ConfigPropertyString* property : strings) property->setValue(std::string(255, 'v').c_str());

  EXPECT_FALSE(Peer::cache(c)->writeCache());
  EXPECT_EQ("old\n", ReadFile(kCacheFile));
  EXPECT_STREQ("INVALID", c.m_tavixTS.getValue());

  // Then lengthen the values until the text has exactly 4095 characters, and one more.
  for (ConfigPropertyString* property : strings) property->setValue("");
  ASSERT_TRUE(Peer::cache(c)->writeCache());
  // The file just written with empty values gives the length of the fixed part. The subtraction
  // cannot wrap, because that text was accepted and so is at most 4095 characters long.
  size_t missing = 4095 - ReadFile(kCacheFile).size();
  for (ConfigPropertyString* property : strings) {
    // Each property takes as much of the remainder as it can hold. If 600 characters are missing,
    // the first three take 255, 255 and 90 and the others stay empty.
    const size_t add = missing < 255 ? missing : 255;
    property->setValue(std::string(add, 'v').c_str());
    missing -= add;
  }
  ASSERT_EQ(0u, missing);
  EXPECT_TRUE(Peer::cache(c)->writeCache());
  const std::string longest = ReadFile(kCacheFile);
  EXPECT_EQ(4095u, longest.size());
  c.m_state.setValue(10);  // one more digit
  EXPECT_FALSE(Peer::cache(c)->writeCache());
  EXPECT_EQ(longest, ReadFile(kCacheFile));
}

TEST(TavixConfigCache, StampsAndTheirVerdicts) {
  WriteMain("<other/>");
  TavixConfigXml c;
  TavixConfigXml::ConfigCache* cache = Peer::cache(c);
  ASSERT_NE(nullptr, cache);

  // The marker text shows that a failed call leaves the caller's buffer as it was, both for a
  // missing file and for a null path.
  char buffer[256] = "untouched";
  EXPECT_FALSE(cache->getFileTimeStamp("/system/etc/tavix/missing.xml", buffer));
  EXPECT_FALSE(cache->getFileTimeStamp(nullptr, buffer));
  EXPECT_STREQ("untouched", buffer);
  ASSERT_TRUE(cache->getFileTimeStamp(kMain, buffer));
  const std::string stamp = Stamp(kMain);
  EXPECT_EQ(14u, stamp.size());
  EXPECT_EQ(stamp, buffer);

  using T = TavixConfigXml::ConfigCache;
  struct Case {
    const char* stored;
    const char* file;
    T::EnumCacheType expected;
  };
  // Blanks before the digits and text after them must not spoil a match, so the comparison is not
  // one of whole strings. INVALID has no digits to compare and counts as out of date.
  const std::string padded = "  " + stamp + "xyz";
  const Case cases[] = {
      {nullptr, kMain, T::NoTS},
      {stamp.c_str(), nullptr, T::NoTS},
      {stamp.c_str(), "/system/etc/tavix/missing.xml", T::NoTS},
      {stamp.c_str(), kMain, T::Skip},
      {padded.c_str(), kMain, T::Skip},
      {"INVALID", kMain, T::Update},
      {"20000101000000", kMain, T::Update},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.stored ? tc.stored : "(null)");
    EXPECT_EQ(tc.expected, cache->isCacheInvalid(tc.stored, tc.file));
  }
}

// The first query finds no file, answers from the documents and stores the verdict 1. Listing the
// application in the customer document then changes that document's stamp, and this alone must
// make the next query answer false and store 0.
TEST(TavixConfigCache, ChangedDocumentRenewsTheStoredVerdict) {
  WriteMain("<other/>");
  WriteCustomer("<other/>");
  MakeDirs(kAppDir);
  TavixConfigXml c;
  EXPECT_TRUE(c.isInBlackList(kApp));
  // The line feeds on both sides make the search match a whole line, not part of a longer key or
  // value.
  EXPECT_NE(std::string::npos, ReadFile(kCacheFile).find("\nis_blacklist==1\n"));
  const std::string firstStamp = Stamp(kCustomer);

  // Stamps have whole seconds: the rewritten document must get a later one.
  usleep(1100 * 1000);
  WriteCustomer(AppListing(kApp));
  // With equal stamps the stored verdict would still count as current and the next query would
  // prove nothing, so the test stops here in that case.
  ASSERT_NE(firstStamp, Stamp(kCustomer));
  EXPECT_FALSE(c.isInBlackList(kApp));
  const std::string text = ReadFile(kCacheFile);
  EXPECT_NE(std::string::npos, text.find("\nis_blacklist==0\n"));
  EXPECT_NE(std::string::npos, text.find("\ncustomer_ts==" + Stamp(kCustomer) + "\n"));
}

}  // namespace
