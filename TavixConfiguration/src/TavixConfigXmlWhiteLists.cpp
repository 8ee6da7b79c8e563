#include <string.h>

#include <string>
#include <vector>

#include "TavixConfigXml.h"
#include "TavixUtils.h"
#include "TavixXmlImplementation.h"

bool TavixConfigXml::isAppInCustomerWL(const char* appName) {
  char appNameForQuery[TAVIX_TEXT_SIZE] = {};
  if (!updateAppNameForQuery(appName, appNameForQuery)) return false;
  if (m_customerXmlReader == nullptr) return false;

  // A query that does not fit, or a name with a quote, finds no exact element.
  char query[TAVIX_TEXT_SIZE] = {};
  if (!containsSingleQuote(appNameForQuery) &&
      joinBounded(query, sizeof(query), {"/client/apps/app[@name='", appNameForQuery, "']"}) &&
      m_customerXmlReader->isNodeValid(query)) {
    return true;
  }

  if (m_regexWhiteListChecked) return m_inRegexWhiteList;
  const bool inRegexList = isAppInRegexWL(appNameForQuery);
  m_regexWhiteListChecked = true;
  m_inRegexWhiteList = inRegexList;
  return inRegexList;
}

bool TavixConfigXml::isAppInRegexWL(const char* appName) {
  if (appName == nullptr || m_customerXmlReader == nullptr) return false;
  std::vector<std::string> regexStrings;
  if (m_customerXmlReader->selectListOfStringsByAttrName("/client/apps_regex/app", "name", regexStrings) !=
      QUERY_SUCCESS) {
    return false;
  }
  const std::string* expression = findFirstMatchingExpression(regexStrings, appName);
  if (expression == nullptr) return false;
  // An expression too long to keep whole is not remembered, and then names no customer section.
  m_regexAppNameKept = expression->size() < sizeof(m_regexAppName);
  if (m_regexAppNameKept) copyBounded(m_regexAppName, sizeof(m_regexAppName), expression->c_str());
  return true;
}

bool TavixConfigXml::isAppInTavixWL(const char* appName) {
  char appNameForQuery[TAVIX_TEXT_SIZE] = {};
  if (!updateAppNameForQuery(appName, appNameForQuery)) return false;
  if (m_tavixXmlReader == nullptr || containsSingleQuote(appNameForQuery)) return false;
  char query[TAVIX_TEXT_SIZE] = {};
  if (!joinBounded(query, sizeof(query), {"/tavix/apps/app[@name='", appNameForQuery, "']"})) return false;
  return m_tavixXmlReader->isNodeValid(query);
}

bool TavixConfigXml::isInBlackList(const char* appName) {
  // A missing name is handled as the empty one: no query form, on no white list.
  if (appName == nullptr) appName = "";
  setCurrentPackageName(appName);

  // readCache opens the file itself and fails wherever a separate check that it opens would.
  if (m_configCache != nullptr && m_configCache->readCache()) {
    return m_isBlackList.getValue();
  }
  if (m_isXmlInstalled != 1 || m_isClientXmlInstalled != 1) return true;

  const bool blackListed = isAppInCustomerWL(appName) ? false : !isAppInTavixWL(appName);
  resetConfigProperties();
  m_isBlackList.setValue(blackListed);
  getXmlProperties();
  return blackListed;
}
