// Any file bytes and any key text through the whole-file decryption. Input: a flags byte, the
// key length (mod 18), the key bytes, then the file. With flag bit 0 the rest is taken as a
// plaintext that the harness encrypts under the same key, and the decryption must give it back.
#include <openssl/err.h>
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "TavixCryptor.h"

namespace {
const char kFile[] = "/tmp/fuzz/decrypt.bin";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavix_fuzz::MakeDirs("/tmp/fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix_fuzz::InputParts in(data, size);
  uint8_t flags = in.Byte();
  size_t keyLength = in.Byte() % 18;
  // A key buffer as every caller passes it: the text, then zero bytes to 17.
  char key[17] = {};
  for (size_t i = 0; i < keyLength; ++i) {
    uint8_t b = in.Byte();
    if (i < 16) key[i] = static_cast<char>(b);
  }
  key[16] = '\0';
  size_t textLength = strnlen(key, sizeof(key));
  memset(key + textLength, 0, sizeof(key) - textLength);
  bool refused = key[0] == '\0' || strncmp(key, "INVALID", 7) == 0;

  std::string body = in.Rest();
  bool encrypt = (flags & 1) != 0;
  if (encrypt) {
    tavix_fuzz::WriteEncryptedFile(kFile, body.data(), body.size(), key);
  } else {
    tavix_fuzz::WriteFile(kFile, body);
  }

  TavixCryptor cryptor;
  const char* text = cryptor.decryptToMemory(kFile, key);
  FUZZ_CHECK(ERR_get_error() == 0);
  FUZZ_CHECK(text == cryptor.getDecryptedStr());
  if (refused) FUZZ_CHECK(text == nullptr);
  if (text != nullptr) {
    size_t length = strlen(text);
    FUZZ_CHECK(length <= body.size());
    if (encrypt) {
      std::string expected(body.c_str());  // the plaintext up to its first NUL
      FUZZ_CHECK(expected == text);
    }
  } else if (encrypt && !refused) {
    FUZZ_CHECK(!"a file encrypted under its own key did not decrypt");
  }

  // A decryption that cannot open its file keeps the earlier text.
  std::string before = text ? text : "";
  bool had = text != nullptr;
  FUZZ_CHECK(cryptor.decryptToMemory("/tmp/fuzz/missing.bin", key) == nullptr);
  FUZZ_CHECK((cryptor.getDecryptedStr() != nullptr) == had);
  if (had) FUZZ_CHECK(before == cryptor.getDecryptedStr());

  // A second decryption of the same file on the same cryptor.
  const char* again = cryptor.decryptToMemory(kFile, key);
  FUZZ_CHECK((again != nullptr) == had);
  if (had) FUZZ_CHECK(before == again);
  cryptor.resetCryptor();
  FUZZ_CHECK(cryptor.getDecryptedStr() == nullptr);
  FUZZ_CHECK(ERR_get_error() == 0);
  return 0;
}
