#include "TavixSchemaLoader.h"

#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "TavixExpansionBudget.h"
#include "TavixThreadSlot.h"
#include "TavixUniqueFd.h"
#include "TavixUtils.h"
#include "TavixXmlText.h"

namespace {

// Larger schema files are refused: libxml2 2.9 keeps input lengths and offsets in ints.
constexpr off_t kMaxSchemaFile = INT_MAX;

// libxml2 unescapes every %00 to a NUL (a '%' is never a hexadecimal digit of an escape before it).
bool holdsEscapedNul(const xmlChar* text) { return text != nullptr && xmlStrstr(text, BAD_CAST "%00") != nullptr; }

// The local file named by a location, or null for any other scheme or host.
const char* localPathOf(const char* url) {
  if (xmlStrncasecmp(BAD_CAST url, BAD_CAST "file://localhost/", 17) == 0) return url + 16;
  if (xmlStrncasecmp(BAD_CAST url, BAD_CAST "file:///", 8) == 0) return url + 7;
  if (xmlStrncasecmp(BAD_CAST url, BAD_CAST "file://", 7) == 0) return nullptr;  // another host
  if (xmlStrncasecmp(BAD_CAST url, BAD_CAST "file:/", 6) == 0) return url + 5;
  if (strstr(url, "://") != nullptr) return nullptr;
  return url;
}

// Opens the file that `path` names, as written or else unescaped, once without blocking; a
// descriptor only for a regular file of at most kMaxSchemaFile bytes, with its status.
int openSchemaFile(const char* path, struct stat* file) {
  TavixUniqueFd fd(openRegularFile(path, O_RDONLY, file));
  if (fd.get() < 0 && !holdsEscapedNul(BAD_CAST path)) {
    // A location may name its file with escapes (%20 and the like), as libxml2's own loader reads it.
    TavixXmlText unescaped(BAD_CAST xmlURIUnescapeString(path, 0, nullptr));
    if (unescaped != nullptr && strcmp(reinterpret_cast<const char*>(unescaped.get()), path) != 0) {
      fd.reset(openRegularFile(reinterpret_cast<const char*>(unescaped.get()), O_RDONLY, file));
    }
  }
  if (fd.get() >= 0 && file->st_size > kMaxSchemaFile) return -1;
  return fd.release();
}

bool isSchemaElement(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         xmlStrEqual(node->ns->href, BAD_CAST "http://www.w3.org/2001/XMLSchema") &&
         xmlStrEqual(node->name, BAD_CAST name);
}

// True when `node` or an element above it has an xml:base that holds an escaped NUL.
bool baseHoldsEscapedNul(xmlNodePtr node) {
  for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) {
    TavixXmlText base(xmlGetNsProp(node, BAD_CAST "base", XML_XML_NAMESPACE));
    if (holdsEscapedNul(base.get())) return true;
  }
  return false;
}

// A location that libxml2 hands to the loader as it is written (it has a scheme) and that the
// loader refuses (another scheme).
const xmlChar kNoFile[] = "escaped-nul://";

// libxml2 reads the includes, imports and redefines among the children of the schema element.
void replaceEscapedNulLocations(xmlDocPtr doc) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr) return;
  for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
    if (!isSchemaElement(child, "include") && !isSchemaElement(child, "import") &&
        !isSchemaElement(child, "redefine")) {
      continue;
    }
    TavixXmlText location(xmlGetNoNsProp(child, BAD_CAST "schemaLocation"));
    if (location != nullptr && (holdsEscapedNul(location.get()) || baseHoldsEscapedNul(child))) {
      xmlSetProp(child, BAD_CAST "schemaLocation", kNoFile);
    }
  }
}

void endSchemaDocument(void* ctx) {
  xmlSAX2EndDocument(ctx);
  replaceEscapedNulLocations(static_cast<xmlParserCtxtPtr>(ctx)->myDoc);
}

// The library's rule: serves a local regular file from its checked descriptor. Refused resources
// fail quietly; the schema reports the failure through its callbacks.
xmlParserInputPtr schemaFileLoader(const char* url, const char* /*id*/, xmlParserCtxtPtr ctxt) {
  if (url == nullptr || ctxt == nullptr) return nullptr;
  const char* path = localPathOf(url);
  if (path == nullptr) return nullptr;
  struct stat file;
  TavixUniqueFd fd(openSchemaFile(path, &file));
  if (fd.get() < 0) return nullptr;
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateFd(fd.get(), XML_CHAR_ENCODING_NONE);
  if (buffer == nullptr) return nullptr;
  fd.release();  // the buffer reads it and closes it when it is freed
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
  // A context without input is about to parse the file as a schema document; one with input asks
  // for an entity of the document that it parses.
  if (ctxt->inputNr == 0) {
    tavixPrepareSchemaDocumentParse(ctxt, static_cast<size_t>(file.st_size), &file);
    tavixRefuseEscapedNulLocations(ctxt);
  }
  return input;
}

