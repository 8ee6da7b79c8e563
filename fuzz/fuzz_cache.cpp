// The per-application cache file: any text as /data/user/0/<package>/configurationCache.txt,
// then the approval query that reads it (and renews it when its stamps are stale). Input: a byte
// whose bits 0-1 choose the package (customer white list, customer regular expression, main
// white list, no list) and whose bits 2 and 3 take the customer or the main document away during
// the query (a document without a time stamp), then the file text, in which @TAVIX_TS@ and @CUSTOMER_TS@ stand for the
// current time stamps of the main and customer documents, so that inputs can hold matching stamps.
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <string>

#include "FuzzDocuments.h"
#include "FuzzSupport.h"
#include "TavixConfigXml.h"

namespace {

const char* const kPackages[] = {"com.example.viewer", "com.example.games.chess", "com.example.reader",
                                 "com.unknown.app"};

TavixConfigXml* g_config = nullptr;
const char kHiddenMain[] = "/system/etc/tavix/hidden-main";
const char kHiddenCustomer[] = "/system/etc/tavix/hidden-customer";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string cachePath(const char* package) {
  return std::string("/data/user/0/") + package + "/configurationCache.txt";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavix_fuzz::QuietLibxml();
  tavix_fuzz::WriteFile(tavix_fuzz::kMainDocumentPath, tavix_fuzz::kMainDocument);
  tavix_fuzz::WriteEncryptedFile(tavix_fuzz::kCustomerDocumentPath, tavix_fuzz::kCustomerDocument,
                                 tavix_fuzz::kFuzzCustomerKey);
  for (const char* package : kPackages) tavix_fuzz::MakeDirs(std::string("/data/user/0/") + package);
  g_config = new TavixConfigXml();
  FUZZ_CHECK(g_config->m_isXmlInstalled == 1 && g_config->m_isClientXmlInstalled == 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix_fuzz::InputParts in(data, size);
  uint8_t flags = in.Byte();
  const char* package = kPackages[flags & 3];
  const bool hideCustomer = (flags & 4) != 0;
  const bool hideMain = (flags & 8) != 0;
  std::string text = in.Rest();
  // Taken for every input: hiding a document (a rename) changes its status-change time.
  const std::string mainStamp = tavix_fuzz::FileTimeStamp(tavix_fuzz::kMainDocumentPath);
  const std::string customerStamp = tavix_fuzz::FileTimeStamp(tavix_fuzz::kCustomerDocumentPath);
  FUZZ_CHECK(!mainStamp.empty() && !customerStamp.empty());
  replaceAll(text, "@TAVIX_TS@", mainStamp);
  replaceAll(text, "@CUSTOMER_TS@", customerStamp);
  std::string path = cachePath(package);
  tavix_fuzz::WriteFile(path, text);

  if (hideCustomer) FUZZ_CHECK(rename(tavix_fuzz::kCustomerDocumentPath, kHiddenCustomer) == 0);
  if (hideMain) FUZZ_CHECK(rename(tavix_fuzz::kMainDocumentPath, kHiddenMain) == 0);
  (void)g_config->isInBlackList(package);
  if (hideCustomer) FUZZ_CHECK(rename(kHiddenCustomer, tavix_fuzz::kCustomerDocumentPath) == 0);
  if (hideMain) FUZZ_CHECK(rename(kHiddenMain, tavix_fuzz::kMainDocumentPath) == 0);
  // The next query reads what the first one left behind (a renewed file, or none).
  (void)g_config->isInBlackList(package);
  if (hideCustomer || hideMain) {
    // A renewal while a document was away left a reader that did not open; an empty file (no
    // stamps) renews both readers from the documents again, so the next input starts alike.
    tavix_fuzz::WriteFile(path, "");
    (void)g_config->isInBlackList(package);
  }
  tavix_fuzz::RemoveFile(path);
  return 0;
}
