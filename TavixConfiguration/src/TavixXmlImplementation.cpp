#include "TavixXmlImplementation.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xpath.h>
#include <openssl/crypto.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TavixCryptor.h"
#include "TavixUtils.h"
#include "TavixXPathContext.h"

namespace {

bool declaresEntities(xmlDocPtr doc) {
  for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
    if (dtd != nullptr && (dtd->entities != nullptr || dtd->pentities != nullptr)) return true;
  }
  return false;
}

constexpr size_t kMaxNodeText = TAVIX_TEXT_SIZE - 1;

// Frees a query's context with libxml2's own call when it holds every table, else with ours.
void freeQueryContext(xmlXPathContextPtr ctxt) {
  if (ctxt == nullptr) return;
  if (ctxt->nsHash != nullptr && ctxt->funcHash != nullptr && ctxt->varHash != nullptr) {
    xmlXPathFreeContext(ctxt);
  } else {
    xmlXPathFreeContext_tavix(ctxt);
  }
}

bool hasNodes(xmlXPathObjectPtr result) {
  return result != nullptr && result->type == XPATH_NODESET && result->nodesetval != nullptr &&
         result->nodesetval->nodeNr > 0;
}

// Entity loader used while a schema is parsed and applied: no schema work fetches anything over
// the network (includes, imports and redefines go through this loader); local files load as
// before. Refused resources fail quietly; the schema reports the failure through its callbacks.
xmlExternalEntityLoader g_previousLoader = nullptr;

xmlParserInputPtr localOnlyLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (url != nullptr) {
    const char* scheme = strstr(url, "://");
    if (scheme != nullptr && !(scheme - url == 4 && strncmp(url, "file", 4) == 0)) return nullptr;
  }
  return g_previousLoader ? g_previousLoader(url, id, ctxt) : nullptr;
}

// Installs localOnlyLoader for its lifetime. With `quiet`, the thread's generic error channel
// discards messages too, so a decrypted schema's text never reaches standard error.
class SchemaGuard {
 public:
  explicit SchemaGuard(bool quiet)
      : m_quiet(quiet), m_savedError(xmlGenericError), m_savedErrorContext(xmlGenericErrorContext) {
    g_previousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(localOnlyLoader);
    if (m_quiet) xmlSetGenericErrorFunc(nullptr, err);
  }
  ~SchemaGuard() {
    if (m_quiet) xmlSetGenericErrorFunc(m_savedErrorContext, m_savedError);
    xmlSetExternalEntityLoader(g_previousLoader);
    g_previousLoader = nullptr;
  }
  SchemaGuard(const SchemaGuard&) = delete;
  SchemaGuard& operator=(const SchemaGuard&) = delete;

 private:
  bool m_quiet;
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

  if (strcmp(extension, "xml") == 0) {
    if (!isRegularFile(m_configFileName)) return;
    m_doc = xmlReadFile(m_configFileName, nullptr, XML_PARSE_NONET);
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
    // The text may hold the customer key: the parser writes none of it anywhere.
    m_doc = xmlReadMemory(text, static_cast<int>(length), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  } else {
    return;
  }
  if (m_doc == nullptr) return;
  // Entity references are expanded at every query of the text that holds them, so a few
  // kilobytes of nested entities can cost gigabytes per query. Configuration documents declare
  // none: a document that does is not taken.
  if (declaresEntities(m_doc)) {
    xmlFreeDoc(m_doc);
    m_doc = nullptr;
    return;
  }
  m_rootElement = xmlDocGetRootElement(m_doc);
  m_initialized = true;
}

QueryResult TavixXmlImplementation::selectSingleNode(const char* inputQueryString, char* value, bool isSearchInList) {
  if (inputQueryString == nullptr || !m_initialized) return QUERY_ERROR;
  if (!isSearchInList && value == nullptr) return QUERY_ERROR;
  xmlXPathContextPtr ctxt = xmlXPathNewContext_tavix(m_doc);
  if (ctxt == nullptr) return QUERY_ERROR;
  ctxt->node = m_rootElement;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST inputQueryString, ctxt);