// Where the rule was installed over the host's loader for the n-th time, the loader it replaced;
// set once, under g_installLock, before that install.
constexpr size_t kMaxInstalls = 64;
std::mutex g_installLock;
std::atomic<xmlExternalEntityLoader> g_replaced[kMaxInstalls];
size_t g_installs = 0;  // guarded by g_installLock

// The loader that the n-th install replaced. libxml2 keeps its loader in a plain variable: a
// thread that got the install from it before the entry is visible sees it through the lock.
xmlExternalEntityLoader replacedBy(size_t install) {
  xmlExternalEntityLoader replaced = g_replaced[install].load(std::memory_order_acquire);
  if (replaced == nullptr) {
    std::lock_guard<std::mutex> lock(g_installLock);
    replaced = g_replaced[install].load(std::memory_order_relaxed);
  }
  return replaced;
}

// The guard innermost on this thread; null outside every guard.
TavixThreadSlot<const TavixSchemaFileGuard> g_innermostGuard;

// An install handing a load on, kept on the stack of the thread that hands it on; `outer` is the
// one that the thread was handing on when the load came to this install.
struct HandingOn {
  size_t install;
  const HandingOn* outer;
};
TavixThreadSlot<const HandingOn> g_handingOn;  // the innermost on this thread
static_assert(kMaxInstalls <= 64, "one bit of a busy mask for each install");

// The installs that this thread is handing a load on in, one bit each. An install is handed a
// load only when it is not busy, so the list holds each install once at most.
uint64_t busyInstalls() {
  uint64_t busy = 0;
  for (const HandingOn* handing = g_handingOn.get(); handing != nullptr; handing = handing->outer) {
    busy |= uint64_t{1} << handing->install;
  }
  return busy;
}

// Hands a load on to the loader that `install` replaced, marking that install busy meanwhile. A
// load that cannot be marked could come round to the install again: it fails instead.
xmlParserInputPtr handOn(size_t install, const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  const xmlExternalEntityLoader replaced = replacedBy(install);
  if (replaced == nullptr) return nullptr;
  const HandingOn handing{install, g_handingOn.get()};
  if (!g_handingOn.set(&handing)) return nullptr;
  xmlParserInputPtr input = replaced(url, id, ctxt);
  g_handingOn.set(handing.outer);
  return input;
}

// The n-th install: inside a guard the rule, otherwise the loader that it replaced. A host loader
// that put itself back over an install, keeping that install as the loader it replaced, comes
// back to a busy install: the load goes on to the newest install below that is not busy, and
// fails when there is none, instead of running round the loop.
template <size_t kInstall>
xmlParserInputPtr installedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (g_innermostGuard.get() != nullptr) return schemaFileLoader(url, id, ctxt);
  const uint64_t busy = busyInstalls();
  for (size_t install = kInstall + 1; install-- > 0;) {
    if ((busy & (uint64_t{1} << install)) == 0) return handOn(install, url, id, ctxt);
  }
  return nullptr;
}

template <size_t... kInstalls>
constexpr std::array<xmlExternalEntityLoader, sizeof...(kInstalls)> installedLoaders(
    std::index_sequence<kInstalls...>) {
  return {{installedLoader<kInstalls>...}};
}
constexpr std::array<xmlExternalEntityLoader, kMaxInstalls> kInstalledLoaders =
    installedLoaders(std::make_index_sequence<kMaxInstalls>());

// Installs the rule over whatever loader is installed, unless one of its installs is: the install
// that replaced that same loader before, else a new one. False when every install is used up.
bool installOverHostLoader() {
  std::lock_guard<std::mutex> lock(g_installLock);
  const xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
  if (std::find(kInstalledLoaders.begin(), kInstalledLoaders.end(), current) != kInstalledLoaders.end()) {
    return true;
  }
  size_t install = 0;
  while (install < g_installs && g_replaced[install].load(std::memory_order_relaxed) != current) ++install;
  if (install == kMaxInstalls) return false;
  if (install == g_installs) {
    g_replaced[install].store(current, std::memory_order_release);
    ++g_installs;
  }
  xmlSetExternalEntityLoader(kInstalledLoaders[install]);
  return true;
}

}  // namespace

// Without a usable hand-on slot a host loader's chain could loop: the rule is not installed then.
TavixSchemaFileGuard::TavixSchemaFileGuard()
    : m_outer(g_innermostGuard.get()),
      m_installed(g_innermostGuard.set(this) && g_handingOn.usable() && installOverHostLoader()) {}

TavixSchemaFileGuard::~TavixSchemaFileGuard() { g_innermostGuard.set(m_outer); }

void tavixRefuseEscapedNulLocations(xmlParserCtxtPtr ctxt) {
  if (ctxt == nullptr || ctxt->sax == nullptr || ctxt->userData != ctxt) return;
  if (ctxt->sax->endDocument == xmlSAX2EndDocument) ctxt->sax->endDocument = endSchemaDocument;
}
