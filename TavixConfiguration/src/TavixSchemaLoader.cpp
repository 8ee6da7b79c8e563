#include "TavixSchemaLoader.h"

#include <fcntl.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>

#include <climits>
#include <cstring>
#include <memory>

#include "TavixUniqueFd.h"
#include "TavixUtils.h"

namespace {

// libxml2 takes a buffer's length as an int.
constexpr size_t kMaxSchemaFile = INT_MAX;

struct XmlTextDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlTextDeleter>;

// The local file named by a location, or null for any other scheme or host.
const char* localPathOf(const char* url) {
  if (xmlStrncasecmp(BAD_CAST url, BAD_CAST "file://localhost/", 17) == 0) return url + 16;
  if (xmlStrncasecmp(BAD_CAST url, BAD_CAST "file:///", 8) == 0) return url + 7;
  if (xmlStrncasecmp(BAD_CAST url, BAD_CAST "file:/", 6) == 0) return url + 5;
  if (strstr(url, "://") != nullptr) return nullptr;
  return url;
}

// Opens `path` once without blocking and reads it from that descriptor when it is a regular file.
bool readRegularFile(const char* path, std::unique_ptr<char[]>& bytes, size_t* length) {
  off_t size = 0;
  TavixUniqueFd fd(openRegularFile(path, O_RDONLY, &size));
  return fd.get() >= 0 && readWholeFile(fd.get(), size, kMaxSchemaFile, bytes, length);
}

// Entity loader used while a schema is parsed and applied. Refused resources fail quietly; the
// schema reports the failure through its callbacks.
xmlParserInputPtr localFileLoader(const char* url, const char* /*id*/, xmlParserCtxtPtr ctxt) {
  if (url == nullptr || ctxt == nullptr) return nullptr;
  const char* path = localPathOf(url);
  if (path == nullptr) return nullptr;
  std::unique_ptr<char[]> bytes;
  size_t length = 0;
  if (!readRegularFile(path, bytes, &length)) {
    // A location may name its file with escapes (%20 and the like), as libxml2's own loader reads it.
    XmlText unescaped(BAD_CAST xmlURIUnescapeString(path, 0, nullptr));
    if (unescaped == nullptr || strcmp(reinterpret_cast<const char*>(unescaped.get()), path) == 0 ||
        !readRegularFile(reinterpret_cast<const char*>(unescaped.get()), bytes, &length)) {
      return nullptr;
    }
  }
  xmlParserInputBufferPtr buffer =
      xmlParserInputBufferCreateMem(bytes.get(), static_cast<int>(length), XML_CHAR_ENCODING_NONE);
  if (buffer == nullptr) return nullptr;
  xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (input == nullptr) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  input->filename = reinterpret_cast<char*>(xmlCanonicPath(BAD_CAST url));
  input->directory = xmlParserGetDirectory(url);
  if (ctxt->directory == nullptr && input->directory != nullptr) {
    ctxt->directory = reinterpret_cast<char*>(xmlStrdup(BAD_CAST input->directory));
  }
  return input;
}

}  // namespace

TavixSchemaFileGuard::TavixSchemaFileGuard() : m_savedLoader(xmlGetExternalEntityLoader()) {
  xmlSetExternalEntityLoader(localFileLoader);
}

TavixSchemaFileGuard::~TavixSchemaFileGuard() { xmlSetExternalEntityLoader(m_savedLoader); }
