// White lists of the customer and main documents, the regular-expression memo and the approval
// decision with its cache file.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "TavixConfigXml.h"
#include "TavixPaths.h"
#include "TavixXmlImplementation.h"
#include "TestSupport.h"

struct TavixConfigXmlPeer {
  static bool inCustomerWL(TavixConfigXml& x, const char* name) { return x.isAppInCustomerWL(name); }
  static bool inTavixWL(TavixConfigXml& x, const char* name) { return x.isAppInTavixWL(name); }
  static bool regexChecked(TavixConfigXml& x) { return x.m_regexWhiteListChecked; }
  static bool inRegex(TavixConfigXml& x) { return x.m_inRegexWhiteList; }
  static std::string regexAppName(TavixConfigXml& x) { return x.m_regexAppName; }
  static void setMemo(TavixConfigXml& x, bool inRegex) {
    x.m_regexWhiteListChecked = true;
    x.m_inRegexWhiteList = inRegex;
  }
  // Replaces the main reader by an unopened one: no query of the main document succeeds.
  static void makeMainReaderUnopened(TavixConfigXml& x) {
    delete x.m_tavixXmlReader;
    x.m_tavixXmlReader = new TavixXmlImplementation(nullptr, nullptr);
  }
};

namespace {

using Peer = TavixConfigXmlPeer;
using tavix_test::FileExists;
using tavix_test::MakeDirs;
using tavix_test::ReadFile;
using tavix_test::WriteFile;

std::string MainDoc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<tavix>" + body + "</tavix>\n"; }
std::string CustomerDoc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<client>" + body + "</client>\n"; }
std::string Apps(std::initializer_list<std::string> names) {
  std::string text = "<apps>";
  for (const std::string& name : names) text += "<app name=\"" + name + "\"/>";
  return text + "</apps>";
}
std::string Regexes(std::initializer_list<std::string> expressions) {
  std::string text = "<apps_regex>";
  for (const std::string& expression : expressions) text += "<app name=\"" + expression + "\"/>";
  return text + "</apps_regex>";
}

void WriteDocuments(const std::string& mainBody, const std::string& customerBody) {
  WriteFile(TAVIX_MAIN_CONFIG_XML, MainDoc(mainBody));
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc(customerBody));
}

std::string CachePath(const std::string& queryForm) { return "/data/user/0/" + queryForm + "/configurationCache.txt"; }

// ---------------------------------------------------------------------------------------------
// White lists

TEST(TavixConfigXmlWhiteLists, ExactCustomerElement) {
  WriteDocuments("", Apps({"com.a.b"}) + Regexes({"com"}));
  TavixConfigXml x;
  x.setCurrentPackageName("com.a.b");
  EXPECT_TRUE(Peer::inCustomerWL(x, "com.a.b"));
  EXPECT_TRUE(Peer::inCustomerWL(x, "com.a.b:remote"));
  // The exact element answered: the regular expressions were not evaluated.
  EXPECT_FALSE(Peer::regexChecked(x));
  EXPECT_FALSE(Peer::inTavixWL(x, "com.a.b"));
  EXPECT_FALSE(Peer::inCustomerWL(x, nullptr));
  EXPECT_FALSE(Peer::inCustomerWL(x, ""));
  EXPECT_FALSE(Peer::inTavixWL(x, nullptr));
  EXPECT_FALSE(Peer::inTavixWL(x, ""));
}

TEST(TavixConfigXmlWhiteLists, RegularExpressionsMatchUnanchored) {
  WriteDocuments("", Regexes({"^com.games"}));
  struct Case {
    const char* name;
    bool listed;
  };
  const Case cases[] = {
      {"com.games.x", true},    {"com.gamesx", true}, {"com-games", true},  // '.' is any character
      {"org.com.games", false}, {"Com.games", false},
  };
  for (const Case& c : cases) {
    TavixConfigXml x;
    x.setCurrentPackageName(c.name);
    EXPECT_EQ(c.listed, Peer::inCustomerWL(x, c.name)) << c.name;
    EXPECT_TRUE(Peer::regexChecked(x));
    EXPECT_EQ(c.listed, Peer::inRegex(x));
    EXPECT_EQ(c.listed ? "^com.games" : "", Peer::regexAppName(x)) << c.name;
  }
}

