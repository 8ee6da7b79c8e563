// The common document's black lists: whole names, name prefixes and regular expressions.
#include <string.h>

#include <string>
#include <vector>

#include "TavixCommonXml.h"
#include "TavixUtils.h"
#include "TavixXmlImplementation.h"

namespace {

constexpr char kPriorityListQuery[] = "/Nimbuslane_common/priority_black_list";
// The contains queries, in two parts around the text they test for.
constexpr char kPriorityContainsStart[] = "/Nimbuslane_common/priority_black_list[contains(.,'";
constexpr char kPrefixContainsStart[] = "/Nimbuslane_common/prefix_bl[contains(.,'";
constexpr char kContainsEnd[] = "')]";
constexpr char kRegexQuery[] = "/Nimbuslane_common/regex_bl/app_regex";

// True when some node answers the contains query that begins with `start` and tests for `text`.
// A text holding a single quote, or one whose query would not fit, is never put into a query
// and counts as not found.
bool containsQueryFinds(TavixXmlImplementation* reader, const char* start, const char* text) {
  if (containsSingleQuote(text)) return false;
  char queryStr[TAVIX_TEXT_SIZE];
  memset(queryStr, 0, sizeof(queryStr));
  if (!joinBounded(queryStr, sizeof(queryStr), {start, text, kContainsEnd})) return false;
  char value[TAVIX_TEXT_SIZE];
  memset(value, 0, sizeof(value));
  return reader->selectSingleNode(queryStr, value, true) == QUERY_SUCCESS;
}

}  // namespace

bool TavixCommonXml::isCommonXmlOk() { return isDocumentUsable(); }

bool TavixCommonXml::isInCommonBL(const char* appName) {
  if (!isCommonXmlOk()) return false;
  char appNameForQuery[TAVIX_TEXT_SIZE];
  memset(appNameForQuery, 0, sizeof(appNameForQuery));
  if (!updateAppNameForQuery(appName, appNameForQuery)) return true;
  if (isInPriorityBL(appNameForQuery)) return true;
  if (isInPrefixBL(appName)) return true;
  return isInRegexBL(appNameForQuery);
}

bool TavixCommonXml::isInPriorityBL(const char* appName) {
  if (appName == nullptr || !isDocumentUsable()) return false;

  char appNameSpacePrefix[TAVIX_TEXT_SIZE];
  char appNameSpacePostfix[TAVIX_TEXT_SIZE];
  memset(appNameSpacePrefix, 0, sizeof(appNameSpacePrefix));
  memset(appNameSpacePostfix, 0, sizeof(appNameSpacePostfix));
  if (joinBounded(appNameSpacePrefix, sizeof(appNameSpacePrefix), {" ", appName}) &&
      containsQueryFinds(m_XmlReader, kPriorityContainsStart, appNameSpacePrefix)) {
    return true;
  }
  if (joinBounded(appNameSpacePostfix, sizeof(appNameSpacePostfix), {appName, " "}) &&
      containsQueryFinds(m_XmlReader, kPriorityContainsStart, appNameSpacePostfix)) {
    return true;
  }

  // A list of one name: the whole text of the first list.
  char queryStr[TAVIX_TEXT_SIZE];
  copyBounded(queryStr, sizeof(queryStr), kPriorityListQuery);
  char value[TAVIX_TEXT_SIZE];
  memset(value, 0, sizeof(value));
  if (m_XmlReader->selectSingleNode(queryStr, value, false) != QUERY_SUCCESS) return false;
  return strcmp(value, appName) == 0;
}

bool TavixCommonXml::isInPrefixBL(const char* appName) {
  if (appName == nullptr || !isDocumentUsable()) return false;
  char prefix[TAVIX_TEXT_SIZE];
  createAppNameSubStringForSpecialApps(appName, prefix);
  return containsQueryFinds(m_XmlReader, kPrefixContainsStart, prefix);
}

bool TavixCommonXml::isInRegexBL(const char* appName) {
  if (appName == nullptr || m_XmlReader == nullptr) return false;
  std::vector<std::string> regexStrings;
  char queryStr[TAVIX_TEXT_SIZE];
  copyBounded(queryStr, sizeof(queryStr), kRegexQuery);
  if (m_XmlReader->selectListOfStringsByAttrName(queryStr, "name", regexStrings) != QUERY_SUCCESS) return false;
  return findFirstMatchingExpression(regexStrings, appName) != nullptr;
}
