/*
 * Puts fixtures on disk, plain or encrypted, silences and confines libxml2, and cuts fuzz input
 * into parts. WriteEncryptedFile passes its data through Encrypt to WriteFile, which makes the
 * parent directories and then calls TryWriteFile. A fixture that cannot be made ends the process,
 * and only TryWriteFile reports failure to its caller. InputParts is a cursor over bytes it does
 * not own, so the order of its calls defines a target's input format.
 */
#include "FuzzSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavix_fuzz {

// One AES block long. The extern declarations in FuzzSupport.h give this array and the key
// external linkage, which a const at namespace scope lacks by default.
const unsigned char kIv[16] = {0x6b, 0x0e, 0x48, 0xd2, 0xc7, 0xa1, 0xf5, 0x39,
                               0x04, 0xe6, 0xb8, 0xd1, 0xa3, 0xc2, 0xf7, 0xe5};
// 16 characters and the NUL; Encrypt uses the 16.
const char kFuzzCustomerKey[17] = "FuzzCustomerK3y!";

void CheckFailed(const char* what, const char* file, int line) {
  fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", file, line, what);
  abort();
}

namespace {

// Empty functions are needed because a null handler makes libxml2 fall back to its default output.
void discardGeneric(void*, const char*, ...) {}
void discardStructured(void*, xmlErrorPtr) {}

// Every external resource that libxml2 asks for passes here. A remote one asked for without
// XML_PARSE_NONET means the library let a document or schema reach the network: that is a
// finding. Nothing remote is ever fetched.
xmlParserInputPtr guardedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (url != nullptr) {
    const char* scheme = strstr(url, "://");
    bool remote = scheme != nullptr && !(scheme - url == 4 && strncmp(url, "file", 4) == 0);
    if (remote) {
      // Without a parser context no option can be seen, which counts as XML_PARSE_NONET not being
      // set.
      bool noNet = ctxt != nullptr && (ctxt->options & XML_PARSE_NONET) != 0;
      if (!noNet)
        CheckFailed("libxml2 was asked to fetch a remote resource without XML_PARSE_NONET", __FILE__, __LINE__);
      return nullptr;
    }
  }
  return xmlNoNetExternalEntityLoader(url, id, ctxt);
}

}  // namespace

// The handlers stay in force for later parses, so targets call this from LLVMFuzzerInitialize,
// before any document is read.
void QuietLibxml() {
  xmlSetGenericErrorFunc(nullptr, discardGeneric);
  xmlSetStructuredErrorFunc(nullptr, discardStructured);
  xmlSetExternalEntityLoader(guardedLoader);
}

void MakeDirs(const std::string& path, mode_t mode) {
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    // For /tmp/fuzz the prefixes are an empty one (skipped), /tmp and /tmp/fuzz. The last one ends
    // at path.size(), which puts start past the end and stops the loop.
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    // An existing directory is accepted and keeps its mode.
    if (!partial.empty() && mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      fprintf(stderr, "cannot create %s: %s\n", partial.c_str(), strerror(errno));
      abort();
    }
    start = slash + 1;
  }
}

bool TryWriteFile(const std::string& path, const void* data, size_t size, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  // Handles short writes by continuing at done. With size 0 the loop is skipped and an empty file
  // results, which fuzz_cache uses to force a renewal.
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // chmod sets the exact mode, since the one given to open is narrowed by the umask and ignored
  // for an existing file.
  return done == size && chmod(path.c_str(), mode) == 0;
}

void WriteFile(const std::string& path, const void* data, size_t size, mode_t mode) {
  size_t slash = path.rfind('/');
  // A slash at position 0 means the parent is the root, which needs no creating.
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  if (!TryWriteFile(path, data, size, mode)) {
    fprintf(stderr, "cannot write %s: %s\n", path.c_str(), strerror(errno));
    abort();
  }
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::string Encrypt(const void* data, size_t size, const char* key) {
  unsigned char keyBytes[16] = {};
  if (key != nullptr) memcpy(keyBytes, key, strnlen(key, sizeof(keyBytes)));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding adds 1 to 16 bytes, so 32 spare bytes are enough.
  std::string out(size + 32, '\0');
  int length = 0;
  int finalLength = 0;
  // The chain stops at the first failing step. For 20 bytes of data, Update writes one block of 16
  // and Final puts the padded rest behind it, another 16, so the 52-byte buffer is cut to 32.
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keyBytes, kIv) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &length,
                              static_cast<const unsigned char*>(data), static_cast<int>(size)) == 1 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + length, &finalLength) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    fprintf(stderr, "encryption of a fixture failed\n");
    abort();
  }
  out.resize(static_cast<size_t>(length + finalLength));
  return out;
}

void WriteEncryptedFile(const std::string& path, const void* data, size_t size, const char* key, mode_t mode) {
  std::string cipher = Encrypt(data, size, key);
  WriteFile(path, cipher.data(), cipher.size(), mode);
}

std::string FileTimeStamp(const std::string& path) {
  struct stat st;
  // Uses the status-change time, which chmod and rename also move, so a stamp has to be taken
  // after the last such step.
  if (stat(path.c_str(), &st) != 0) return std::string();
  struct tm local;
  time_t seconds = st.st_ctim.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return std::string();
  char text[64];
  size_t n = strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
  return std::string(text, n);
}

uint8_t InputParts::Byte(uint8_t fallback) {
  if (m_size == 0) return fallback;
  uint8_t b = m_data[0];
  ++m_data;
  --m_size;
  return b;
}

// With fewer than 4 bytes left nothing is consumed, and they remain for the next call. The bytes
// 01 02 00 00 give 0x0201, or 513.
uint32_t InputParts::Word(uint32_t fallback) {
  if (m_size < 4) return fallback;
  uint32_t w = static_cast<uint32_t>(m_data[0]) | static_cast<uint32_t>(m_data[1]) << 8 |
               static_cast<uint32_t>(m_data[2]) << 16 | static_cast<uint32_t>(m_data[3]) << 24;
  m_data += 4;
  m_size -= 4;
  return w;
}

std::string InputParts::Field() {
  // Comes before memchr because the data pointer may be null when the size is 0.
  if (m_size == 0) return std::string();
  const void* nul = memchr(m_data, 0, m_size);
  size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_data) : m_size;
  std::string field(reinterpret_cast<const char*>(m_data), length);
  // The NUL is consumed but not returned: "ab", NUL, "cd" gives "ab" and leaves "cd". A leading
  // NUL gives an empty field too, so only Empty() tells whether the input has ended.
  size_t consumed = nul ? length + 1 : length;
  m_data += consumed;
  m_size -= consumed;
  return field;
}

std::string InputParts::Rest() {
  if (m_size == 0) return std::string();
  // Built with an explicit length, so NUL bytes inside the rest are kept.
  std::string rest(reinterpret_cast<const char*>(m_data), m_size);
  m_data += m_size;
  m_size = 0;
  return rest;
}

}  // namespace tavix_fuzz
