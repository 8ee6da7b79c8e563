// One opened configuration document: a plain (.xml) or encrypted (.xenc) file, queried by XPath
// and validated against a plain (.xsd) or encrypted (.xsde) schema. Every failure is silent and
// shows only in the results.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "TavixConfigDefs.h"

enum QueryResult : int {
  QUERY_SUCCESS = 0,
  QUERY_ERROR = 1,
  NODE_NOT_FOUND = 2,
};

class TavixXmlImplementation {
 public:
  // Opens `configFilePath` (may be null: the object stays unopened; so does a name of more than
  // 255 characters, which is never cut). Only the extensions "xml" (plain) and "xenc"
  // (encrypted; parsed only when its text holds "tavix", "client" or "Threshold") open. `key`
  // (may be null) is the document key; only its first 16 characters count, and a shorter key
  // means no key, which leaves an .xenc document unopened. A decrypted text writes no parser
  // message anywhere. A plain document is opened once without blocking and parsed from that
  // descriptor only when it is a regular file. Entities are expanded once, at the parse, within
  // libxml2's own limits and within the expansion budget of TavixExpansionBudget.h: all their
  // references together may build what the densest document of the same size without entities
  // builds and 64 KiB, counting the nodes they build as well as their characters, and a reference
  // or a node beyond it leaves the document unopened before it is built. Nothing external is ever loaded: a
  // reference to an external entity leaves the document unopened, and so does a reference to a
  // declared entity left in the tree.
  TavixXmlImplementation(const char* configFilePath, const char* key);
  ~TavixXmlImplementation();
  TavixXmlImplementation(const TavixXmlImplementation&) = delete;
  TavixXmlImplementation& operator=(const TavixXmlImplementation&) = delete;

  // The document was parsed and has not failed its last validation.
  bool isOK() const { return m_initialized; }

  // Evaluates `inputQueryString` from the root element in a context offering only the XPath
  // functions contains and name. With `isSearchInList` it only tests for a node. Otherwise it
  // copies the first node's text (at most 255 characters, without a terminator) into the
  // caller's zero-filled buffer of at least 256 bytes; a longer text gives QUERY_ERROR and
  // leaves the buffer alone. An empty or non-node result gives NODE_NOT_FOUND.
  QueryResult selectSingleNode(const char* inputQueryString, char* value, bool isSearchInList);

  // True when the query yields a non-empty node set.
  bool isNodeValid(const char* inputQueryString);

  // The leading decimal number of the node's text when it has fewer than `maxLength`
  // characters; `defaultValue` when the node is missing, its text too long or the document is
  // not usable.
  int getIntValueFromXml(const char* query, unsigned int maxLength, int defaultValue);

  // atof of the node's text; -1.0 when the node is missing or the document is not usable.
  float getFloatValueFromXml(const char* query);

  // Writes the node's text and a terminator into the caller's buffer of at least 256 bytes
  // (the empty text on every failure); true when it is present and not empty.
  bool getStringValueFromXml(const char* query, char* value);

  // Validates the document against the schema `path` (encrypted when the path holds ".xsde",
  // decrypted with the built-in key). When the schema could be used, the document counts as
  // usable exactly when it passed; otherwise its state stays. Every file that schema work reads
  // (a plain schema and every location that a schema includes, imports or redefines) is opened
  // once without blocking and, only when it is a local regular file, read from that descriptor as
  // the parser asks for it; anything else, and a location whose unescaping holds a NUL, fails at
  // once, as a missing file. Relative locations resolve against the including file (against the
  // working directory for a decrypted schema, which has no name). Each schema document expands
  // its entities as a document does, all the schema documents of the validation within one budget
  // (each file's size counted once, however its location is spelled): one beyond it, or with a
  // reference to an external entity, does not parse, and the schema cannot be used.
  // Schema messages are discarded, and so are parser messages about a decrypted schema. The rule
  // for schema files serves only the validation's own thread (TavixSchemaLoader.h): every other
  // parse in the process is served by the external entity loader that the host installed last
  // (after 64 distinct host loaders installed over the library's, validations answer false).
  // Schema validations must not overlap with one another or with any other schema work in the
  // process: each releases libxml2's schema type tables at its end.
  bool validate(const char* path);

  // The values of `attributeName` over the query's nodes (in a full XPath context), taking
  // each node only when that attribute is its first; replaces `resultVector` once the query
  // found nodes. QUERY_SUCCESS when the last matching node had a value, else QUERY_ERROR. A
  // failed allocation throws std::bad_alloc and leaves `resultVector` as it was.
  QueryResult selectListOfStringsByAttrName(const char* inputQueryString, const char* attributeName,
                                            std::vector<std::string>& resultVector);

 private:
  void init();

  xmlDocPtr m_doc;
  xmlNodePtr m_rootElement;
  bool m_initialized;
  char m_configFileName[TAVIX_TEXT_SIZE];
  char m_key[TAVIX_KEY_SIZE];
};

// Validates the loaded `document` (may be null) against the schema named by `plainFormat` filled
// with `dirName` when that file opens, else against `encryptedFormat`'s. False without a loaded
// document, a directory, or either schema file; a path that does not fit its 256-byte buffer
// counts as a schema file that is not there.
bool validateWithSchemaFrom(TavixXmlImplementation* document, const char* dirName, const char* plainFormat,
                            const char* encryptedFormat);

// Error and warning callback of libxml2's schema parser and validator: discards every message.
void err(void* ctx, const char* msg, ...);
