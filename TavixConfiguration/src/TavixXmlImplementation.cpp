#include "TavixXmlImplementation.h"

#include <fcntl.h>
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
#include <memory>

#include "TavixCryptor.h"
#include "TavixExpansionBudget.h"
#include "TavixSchemaLoader.h"
#include "TavixUniqueFd.h"
#include "TavixUtils.h"
#include "TavixXPathContext.h"
#include "TavixXmlText.h"

namespace {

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

// Owners of the libxml2 objects that a call holds, so that none is lost when a C++ allocation
// throws while it is held.
struct QueryContextDeleter {
  void operator()(xmlXPathContextPtr ctxt) const { freeQueryContext(ctxt); }
};
struct XPathObjectDeleter {
  void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
struct DocumentDeleter {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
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
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;
using SchemaParserContext = std::unique_ptr<xmlSchemaParserCtxt, SchemaParserContextDeleter>;
using Schema = std::unique_ptr<xmlSchema, SchemaDeleter>;
using SchemaValidContext = std::unique_ptr<xmlSchemaValidCtxt, SchemaValidContextDeleter>;

bool hasNodes(xmlXPathObjectPtr result) {
  return result != nullptr && result->type == XPATH_NODESET && result->nodesetval != nullptr &&
         result->nodesetval->nodeNr > 0;
}

// With `quiet`, the thread's generic error channel discards messages for its lifetime, so that a
// decrypted schema's text never reaches standard error.
class QuietGenericErrors {
 public:
  explicit QuietGenericErrors(bool quiet)
      : m_quiet(quiet), m_savedError(xmlGenericError), m_savedErrorContext(xmlGenericErrorContext) {
    if (m_quiet) xmlSetGenericErrorFunc(nullptr, err);
  }
  ~QuietGenericErrors() {
    if (m_quiet) xmlSetGenericErrorFunc(m_savedErrorContext, m_savedError);
  }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  bool m_quiet;
  xmlGenericErrorFunc m_savedError;
  void* m_savedErrorContext;
};

// The tree of a decrypted schema, parsed as every schema document is (see
// tavixPrepareSchemaDocumentParse and tavixRefuseEscapedNulLocations) and without a message. It
// carries libxml2's name for a schema read from memory, against which its relative locations
// resolve as against the working directory.
xmlDocPtr parseDecryptedSchema(const char* text) {
  const size_t length = strlen(text);
  if (length > INT_MAX) return nullptr;
  TavixParserContext parser = tavixNewDocumentParser();
  if (parser == nullptr) return nullptr;
  tavixPrepareSchemaDocumentParse(parser.get(), length, nullptr);
  tavixRefuseEscapedNulLocations(parser.get());
  return xmlCtxtReadMemory(parser.get(), text, static_cast<int>(length), "in_memory_buffer", nullptr,
                           TAVIX_DOCUMENT_PARSE_OPTIONS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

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
    TavixParserContext parser = tavixNewDocumentParser();
    if (parser == nullptr) return;
    TavixExpansionBudget budget(sourceLength);
    doc = xmlCtxtReadFd(parser.get(), fd.get(), m_configFileName, nullptr, TAVIX_DOCUMENT_PARSE_OPTIONS);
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
    TavixParserContext parser = tavixNewDocumentParser();
    if (parser == nullptr) return;
    TavixExpansionBudget budget(sourceLength);
    // The text may hold the customer key: the parser writes none of it anywhere.
    doc = xmlCtxtReadMemory(parser.get(), text, static_cast<int>(length), nullptr, nullptr,
                            TAVIX_DOCUMENT_PARSE_OPTIONS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  } else {
    return;
  }
  m_doc = tavixAcceptExpandedDocument(doc);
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
  TavixXmlText text(xmlNodeGetContent(result->nodesetval->nodeTab[0]));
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

  TavixSchemaFileGuard schemaFiles;
  if (!schemaFiles.installed()) return false;
  // Shared by the validation's schema documents: each adds its own allowance as it is parsed.
  TavixExpansionBudget expansion(0);
  QuietGenericErrors quiet(encrypted);
  TavixCryptor cryptor;
  // The decrypted schema's tree, kept until the schema made from it is freed.
  Document decrypted;
  SchemaParserContext parserContext;
  if (encrypted) {
    char documentKey[TAVIX_KEY_SIZE] = {};
    initTavixKey(documentKey);
    const char* text = cryptor.decryptToMemory(path, documentKey);
    OPENSSL_cleanse(documentKey, sizeof(documentKey));
    if (text == nullptr) return false;
    decrypted.reset(parseDecryptedSchema(text));
    if (decrypted == nullptr) return false;
    parserContext.reset(xmlSchemaNewDocParserCtxt(decrypted.get()));
  } else {
    // The schema file itself is read through the guard's loader.
    parserContext.reset(xmlSchemaNewParserCtxt(path));
  }
  if (parserContext == nullptr) return false;
  xmlSchemaSetParserErrors(parserContext.get(), err, err, stderr);
  Schema schema(xmlSchemaParse(parserContext.get()));
  parserContext.reset();
  // A schema document that passed its budget did not parse, even where libxml2 skips it.
  if (schema == nullptr || expansion.refused()) return false;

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
    TavixXmlText attributeValue(xmlGetProp(node, name));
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