  QueryResult status;
  if (result == nullptr) {
    status = QUERY_ERROR;
  } else if (!hasNodes(result)) {
    status = NODE_NOT_FOUND;
  } else if (isSearchInList) {
    status = QUERY_SUCCESS;
  } else {
    xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
    status = QUERY_ERROR;
    if (text != nullptr) {
      size_t length = strlen(reinterpret_cast<const char*>(text));
      if (length <= kMaxNodeText) {
        memcpy(value, text, length);
        status = QUERY_SUCCESS;
      }
      xmlFree(text);
    }
  }
  if (result != nullptr) xmlXPathFreeObject(result);
  freeQueryContext(ctxt);
  return status;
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
  xmlSchemaParserCtxtPtr parserContext = nullptr;
  if (encrypted) {
    char documentKey[TAVIX_KEY_SIZE] = {};
    initTavixKey(documentKey);
    const char* text = cryptor.decryptToMemory(path, documentKey);
    OPENSSL_cleanse(documentKey, sizeof(documentKey));
    if (text == nullptr) return false;
    size_t length = strlen(text);
    if (length > INT_MAX) return false;
    parserContext = xmlSchemaNewMemParserCtxt(text, static_cast<int>(length));
  } else {
    if (!isRegularFile(path)) return false;
    parserContext = xmlSchemaNewParserCtxt(path);
  }
  if (parserContext == nullptr) return false;
  xmlSchemaSetParserErrors(parserContext, err, err, stderr);
  xmlSchemaPtr schema = xmlSchemaParse(parserContext);
  xmlSchemaFreeParserCtxt(parserContext);
  if (schema == nullptr) return false;

  xmlSchemaValidCtxtPtr validContext = xmlSchemaNewValidCtxt(schema);
  if (validContext == nullptr) {
    xmlSchemaFree(schema);
    return false;
  }
  xmlSchemaSetValidErrors(validContext, err, err, stderr);
  m_initialized = m_doc != nullptr && xmlSchemaValidateDoc(validContext, m_doc) == 0;
  xmlSchemaFreeValidCtxt(validContext);
  xmlSchemaFree(schema);
  xmlSchemaCleanupTypes();
  return m_initialized;
}

QueryResult TavixXmlImplementation::selectListOfStringsByAttrName(const char* inputQueryString,
                                                                  const char* attributeName,
                                                                  std::vector<std::string>& resultVector) {
  if (inputQueryString == nullptr || attributeName == nullptr || m_doc == nullptr) return QUERY_ERROR;
  xmlXPathContextPtr ctxt = xmlXPathNewContext(m_doc);
  if (ctxt == nullptr) return QUERY_ERROR;
  ctxt->node = m_rootElement;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST inputQueryString, ctxt);
  freeQueryContext(ctxt);
  if (!hasNodes(result)) {
    if (result != nullptr) xmlXPathFreeObject(result);
    return QUERY_ERROR;
  }

  QueryResult status = QUERY_ERROR;
  std::vector<std::string> values;
  xmlNodeSetPtr nodes = result->nodesetval;
  for (int i = 0; i < nodes->nodeNr; ++i) {
    xmlNodePtr node = nodes->nodeTab[i];
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->properties == nullptr) continue;
    const xmlChar* name = node->properties->name;
    if (name == nullptr || strcmp(reinterpret_cast<const char*>(name), attributeName) != 0) continue;
    xmlChar* attributeValue = xmlGetProp(node, name);
    if (attributeValue == nullptr) {
      status = QUERY_ERROR;
      continue;
    }
    values.emplace_back(reinterpret_cast<const char*>(attributeValue));
    xmlFree(attributeValue);
    status = QUERY_SUCCESS;
  }
  resultVector.swap(values);
  xmlXPathFreeObject(result);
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