TEST(TavixConfigXmlWhiteLists, FirstMatchingExpressionIsRemembered) {
  WriteDocuments("", Regexes({"[unclosed", "nomatch$", "a\\.b", "a"}));
  TavixConfigXml x;
  x.setCurrentPackageName("x.a.b");
  EXPECT_TRUE(Peer::inCustomerWL(x, "x.a.b"));
  EXPECT_EQ("a\\.b", Peer::regexAppName(x));

  // No match keeps the remembered expression.
  x.setCurrentPackageName("zzz");
  EXPECT_FALSE(Peer::inCustomerWL(x, "zzz"));
  EXPECT_EQ("a\\.b", Peer::regexAppName(x));
}

TEST(TavixConfigXmlWhiteLists, MemoHoldsForTheCurrentPackage) {
  WriteDocuments("", Apps({"com.exact"}) + Regexes({"^com.games"}));
  TavixConfigXml x;
  x.setCurrentPackageName("com.games.x");
  ASSERT_TRUE(Peer::inCustomerWL(x, "com.games.x"));
  // A second query answers from the memo, not from the expressions.
  Peer::setMemo(x, false);
  EXPECT_FALSE(Peer::inCustomerWL(x, "com.games.x"));
  // The exact test still runs on every call.
  EXPECT_TRUE(Peer::inCustomerWL(x, "com.exact"));
  // The same package again keeps the memo; another one clears it.
  x.setCurrentPackageName("com.games.x");
  EXPECT_FALSE(Peer::inCustomerWL(x, "com.games.x"));
  x.setCurrentPackageName("com.other");
  x.setCurrentPackageName("com.games.x");
  EXPECT_TRUE(Peer::inCustomerWL(x, "com.games.x"));
}

TEST(TavixConfigXmlWhiteLists, MainDocumentOnly) {
  WriteDocuments(Apps({"com.a.b"}), Apps({"other"}));
  TavixConfigXml x;
  x.setCurrentPackageName("com.a.b");
  EXPECT_FALSE(Peer::inCustomerWL(x, "com.a.b"));
  EXPECT_TRUE(Peer::inTavixWL(x, "com.a.b"));
  EXPECT_TRUE(Peer::inTavixWL(x, "com.a.b:service"));
  EXPECT_FALSE(Peer::inTavixWL(x, "com.a"));
  EXPECT_FALSE(Peer::inTavixWL(x, "com.a.b.c"));
}

TEST(TavixConfigXmlWhiteLists, WithoutReaders) {
  // No documents at all: no main reader, and the customer reader made for the package is empty.
  TavixConfigXml x;
  EXPECT_FALSE(Peer::inCustomerWL(x, "com.a.b"));
  EXPECT_FALSE(Peer::inTavixWL(x, "com.a.b"));
  x.setCurrentPackageName("com.a.b");
  EXPECT_FALSE(Peer::inCustomerWL(x, "com.a.b"));
  EXPECT_FALSE(Peer::inTavixWL(x, "com.a.b"));
}

TEST(TavixConfigXmlWhiteLists, SingleQuoteStaysOutOfQueries) {
  // A quote in the query would turn "x' or '1'='1" into a test that every element passes.
  WriteDocuments(Apps({"some.app"}), Apps({"some.app"}) + Regexes({"^it's"}));
  TavixConfigXml x;
  x.setCurrentPackageName("x' or '1'='1");
  EXPECT_FALSE(Peer::inCustomerWL(x, "x' or '1'='1"));
  EXPECT_FALSE(Peer::inTavixWL(x, "x' or '1'='1"));
  // The regular expressions still apply to such a name.
  x.setCurrentPackageName("it's.app");
  EXPECT_TRUE(Peer::inCustomerWL(x, "it's.app"));
  EXPECT_EQ("^it's", Peer::regexAppName(x));
}

