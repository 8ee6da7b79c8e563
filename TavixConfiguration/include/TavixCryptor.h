// Whole-file AES-128-CBC decryption (PKCS#7 padding, one fixed initialisation vector, no header)
// of encrypted documents, schemas and curve files.
#pragma once

class TavixCryptor {
 public:
  TavixCryptor();
  ~TavixCryptor();
  TavixCryptor(const TavixCryptor&) = delete;
  TavixCryptor& operator=(const TavixCryptor&) = delete;

  // Releases the text, if any.
  void resetCryptor();

  // The text of the last decryption that succeeded, or null. Owned by the cryptor.
  const char* getDecryptedStr() const { return m_decToMemStr; }

  // Decrypts the regular file `inputFile` with the key text `given_key` (its first 16
  // characters, zero-padded; null, empty or "INVALID..." is refused). Returns the plaintext up to
  // its first NUL, owned by the cryptor until its next accepted decryption, reset or
  // destruction; null on failure. A file that does not open, is not a regular file, or a refused
  // key leave the earlier text in place; any later failure leaves none. The calling thread's
  // libcrypto error queue is empty afterwards.
  char* decryptToMemory(const char* inputFile, const char* given_key);

 private:
  char* m_decToMemStr;
};
