// Any package or process name through the application-name helpers, the hard-coded black list,
// the common black lists and the white lists, against fixed documents holding every kind of
// list. Input: the name (up to its first NUL; the bytes after it, when any, are a second name
// that is asked next, so that the current package changes).
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>
#include <string>

#include "FuzzDocuments.h"
#include "FuzzSupport.h"
#include "TavixCommonXml.h"
#include "TavixConfigXml.h"
#include "TavixHcBl.h"
#include "TavixUtils.h"

namespace {

TavixConfigXml* g_config = nullptr;

void askAbout(const std::string& name) {
  const char* text = name.c_str();

  // Output buffers of exactly 256 bytes on the heap, pre-filled, so that overruns and missing
  // terminators show.
  std::unique_ptr<char[]> queryForm(new char[TAVIX_TEXT_SIZE]);
  memset(queryForm.get(), 'q', TAVIX_TEXT_SIZE);
  bool hasQueryForm = updateAppNameForQuery(text, queryForm.get());
  if (hasQueryForm) {
    size_t length = strnlen(queryForm.get(), TAVIX_TEXT_SIZE);
    FUZZ_CHECK(length < TAVIX_TEXT_SIZE);
    FUZZ_CHECK(strchr(queryForm.get(), '/') == nullptr && strchr(queryForm.get(), ':') == nullptr);
  } else {
    FUZZ_CHECK(queryForm[0] == 'q');
  }
  if (name.empty()) FUZZ_CHECK(!hasQueryForm);

  std::unique_ptr<char[]> prefix(new char[TAVIX_TEXT_SIZE]);
  memset(prefix.get(), 'p', TAVIX_TEXT_SIZE);
  createAppNameSubStringForSpecialApps(text, prefix.get());
  FUZZ_CHECK(strnlen(prefix.get(), TAVIX_TEXT_SIZE) < TAVIX_TEXT_SIZE);
  FUZZ_CHECK(strncmp(prefix.get(), text, strlen(prefix.get())) == 0);

  (void)translateCurveIdToInt(text);
  (void)getValueFromResource(text, 10, -1, false);
  int level = getValueFromResource(text, 10, -1, true);
  FUZZ_CHECK(level == -1 || (level >= 0 && level <= 4));
  (void)getValueFromResource(text, 0xffffffffu, 0, false);
  FUZZ_CHECK(getValueFromResource(text, 0, 5, false) == 5);

  (void)TavixHcBl::isInBlackList(text);
  TavixCommonXml* common = TavixCommonXml::getInstance();
  bool commonBl = common->isInCommonBL(text);
  if (!hasQueryForm) FUZZ_CHECK(commonBl);
  if (hasQueryForm) (void)common->isInPriorityBL(queryForm.get());

  bool blackListed = g_config->isInBlackList(text);
  FUZZ_CHECK(g_config->getCurrentPackageName() != nullptr && strcmp(g_config->getCurrentPackageName(), text) == 0);
  // The same name again gives the same answer.
  FUZZ_CHECK(g_config->isInBlackList(text) == blackListed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavix_fuzz::QuietLibxml();
  tavix_fuzz::WriteFile(tavix_fuzz::kCommonDocumentPath, tavix_fuzz::kCommonDocument);
  tavix_fuzz::WriteFile(tavix_fuzz::kMainDocumentPath, tavix_fuzz::kMainDocument);
  tavix_fuzz::WriteEncryptedFile(tavix_fuzz::kCustomerDocumentPath, tavix_fuzz::kCustomerDocument,
                                 tavix_fuzz::kFuzzCustomerKey);
  FUZZ_CHECK(TavixCommonXml::getInstance()->isCommonXmlOk());
  g_config = new TavixConfigXml();
  FUZZ_CHECK(g_config->m_isXmlInstalled == 1 && g_config->m_isClientXmlInstalled == 1);
  // The fixtures must make a difference: listed names pass, others do not.
  FUZZ_CHECK(!g_config->isInBlackList("com.example.viewer"));
  FUZZ_CHECK(!g_config->isInBlackList("com.example.games.chess"));
  FUZZ_CHECK(!g_config->isInBlackList("com.example.reader"));
  FUZZ_CHECK(g_config->isInBlackList("com.unknown.app"));
  FUZZ_CHECK(TavixCommonXml::getInstance()->isInCommonBL("org.test.x"));
  FUZZ_CHECK(TavixCommonXml::getInstance()->isInCommonBL("com.vendor.launcher"));
  FUZZ_CHECK(!TavixCommonXml::getInstance()->isInCommonBL("com.example.viewer"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix_fuzz::InputParts in(data, size);
  std::string first = in.Field();
  askAbout(first);
  if (!in.Empty()) askAbout(in.Field());
  return 0;
}
