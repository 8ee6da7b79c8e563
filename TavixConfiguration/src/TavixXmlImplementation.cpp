#include "TavixXmlImplementation.h"

#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xpath.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "TavixCryptor.h"
#include "TavixUniqueFd.h"
#include "TavixUtils.h"
#include "TavixXPathContext.h"

namespace {

constexpr size_t kMaxNodeText = TAVIX_TEXT_SIZE - 1;
constexpr int kDocumentOptions = XML_PARSE_NONET | XML_PARSE_NOENT;
// libxml2 takes a buffer's length as an int.
constexpr size_t kMaxSchemaFile = INT_MAX;

// Frees a query's context with libxml2's own call when it holds every table, else with ours.
void freeQueryContext(xmlXPathContextPtr ctxt) {
  if (ctxt == nullptr) return;
  if (ctxt->nsHash != nullptr && ctxt->funcHash != nullptr && ctxt->varHash != nullptr) {
    xmlXPathFreeContext(ctxt);
  } else {
    xmlXPathFreeContext_tavix(ctxt);
  }
}

// Owners of the libxml2 objects that a call holds, so that none is lost when a C++ allocation
// throws while it is held.
struct QueryContextDeleter {
  void operator()(xmlXPathContextPtr ctxt) const { freeQueryContext(ctxt); }
};
struct XPathObjectDeleter {
  void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
struct XmlTextDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
struct ParserContextDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct SchemaParserContextDeleter {
  void operator()(xmlSchemaParserCtxtPtr ctxt) const { xmlSchemaFreeParserCtxt(ctxt); }
};
struct SchemaDeleter {
  void operator()(xmlSchemaPtr schema) const { xmlSchemaFree(schema); }
};
struct SchemaValidContextDeleter {
  void operator()(xmlSchemaValidCtxtPtr ctxt) const { xmlSchemaFreeValidCtxt(ctxt); }
};
using QueryContext = std::unique_ptr<xmlXPathContext, QueryContextDeleter>;
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;
using XmlText = std::unique_ptr<xmlChar, XmlTextDeleter>;
using ParserContext = std::unique_ptr<xmlParserCtxt, ParserContextDeleter>;
using SchemaParserContext = std::unique_ptr<xmlSchemaParserCtxt, SchemaParserContextDeleter>;
using Schema = std::unique_ptr<xmlSchema, SchemaDeleter>;
using SchemaValidContext = std::unique_ptr<xmlSchemaValidCtxt, SchemaValidContextDeleter>;

bool hasNodes(xmlXPathObjectPtr result) {
  return result != nullptr && result->type == XPATH_NODESET && result->nodesetval != nullptr &&
         result->nodesetval->nodeNr > 0;
}

// --- Documents ---

bool isExternal(xmlEntityPtr entity) {
  return entity != nullptr && entity->etype != XML_INTERNAL_GENERAL_ENTITY &&
         entity->etype != XML_INTERNAL_PARAMETER_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY;
}

// Ends the parse: the document does not open. Clearing wellFormed also keeps libxml2 from
// looking the entity up once more on its own.
void refuseDocument(xmlParserCtxtPtr ctxt) {
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// libxml2's own factor for entities that grow a document out of proportion, and its limit on
// the nesting of entities without XML_PARSE_HUGE. Like libxml2, which lets small expansions
// through before its ratio applies, every document may expand a fixed amount besides.
constexpr size_t kMaxExpansion = 10;
constexpr size_t kFreeExpansion = 64 * 1024;
constexpr int kMaxEntityDepth = 40;

// What the document parse running on this thread may still expand; null outside one.
thread_local size_t* t_expansionLeft = nullptr;

// Sets the expansion allowed to the parse of a `sourceLength`-byte source for its lifetime.
// libxml2 2.9 bounds neither entities expanded in attribute values nor the copies of entities
// that hold attributes, so every reference pays for its whole expansion here.
class ExpansionBudget {
 public:
  explicit ExpansionBudget(size_t sourceLength)
      : m_left(std::min(sourceLength, SIZE_MAX / 4 / kMaxExpansion) * kMaxExpansion + kFreeExpansion) {
    t_expansionLeft = &m_left;
  }
  ~ExpansionBudget() { t_expansionLeft = nullptr; }
  ExpansionBudget(const ExpansionBudget&) = delete;
  ExpansionBudget& operator=(const ExpansionBudget&) = delete;

 private:
  size_t m_left;
};

// The bytes that `entity` expands to, each reference in it counted with its own expansion; more
// than `limit` as soon as the count passes it (a loop or a nesting deeper than libxml2 takes
// counts as beyond any limit).
size_t expansionCost(xmlDocPtr doc, xmlEntityPtr entity, size_t limit, int depth) {
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
  if (depth > kMaxEntityDepth) return SIZE_MAX;
  size_t cost = 0;
  const xmlChar* text = entity->content;
  while (text != nullptr && *text != '\0' && cost <= limit) {
    const xmlChar* end = text + 1;
    if (*text == '&' && *end != '#') {
      while (*end != '\0' && *end != ';' && *end != '&') ++end;
    }
    if (*text != '&' || *end != ';') {
      ++cost;
      ++text;
      continue;
    }
    cost += static_cast<size_t>(end - text) + 1;
    XmlText name(xmlStrndup(text + 1, static_cast<int>(end - text - 1)));
    if (name == nullptr) return SIZE_MAX;
    xmlEntityPtr referenced = xmlGetDocEntity(doc, name.get());
    if (referenced != nullptr && !isExternal(referenced) && cost <= limit) {
      const size_t nested = expansionCost(doc, referenced, limit - cost, depth + 1);
      cost = nested > limit - cost ? SIZE_MAX : cost + nested;
    }
    text = end + 1;
  }
  return cost;
}

// Charges a reference to `entity` to the running parse; false when it does not fit.
bool chargeExpansion(xmlDocPtr doc, xmlEntityPtr entity) {
  if (t_expansionLeft == nullptr || entity == nullptr) return true;
  const size_t cost = expansionCost(doc, entity, *t_expansionLeft, 0);
  if (cost > *t_expansionLeft) return false;
  *t_expansionLeft -= cost;
  return true;
}

// Entity lookups of a document parse: a reference to an external entity (general or parameter),
// or one whose expansion passes the parse's budget, ends the parse before anything is loaded or
// copied; internal entities are found as usual.
template <bool parameter>
xmlEntityPtr getInternalEntityOfKind(void* userData, const xmlChar* name) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (ctxt == nullptr) return nullptr;
  if (ctxt->myDoc != nullptr) {
    xmlEntityPtr declared =
        parameter ? xmlGetParameterEntity(ctxt->myDoc, name) : xmlGetDocEntity(ctxt->myDoc, name);
    if (isExternal(declared) || !chargeExpansion(ctxt->myDoc, declared)) {
      refuseDocument(ctxt);
      return nullptr;
    }
  }
  return parameter ? xmlSAX2GetParameterEntity(userData, name) : xmlSAX2GetEntity(userData, name);
}

// A parser context for one document: entities are expanded once, here, within libxml2's own
// limits, and no external entity, parameter entity or subset is ever loaded.
ParserContext newDocumentParser() {
  ParserContext ctxt(xmlNewParserCtxt());
  if (ctxt == nullptr || ctxt->sax == nullptr) return nullptr;
  ctxt->sax->getEntity = getInternalEntityOfKind<false>;
  ctxt->sax->getParameterEntity = getInternalEntityOfKind<true>;
  return ctxt;
}

bool isDeclaredReference(xmlDocPtr doc, xmlNodePtr node) {
  return node->type == XML_ENTITY_REF_NODE && xmlGetDocEntity(doc, node->name) != nullptr;
}

// False when the parse left a reference to a declared entity in the tree: its text would be
// expanded again at every query. References to entities that are not declared expand to nothing.
bool isFullyExpanded(xmlDocPtr doc) {
  xmlNodePtr node = doc->children;
  while (node != nullptr) {
    if (isDeclaredReference(doc, node)) return false;
    if (node->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        for (xmlNodePtr value = attribute->children; value != nullptr; value = value->next) {
          if (isDeclaredReference(doc, value)) return false;
        }
      }
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == reinterpret_cast<xmlNodePtr>(doc)) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
  return true;
}

// The parsed document, or null when there is none or it is not fully expanded.
xmlDocPtr acceptDocument(xmlDocPtr doc) {
  if (doc != nullptr && !isFullyExpanded(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

// --- Schemas ---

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

// Entity loader used while a schema is parsed and applied; the schema file itself and every
// location that it includes, imports or redefines come through it. Only a local regular file
// loads, opened once without blocking and read from that descriptor; anything else (a FIFO, a
// device, a directory, another scheme) fails at once, as a missing file. The input keeps the
// location as its name, so relative locations resolve against the including file. Refused
// resources fail quietly; the schema reports the failure through its callbacks.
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

// Installs localFileLoader for its lifetime. With `quiet`, the thread's generic error channel
// discards messages too, so a decrypted schema's text never reaches standard error.
class SchemaGuard {
 public:
  explicit SchemaGuard(bool quiet)
      : m_quiet(quiet),
        m_savedLoader(xmlGetExternalEntityLoader()),
        m_savedError(xmlGenericError),
        m_savedErrorContext(xmlGenericErrorContext) {
    xmlSetExternalEntityLoader(localFileLoader);
    if (m_quiet) xmlSetGenericErrorFunc(nullptr, err);
  }
  ~SchemaGuard() {
    if (m_quiet) xmlSetGenericErrorFunc(m_savedErrorContext, m_savedError);
    xmlSetExternalEntityLoader(m_savedLoader);
  }
  SchemaGuard(const SchemaGuard&) = delete;
  SchemaGuard& operator=(const SchemaGuard&) = delete;

 private:
  bool m_quiet;
  xmlExternalEntityLoader m_savedLoader;
  xmlGenericErrorFunc m_savedError;
  void* m_savedErrorContext;
};

}  // namespace

void err(void* /*ctx*/, const char* /*msg*/, ...) {}

TavixXmlImplementation::TavixXmlImplementation(const char* configFilePath, const char* key)
    : m_doc(nullptr), m_rootElement(nullptr), m_initialized(false), m_configFileName(), m_key() {
  if (key != nullptr && strnlen(key, TAVIX_KEY_SIZE - 1) == TAVIX_KEY_SIZE - 1) {
    memcpy(m_key, key, TAVIX_KEY_SIZE - 1);
  } else {
    copyBounded(m_key, sizeof(m_key), TAVIX_INVALID_TEXT);
  }
  if (configFilePath == nullptr) return;
  // A longer name is not cut: it would name another file.
  if (strnlen(configFilePath, sizeof(m_configFileName)) >= sizeof(m_configFileName)) return;
  copyBounded(m_configFileName, sizeof(m_configFileName), configFilePath);
  init();
}

TavixXmlImplementation::~TavixXmlImplementation() {
  if (m_doc != nullptr) xmlFreeDoc(m_doc);
  OPENSSL_cleanse(m_key, sizeof(m_key));
}

void TavixXmlImplementation::init() {
  const char* dot = strrchr(m_configFileName, '.');
  if (dot == nullptr || dot == m_configFileName) return;
  const char* extension = dot + 1;

  xmlDocPtr doc = nullptr;
  size_t sourceLength = 0;
  if (strcmp(extension, "xml") == 0) {
    // Parsed from the one descriptor that was checked: a FIFO or a device never blocks, and the
    // file cannot be swapped between the check and the read.
    off_t size = 0;
    TavixUniqueFd fd(openRegularFile(m_configFileName, O_RDONLY, &size));
    if (fd.get() < 0) return;
    sourceLength = static_cast<size_t>(size);
    ParserContext parser = newDocumentParser();
    if (parser == nullptr) return;
    ExpansionBudget budget(sourceLength);
    doc = xmlCtxtReadFd(parser.get(), fd.get(), m_configFileName, nullptr, kDocumentOptions);
  } else if (strcmp(extension, "xenc") == 0) {
    if (strcmp(m_key, TAVIX_INVALID_TEXT) == 0) return;
    TavixCryptor cryptor;
    const char* text = cryptor.decryptToMemory(m_configFileName, m_key);
    if (text == nullptr) return;
    if (strstr(text, "tavix") == nullptr && strstr(text, "client") == nullptr && strstr(text, "Threshold") == nullptr) {
      return;
    }
    size_t length = strlen(text);
    if (length > INT_MAX) return;
    sourceLength = length;
    ParserContext parser = newDocumentParser();
    if (parser == nullptr) return;
    ExpansionBudget budget(sourceLength);
    // The text may hold the customer key: the parser writes none of it anywhere.
    doc = xmlCtxtReadMemory(parser.get(), text, static_cast<int>(length), nullptr, nullptr,
                            kDocumentOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  } else {
    return;
  }
  m_doc = acceptDocument(doc);
  if (m_doc == nullptr) return;
  m_rootElement = xmlDocGetRootElement(m_doc);
  m_initialized = true;
}

QueryResult TavixXmlImplementation::selectSingleNode(const char* inputQueryString, char* value, bool isSearchInList) {
  if (inputQueryString == nullptr || !m_initialized) return QUERY_ERROR;
  if (!isSearchInList && value == nullptr) return QUERY_ERROR;
  QueryContext ctxt(xmlXPathNewContext_tavix(m_doc));
  if (ctxt == nullptr) return QUERY_ERROR;
  ctxt->node = m_rootElement;
  XPathObject result(xmlXPathEvalExpression(BAD_CAST inputQueryString, ctxt.get()));

  if (result == nullptr) return QUERY_ERROR;
  if (!hasNodes(result.get())) return NODE_NOT_FOUND;
  if (isSearchInList) return QUERY_SUCCESS;
  XmlText text(xmlNodeGetContent(result->nodesetval->nodeTab[0]));
  if (text == nullptr) return QUERY_ERROR;
  size_t length = strlen(reinterpret_cast<const char*>(text.get()));
  if (length > kMaxNodeText) return QUERY_ERROR;
  memcpy(value, text.get(), length);
  return QUERY_SUCCESS;
}

bool TavixXmlImplementation::isNodeValid(const char* inputQueryString) {
  return selectSingleNode(inputQueryString, nullptr, true) == QUERY_SUCCESS;
}

int TavixXmlImplementation::getIntValueFromXml(const char* query, unsigned int maxLength, int defaultValue) {
  if (!m_initialized) return defaultValue;
  char buffer[TAVIX_TEXT_SIZE] = {};
  if (selectSingleNode(query, buffer, false) != QUERY_SUCCESS) return defaultValue;
  return getValueFromResource(buffer, maxLength, defaultValue, false);
}

float TavixXmlImplementation::getFloatValueFromXml(const char* query) {
  if (!m_initialized) return -1.0f;
  char buffer[TAVIX_TEXT_SIZE] = {};
  if (selectSingleNode(query, buffer, false) != QUERY_SUCCESS) return -1.0f;
  return static_cast<float>(atof(buffer));
}

bool TavixXmlImplementation::getStringValueFromXml(const char* query, char* value) {
  if (value == nullptr) return false;
  value[0] = '\0';
  if (!m_initialized) return false;
  char buffer[TAVIX_TEXT_SIZE] = {};
  if (selectSingleNode(query, buffer, false) != QUERY_SUCCESS) return false;
  // The text and its terminator: a caller's buffer needs no zeros beyond the text.
  size_t length = strlen(buffer);
  memcpy(value, buffer, length + 1);
  return length > 0;
}

bool TavixXmlImplementation::validate(const char* path) {
  if (path == nullptr || !checkFileExists(path)) return false;
  const bool encrypted = strstr(path, ".xsde") != nullptr;

  SchemaGuard guard(encrypted);
  TavixCryptor cryptor;
  SchemaParserContext parserContext;
  if (encrypted) {
    char documentKey[TAVIX_KEY_SIZE] = {};
    initTavixKey(documentKey);
    const char* text = cryptor.decryptToMemory(path, documentKey);
    OPENSSL_cleanse(documentKey, sizeof(documentKey));
    if (text == nullptr) return false;
    size_t length = strlen(text);
    if (length > INT_MAX) return false;
    parserContext.reset(xmlSchemaNewMemParserCtxt(text, static_cast<int>(length)));
  } else {
    // The schema file itself is read through the guard's loader.
    parserContext.reset(xmlSchemaNewParserCtxt(path));
  }
  if (parserContext == nullptr) return false;
  xmlSchemaSetParserErrors(parserContext.get(), err, err, stderr);
  Schema schema(xmlSchemaParse(parserContext.get()));
  parserContext.reset();
  if (schema == nullptr) return false;

  SchemaValidContext validContext(xmlSchemaNewValidCtxt(schema.get()));
  if (validContext == nullptr) return false;
  xmlSchemaSetValidErrors(validContext.get(), err, err, stderr);
  m_initialized = m_doc != nullptr && xmlSchemaValidateDoc(validContext.get(), m_doc) == 0;
  validContext.reset();
  schema.reset();
  xmlSchemaCleanupTypes();
  return m_initialized;
}

QueryResult TavixXmlImplementation::selectListOfStringsByAttrName(const char* inputQueryString,
                                                                  const char* attributeName,
                                                                  std::vector<std::string>& resultVector) {
  if (inputQueryString == nullptr || attributeName == nullptr || m_doc == nullptr) return QUERY_ERROR;
  QueryContext ctxt(xmlXPathNewContext(m_doc));
  if (ctxt == nullptr) return QUERY_ERROR;
  ctxt->node = m_rootElement;
  XPathObject result(xmlXPathEvalExpression(BAD_CAST inputQueryString, ctxt.get()));
  ctxt.reset();
  if (!hasNodes(result.get())) return QUERY_ERROR;

  QueryResult status = QUERY_ERROR;
  std::vector<std::string> values;
  xmlNodeSetPtr nodes = result->nodesetval;
  for (int i = 0; i < nodes->nodeNr; ++i) {
    xmlNodePtr node = nodes->nodeTab[i];
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->properties == nullptr) continue;
    const xmlChar* name = node->properties->name;
    if (name == nullptr || strcmp(reinterpret_cast<const char*>(name), attributeName) != 0) continue;
    XmlText attributeValue(xmlGetProp(node, name));
    if (attributeValue == nullptr) {
      status = QUERY_ERROR;
      continue;
    }
    values.emplace_back(reinterpret_cast<const char*>(attributeValue.get()));
    status = QUERY_SUCCESS;
  }
  resultVector.swap(values);
  return status;
}

bool validateWithSchemaFrom(TavixXmlImplementation* document, const char* dirName, const char* plainFormat,
                            const char* encryptedFormat) {
  if (document == nullptr || !document->isOK() || dirName == nullptr) return false;
  char plainPath[TAVIX_TEXT_SIZE] = {};
  char encryptedPath[TAVIX_TEXT_SIZE] = {};
  const bool plainFits = formatBounded(plainPath, sizeof(plainPath), plainFormat, dirName);
  const bool encryptedFits = formatBounded(encryptedPath, sizeof(encryptedPath), encryptedFormat, dirName);
  if (plainFits && checkFileExists(plainPath)) return document->validate(plainPath);
  if (encryptedFits && checkFileExists(encryptedPath)) return document->validate(encryptedPath);
  return false;
}
