#include "TavixCryptor.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "TavixConfigDefs.h"
#include "TavixUniqueFd.h"
#include "TavixUtils.h"

namespace {

constexpr size_t kChunkSize = 512;
constexpr size_t kOutputSize = kChunkSize + 2 * 16;  // a chunk and two cipher blocks
constexpr size_t kSlack = 33;
constexpr int kKeyLength = 16;

const unsigned char kIv[16] = {0x6b, 0x0e, 0x48, 0xd2, 0xc7, 0xa1, 0xf5, 0x39,
                               0x04, 0xe6, 0xb8, 0xd1, 0xa3, 0xc2, 0xf7, 0xe5};

// Owns a cipher context; frees it and empties the thread's error queue.
class CipherContext {
 public:
  CipherContext() : m_ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() {
    EVP_CIPHER_CTX_free(m_ctx);
    while (ERR_get_error() != 0) {
    }
  }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* get() const { return m_ctx; }

 private:
  EVP_CIPHER_CTX* m_ctx;
};

// Owns a buffer from new[].
class Buffer {
 public:
  explicit Buffer(size_t size) : m_data(new (std::nothrow) char[size]) {}
  ~Buffer() { delete[] m_data; }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  char* get() const { return m_data; }
  char* release() {
    char* data = m_data;
    m_data = nullptr;
    return data;
  }

 private:
  char* m_data;
};

bool isKeyRefused(const char* key) {
  return key == nullptr || key[0] == '\0' || strncmp(key, TAVIX_INVALID_TEXT, sizeof(TAVIX_INVALID_TEXT) - 1) == 0;
}

// Appends `length` bytes of `output` at `*used`: bytes up to the first NUL are copied, the rest
// of the span is zero-filled, and a NUL follows. False when that would reach `capacity`.
bool append(char* buffer, size_t capacity, size_t* used, const unsigned char* output, int length) {
  size_t span = static_cast<size_t>(length);
  if (*used + span >= capacity) return false;
  const void* nul = memchr(output, '\0', span);
  size_t copied = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - output) : span;
  memcpy(buffer + *used, output, copied);
  memset(buffer + *used + copied, 0, span - copied);
  *used += span;
  buffer[*used] = '\0';
  return true;
}

ssize_t readChunk(int fd, unsigned char* chunk) {
  ssize_t got;
  do {
    got = read(fd, chunk, kChunkSize);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

TavixCryptor::TavixCryptor() : m_decToMemStr(nullptr) {}

TavixCryptor::~TavixCryptor() { resetCryptor(); }

void TavixCryptor::resetCryptor() {
  delete[] m_decToMemStr;
  m_decToMemStr = nullptr;
}

char* TavixCryptor::decryptToMemory(const char* inputFile, const char* given_key) {
  if (inputFile == nullptr) return nullptr;
  off_t size = 0;
  TavixUniqueFd file(openRegularFile(inputFile, O_RDONLY, &size));
  if (file.get() < 0) return nullptr;
  if (size < 0 || static_cast<uintmax_t>(size) > SIZE_MAX - kSlack) return nullptr;
  const size_t capacity = static_cast<size_t>(size) + kSlack;

  if (isKeyRefused(given_key)) return nullptr;
  Buffer work(capacity);
  if (work.get() == nullptr) return nullptr;

  // The key text's first 16 characters, zero-padded when it is shorter.
  unsigned char key[kKeyLength] = {};
  memcpy(key, given_key, strnlen(given_key, kKeyLength));

  resetCryptor();

  CipherContext ctx;
  bool ready = ctx.get() != nullptr &&
               EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, nullptr, nullptr, 0) == 1 &&
               EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, kIv, 0) == 1;
  OPENSSL_cleanse(key, sizeof(key));
  if (!ready) return nullptr;

  size_t used = 0;
  work.get()[0] = '\0';
  unsigned char chunk[kChunkSize];
  unsigned char output[kOutputSize];
  for (;;) {
    ssize_t got = readChunk(file.get(), chunk);
    if (got <= 0) break;
    int outLength = 0;
    if (EVP_CipherUpdate(ctx.get(), output, &outLength, chunk, static_cast<int>(got)) != 1) return nullptr;
    if (!append(work.get(), capacity, &used, output, outLength)) return nullptr;
  }
  file.reset();

  int finalLength = 0;
  bool finished = EVP_CipherFinal_ex(ctx.get(), output, &finalLength) == 1 &&
                  append(work.get(), capacity, &used, output, finalLength);
  if (!finished) return nullptr;

  Buffer text(capacity);
  if (text.get() == nullptr) return nullptr;
  memset(text.get(), 0, capacity);
  memcpy(text.get(), work.get(), strnlen(work.get(), capacity));
  m_decToMemStr = text.release();
  return m_decToMemStr;
}
