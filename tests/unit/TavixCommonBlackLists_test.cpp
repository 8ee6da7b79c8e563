// Common black lists: priority list of names, prefix list and regular expressions.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TavixCommonXml.h"
#include "TavixPaths.h"
#include "TestSupport.h"

using namespace tavix_test;

namespace {

struct ListCase {
  const char* label;
  std::string body;  // children of the root element; empty: no common document at all
  std::vector<std::pair<const char*, bool>> names;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class CommonBlackLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(CommonBlackLists, AnswersNames) {
  if (!GetParam().body.empty()) {
    WriteFile(TAVIX_COMMON_CONFIG_XML, "<Nimbuslane_common>" + GetParam().body + "</Nimbuslane_common>");
  }
  TavixCommonXml* common = TavixCommonXml::getInstance();
  for (const auto& name : GetParam().names) {
    EXPECT_EQ(name.second, common->isInCommonBL(name.first)) << (name.first ? name.first : "(null)");
  }
}

const std::string kName201 = "com." + std::string(197, 'n');       // query with its space: 256 bytes
const std::string kName200 = kName201.substr(0, 200);              // the longest that fits
const std::string kPrefix212 = "org" + std::string(209, 'p');      // no dots: the prefix is the name
const std::string kPrefix211 = kPrefix212.substr(0, 211);          // the longest prefix that fits
const std::string kName300 = "com.long." + std::string(291, 'x');  // no query form

INSTANTIATE_TEST_SUITE_P(
    Cases, CommonBlackLists,
    ::testing::Values(
        ListCase{"NoDocumentNamesNothing", "", {{"com.a.b", false}, {"", false}, {nullptr, false}}},
        ListCase{"UnloadedDocumentNamesNothing",
                 "<priority_black_list>com.a.b</priority_black_list",  // not well-formed
                 {{"com.a.b", false}, {"", false}, {nullptr, false}}},
        ListCase{"NoQueryFormIsListed", "<soc>x</soc>", {{"", true}, {nullptr, true}, {"com.a.b", false}}},
        ListCase{"PrioritySpaceSeparated",
                 "<priority_black_list>com.a.b com.c.d com.e.f</priority_black_list>",
                 {{"com.a.b", true},
                  {"com.c.d", true},
                  {"com.e.f", true},
                  {"com.c", true},
                  {"c.d", true},
                  {"com.x", false},
                  {"com.a.b:remote", true},
                  {":service", true}}},
        ListCase{"PrioritySingleName",
                 "<priority_black_list>com.a.b</priority_black_list>",
                 {{"com.a.b", true}, {"com.a", false}, {"com.a.b:remote", true}, {":service", false}}},
        ListCase{"PriorityLineFeedIsNoSeparator",
                 "<priority_black_list>com.a.b\ncom.c.d</priority_black_list>",
                 {{"com.a.b", false}, {"com.c.d", false}}},
        ListCase{"PrioritySecondElementBySpaceOnly",
                 "<priority_black_list>com.first</priority_black_list>"
                 "<priority_black_list>com.second</priority_black_list>"
                 "<priority_black_list>com.third com.fourth</priority_black_list>",
                 {{"com.first", true}, {"com.second", false}, {"com.third", true}, {"com.fourth", true}}},
        ListCase{"PriorityQueryForm",
                 "<priority_black_list>_9lives _.hidden .system.bin.tool</priority_black_list>",
                 {{"9lives", true}, {".hidden", true}, {"/system/bin/tool", true}}},
        ListCase{"PrefixList",
                 "<prefix_bl>com.example org.sample</prefix_bl>",
                 {{"com.example.app", true},
                  {"com.example", true},
                  {"com.exam.tool", true},
                  {"org.sample.x.y", true},
                  {"com.other.app", false}}},
        // The prefix list sees the name as received: ab:c.d.e has the query form ab but the
        // prefix ab:c.d.
        ListCase{
            "PrefixOfTheNameAsReceived", "<prefix_bl>ab:c.d</prefix_bl>", {{"ab:c.d.e", true}, {"ab:c.e.f", false}}},
        ListCase{"RegularExpressions",
                 "<regex_bl><app_regex name=\"[abc\"/><app_regex name=\"^com.game$\"/>"
                 "<app_regex name=\"tools\"/></regex_bl>",
                 {{"com.game", true},
                  {"comXgame", true},
                  {"my.tools.app", true},
                  {"com.game.x", false},
                  {"com.game:remote", true},
                  {"Com.game", false}}},
        ListCase{"RegularExpressionNeedsNameFirst",
                 "<regex_bl><app_regex id=\"1\" name=\"^com.z$\"/><app_regex name=\"^org.y$\"/></regex_bl>",
                 {{"com.z", false}, {"org.y", true}}},
        ListCase{"SingleQuoteOnlyByWholeText",
                 "<priority_black_list>it's.app</priority_black_list><prefix_bl>o'k.x</prefix_bl>",
                 {{"it's.app", true}, {"o'k.x.y", false}}},
        ListCase{"SingleQuoteNeverInAContainsQuery",
                 "<priority_black_list>it's.app other.app</priority_black_list>",
                 {{"it's.app", false}, {"other.app", true}}},
        ListCase{"SingleQuoteStillMatchedByExpressions",
                 "<regex_bl><app_regex name=\"^it's\"/></regex_bl>",
                 {{"it's.app", true}}},
        // A name whose query does not fit is never cut to fit: a cut name would match kName200.
        ListCase{"PriorityNameTooLongForTheQuery",
                 "<priority_black_list>" + kName200 + " com.other</priority_black_list>",
                 {{kName200.c_str(), true}, {kName201.c_str(), false}}},
        ListCase{"PriorityTooLongNameStillComparedWhole",
                 "<priority_black_list>" + kName201 + "</priority_black_list>",
                 {{kName201.c_str(), true}}},
        ListCase{"PrefixTooLongForTheQuery",
                 "<prefix_bl>" + kPrefix211 + "</prefix_bl>",
                 {{kPrefix211.c_str(), true}, {kPrefix212.c_str(), false}}},
        ListCase{"NameWithoutQueryFormIsListed", "<soc>x</soc>", {{kName300.c_str(), true}}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

TEST(CommonBlackLists, PriorityListTakesTheQueryForm) {
  WriteFile(TAVIX_COMMON_CONFIG_XML,
            "<Nimbuslane_common><priority_black_list>a.b c.d</priority_black_list>"
            "</Nimbuslane_common>");
  TavixCommonXml* common = TavixCommonXml::getInstance();
  EXPECT_TRUE(common->isInPriorityBL("a.b"));
  EXPECT_TRUE(common->isInPriorityBL("c.d"));
  EXPECT_FALSE(common->isInPriorityBL("a.b:x"));
  EXPECT_FALSE(common->isInPriorityBL(nullptr));
}

}  // namespace
