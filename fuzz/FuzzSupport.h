// Helpers shared by the fuzz targets: fixture files at the device locations (the targets run in
// the sandbox, where those locations are private writable directories), encryption of fixtures
// with libcrypto directly (never with the code under test), and splitting an input into parts.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace tavix_fuzz {

// The fixed initialisation vector of every encrypted file.
extern const unsigned char kIv[16];
// A customer key for fixtures (16 characters).
extern const char kFuzzCustomerKey[17];

// Aborts with a message when an invariant of the code under test does not hold: libFuzzer then
// keeps the input as a crash.
#define FUZZ_CHECK(cond)                                               \
  do {                                                                 \
    if (!(cond)) ::tavix_fuzz::CheckFailed(#cond, __FILE__, __LINE__); \
  } while (0)
[[noreturn]] void CheckFailed(const char* what, const char* file, int line);

// Sends libxml2's parser and XPath messages nowhere, so that the fuzzers run at full speed, and
// keeps libxml2 off the network whatever a document or schema refers to.
void QuietLibxml();

// Creates `path` and its missing parents.
void MakeDirs(const std::string& path, mode_t mode = 0755);
// Writes `size` bytes to `path` (creating missing directories), then sets `mode`. Aborts on
// failure: a fixture that cannot be written means the target does not test anything.
void WriteFile(const std::string& path, const void* data, size_t size, mode_t mode = 0644);
inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  WriteFile(path, text.data(), text.size(), mode);
}
// The same without aborting: false when the file cannot be written (for names that input makes).
bool TryWriteFile(const std::string& path, const void* data, size_t size, mode_t mode = 0644);
void RemoveFile(const std::string& path);

// AES-128-CBC with PKCS#7 padding under the first 16 bytes of `key` (zero bytes after a shorter
// key text) and the fixed IV.
std::string Encrypt(const void* data, size_t size, const char* key);
void WriteEncryptedFile(const std::string& path, const void* data, size_t size, const char* key, mode_t mode = 0644);
inline void WriteEncryptedFile(const std::string& path, const std::string& text, const char* key) {
  WriteEncryptedFile(path, text.data(), text.size(), key);
}

// The status-change time of `path` as "%Y%m%d%H%M%S" in local time; empty when stat fails.
std::string FileTimeStamp(const std::string& path);

// Takes an input apart: NUL-ended fields from the front, then the rest.
class InputParts {
 public:
  InputParts(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // The next byte, or `fallback` when none is left.
  uint8_t Byte(uint8_t fallback = 0);
  // The 4 next bytes as a little-endian value, or `fallback` when fewer are left.
  uint32_t Word(uint32_t fallback = 0);
  // The bytes up to the next NUL (dropped), or all that is left when there is none.
  std::string Field();
  // Everything that is left.
  std::string Rest();
  bool Empty() const { return m_size == 0; }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

}  // namespace tavix_fuzz