TEST(TavixConfigXmlWhiteLists, QueryThatDoesNotFitListsNothing) {
  // "/client/apps/app[@name='']" has 26 characters, "/tavix/apps/app[@name='']" 25.
  const std::string customerFits(229, 'c');
  const std::string customerTooLong(230, 'c');
  const std::string mainFits(230, 'm');
  const std::string mainTooLong(231, 'm');
  WriteDocuments(Apps({mainFits, mainTooLong}), Apps({customerFits, customerTooLong}));
  TavixConfigXml x;
  EXPECT_TRUE(Peer::inCustomerWL(x, customerFits.c_str()));
  EXPECT_FALSE(Peer::inCustomerWL(x, customerTooLong.c_str()));
  EXPECT_TRUE(Peer::inTavixWL(x, mainFits.c_str()));
  EXPECT_FALSE(Peer::inTavixWL(x, mainTooLong.c_str()));
}

TEST(TavixConfigXmlWhiteLists, LongMatchingExpressionIsNotRemembered) {
  std::string longExpression = "^com\\.long";
  while (longExpression.size() <= 300) longExpression += "x*";
  const std::string gp = "<power_states><normal_save><ovic_param_gp>";
  WriteDocuments("<default>" + gp + "m_def</ovic_param_gp></normal_save></power_states></default>",
                 "<apps_regex><app name=\"" + longExpression + "\">" + gp +
                     "c_regex</ovic_param_gp></normal_save></power_states></app></apps_regex>");
  TavixConfigXml x;
  x.setCurrentPackageName("com.long.app");
  EXPECT_TRUE(Peer::inCustomerWL(x, "com.long.app"));
  EXPECT_TRUE(Peer::inRegex(x));
  EXPECT_EQ("", Peer::regexAppName(x));
  // The expression names no section: the lookup goes on to the next one.
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("m_def", x.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigXmlWhiteLists, RegexMatchChoosesCustomerSection) {
  const std::string gp = "<power_states><normal_save><ovic_param_gp>";
  WriteDocuments("<default>" + gp + "m_def</ovic_param_gp></normal_save></power_states></default>",
                 "<apps_regex><app name=\"^x\\.y\\.\">" + gp +
                     "c_regex</ovic_param_gp></normal_save></power_states></app></apps_regex>");
  TavixConfigXml x;
  x.setCurrentPackageName("x.y.viewer");
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("m_def", x.m_ovic_param_gp_normal.getValue());
  ASSERT_TRUE(Peer::inCustomerWL(x, "x.y.viewer"));
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("c_regex", x.m_ovic_param_gp_normal.getValue());
}

TEST(TavixConfigXmlWhiteLists, EmptyExpressionMatchesAndNamesItsSection) {
  const std::string gp = "<power_states><normal_save><ovic_param_gp>";
  WriteDocuments(
      "<default>" + gp + "m_def</ovic_param_gp></normal_save></power_states></default>",
      "<apps_regex><app name=\"\">" + gp + "c_empty</ovic_param_gp></normal_save></power_states></app></apps_regex>");
  TavixConfigXml x;
  x.setCurrentPackageName("a.b");
  ASSERT_TRUE(Peer::inCustomerWL(x, "a.b"));
  x.getPropertyValue(x.m_ovic_param_gp_normal);
  EXPECT_STREQ("c_empty", x.m_ovic_param_gp_normal.getValue());
}

// ---------------------------------------------------------------------------------------------
// Approval decision

TEST(TavixConfigXmlApproval, CustomerNotInstalledBlackListsEverything) {
  WriteFile(TAVIX_MAIN_CONFIG_XML, MainDoc(Apps({"com.a.b"})));
  MakeDirs("/data/user/0/com.a.b");
  TavixConfigXml x;
  ASSERT_EQ(1, x.m_isXmlInstalled);
  ASSERT_EQ(0, x.m_isClientXmlInstalled);
  x.m_touch_offset.setValue(42);
  EXPECT_TRUE(x.isInBlackList("com.a.b"));
  EXPECT_FALSE(FileExists(CachePath("com.a.b")));
  EXPECT_EQ(42, x.m_touch_offset.getValue());  // nothing stored
}

TEST(TavixConfigXmlApproval, MainNotInstalledBlackListsEverything) {
  WriteFile(TAVIX_CUSTOMER_CONFIG_XML, CustomerDoc(Apps({"com.a.b"})));
  MakeDirs("/data/user/0/com.a.b");
  TavixConfigXml x;
  ASSERT_EQ(0, x.m_isXmlInstalled);
  EXPECT_TRUE(x.isInBlackList("com.a.b"));
  EXPECT_FALSE(FileExists(CachePath("com.a.b")));
}

TEST(TavixConfigXmlApproval, WhiteListRuleAndCacheFile) {
  WriteDocuments(Apps({"main.listed"}), Apps({"com.a.b"}) + Regexes({"^com.games"}));
  struct Case {
    const char* name;
    const char* queryForm;
    bool blackListed;
  };
  const Case cases[] = {
      {"com.a.b", "com.a.b", false},         {"com.a.b:remote", "com.a.b", false},
      {"com.games.x", "com.games.x", false}, {"main.listed", "main.listed", false},
      {"not.listed", "not.listed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix_test::RemoveFile(CachePath(c.queryForm));
    MakeDirs(std::string("/data/user/0/") + c.queryForm);
    TavixConfigXml x;
    EXPECT_EQ(c.blackListed, x.isInBlackList(c.name));
    EXPECT_EQ(c.blackListed, x.m_isBlackList.getValue());
    const std::string cache = ReadFile(CachePath(c.queryForm));
    EXPECT_NE(std::string::npos, cache.find(c.blackListed ? "\nis_blacklist==1\n" : "\nis_blacklist==0\n")) << cache;
    EXPECT_NE(std::string::npos, cache.find("mode==wvs\n"));
  }
}

TEST(TavixConfigXmlApproval, CustomerListingLeavesTheMainDocumentUnasked) {
  // The main document does not list the application, and its reader is made unusable after
  // construction (its installation state stays 1): any use of it could only black-list.
  WriteDocuments(Apps({"main.only"}) + "<state>2</state>", Apps({"com.a.b"}));
  for (const char* name : {"com.a.b", "com.a.b:remote"}) {
    SCOPED_TRACE(name);
    tavix_test::RemoveFile(CachePath("com.a.b"));
    MakeDirs("/data/user/0/com.a.b");
    TavixConfigXml x;
    Peer::makeMainReaderUnopened(x);
    ASSERT_EQ(1, x.m_isXmlInstalled);
    EXPECT_FALSE(x.isInBlackList(name));
    EXPECT_FALSE(x.m_isBlackList.getValue());
    const std::string cache = ReadFile(CachePath("com.a.b"));
    EXPECT_NE(std::string::npos, cache.find("\nis_blacklist==0\n")) << cache;
    // The profile could not read the main document's state either.
    EXPECT_NE(std::string::npos, cache.find("\nstate==0\n")) << cache;
  }
}

TEST(TavixConfigXmlApproval, StoredAnswerIsUsed) {
  WriteDocuments("", Apps({"other"}));
  MakeDirs("/data/user/0/com.a.b");
  TavixConfigXml x;
  EXPECT_TRUE(x.isInBlackList("com.a.b"));
  std::string cache = ReadFile(CachePath("com.a.b"));
  const std::string::size_type at = cache.find("is_blacklist==1\n");
  ASSERT_NE(std::string::npos, at);
  cache.replace(at, strlen("is_blacklist==1"), "is_blacklist==0");
  WriteFile(CachePath("com.a.b"), cache);
  // The stamps still match the documents: the stored answer stands against the white lists.
  EXPECT_FALSE(x.isInBlackList("com.a.b"));
  TavixConfigXml fresh;
  EXPECT_FALSE(fresh.isInBlackList("com.a.b"));
}

TEST(TavixConfigXmlApproval, NoNameOrNoCacheDirectory) {
  WriteDocuments(Apps({"com.a.b"}), Apps({"other"}));
  TavixConfigXml x;
  EXPECT_TRUE(x.isInBlackList(nullptr));
  EXPECT_TRUE(x.isInBlackList(""));
  // Without its data directory the application's answer comes from the white lists every time.
  EXPECT_FALSE(x.isInBlackList("com.a.b"));
  EXPECT_FALSE(FileExists(CachePath("com.a.b")));
  EXPECT_FALSE(x.isInBlackList("com.a.b"));
  EXPECT_TRUE(x.isInBlackList("com.c.d"));
}

}  // namespace
