// Whole-file decryption: formats, keys, the text kept across decryptions, non-regular files and
// the error queue.
#include "TavixCryptor.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"

using namespace tavix_test;

namespace {

const char kFirstText[] = "<tavix>first</tavix>";

// Leaves `cryptor` holding kFirstText.
void HoldFirstText(TavixCryptor& cryptor) {
  WriteEncryptedFile("/tmp/first.xenc", kFirstText, kDocumentKey);
  ASSERT_NE(nullptr, cryptor.decryptToMemory("/tmp/first.xenc", kDocumentKey));
  ASSERT_STREQ(kFirstText, cryptor.getDecryptedStr());
}

}  // namespace

TEST(TavixCryptor, DecryptsToTheTextBeforeTheFirstNul) {
  const std::string longText = std::string(1500, 'x') + "end";
  const struct {
    const char* name;
    std::string plaintext;
    std::string expected;
  } kCases[] = {
      {"short", "<client>v</client>", "<client>v</client>"},
      {"padding only", "", ""},
      {"one whole block", std::string(16, 'b'), std::string(16, 'b')},
      {"several chunks", longText, longText},
      {"nul in the middle", std::string("head\0tail", 9), "head"},
      {"nul at the start", std::string("\0tail", 5), ""},
      {"nul in a later chunk", std::string(1000, 'a') + std::string("\0", 1) + std::string(600, 'b'),
       std::string(1000, 'a')},
  };
  for (const char* key : {kDocumentKey, kCustomerKey}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " / " + key);
      WriteEncryptedFile("/tmp/case.xenc", c.plaintext, key);
      if (c.plaintext.empty()) {
        ASSERT_EQ(16u, ReadFile("/tmp/case.xenc").size());
      }
      TavixCryptor cryptor;
      const char* text = cryptor.decryptToMemory("/tmp/case.xenc", key);
      ASSERT_NE(nullptr, text);
      EXPECT_EQ(c.expected, std::string(text));
      EXPECT_EQ(text, cryptor.getDecryptedStr());
    }
  }
}

TEST(TavixCryptor, MalformedCiphertextFailsAndDropsTheText) {
  WriteEncryptedFile("/tmp/ok.xenc", std::string(40, 'q'), kDocumentKey);
  const std::string whole = ReadFile("/tmp/ok.xenc");  // 48 bytes
  const struct {
    const char* name;
    std::string content;
  } kCases[] = {
      {"empty file", ""},
      {"17 bytes", whole.substr(0, 17)},
      {"33 bytes", whole.substr(0, 33)},
      {"one byte", whole.substr(0, 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TavixCryptor cryptor;
    HoldFirstText(cryptor);
    WriteFile("/tmp/bad.xenc", c.content);
    EXPECT_EQ(nullptr, cryptor.decryptToMemory("/tmp/bad.xenc", kDocumentKey));
    EXPECT_EQ(nullptr, cryptor.getDecryptedStr());
  }
}

TEST(TavixCryptor, WrongKeyFails) {
  WriteEncryptedFile("/tmp/doc.xenc", "<tavix><a>1</a></tavix>", kDocumentKey);
  WriteEncryptedFile("/tmp/cust.xenc", "<tavix><a>1</a></tavix>", kCustomerKey);
  TavixCryptor cryptor;
  EXPECT_EQ(nullptr, cryptor.decryptToMemory("/tmp/doc.xenc", kCustomerKey));
  EXPECT_EQ(nullptr, cryptor.decryptToMemory("/tmp/cust.xenc", kDocumentKey));
  ASSERT_NE(nullptr, cryptor.decryptToMemory("/tmp/cust.xenc", kCustomerKey));
  EXPECT_STREQ("<tavix><a>1</a></tavix>", cryptor.getDecryptedStr());
}

TEST(TavixCryptor, RefusedKeysKeepTheEarlierText) {
  const char* kRefused[] = {nullptr, "", "INVALID", "INVALIDbutLonger"};
  // A file that the refused texts would open if they were used as keys.
  WriteEncryptedFile("/tmp/inv.xenc", "<tavix/>", "INVALIDbutLonger");
  for (const char* key : kRefused) {
    SCOPED_TRACE(key ? key : "(null)");
    TavixCryptor cryptor;
    HoldFirstText(cryptor);
    EXPECT_EQ(nullptr, cryptor.decryptToMemory("/tmp/inv.xenc", key));
    EXPECT_STREQ(kFirstText, cryptor.getDecryptedStr());
  }
}

TEST(TavixCryptor, KeyIsTheFirstSixteenCharactersZeroPadded) {
  const std::string key15 = "FifteenCharKey!";
  ASSERT_EQ(15u, key15.size());
  WriteEncryptedFile("/tmp/k15.xenc", "<client/>", key15);
  TavixCryptor cryptor;
  ASSERT_NE(nullptr, cryptor.decryptToMemory("/tmp/k15.xenc", key15.c_str()));
  EXPECT_STREQ("<client/>", cryptor.getDecryptedStr());

  // Characters after the sixteenth are not used.
  WriteEncryptedFile("/tmp/k16.xenc", "<client/>", kCustomerKey);
  const std::string longer = std::string(kCustomerKey) + "tail";
  ASSERT_NE(nullptr, cryptor.decryptToMemory("/tmp/k16.xenc", longer.c_str()));
  EXPECT_STREQ("<client/>", cryptor.getDecryptedStr());
}

TEST(TavixCryptor, FilesThatDoNotOpenKeepTheEarlierText) {
  alarm(20);  // a FIFO must not block the call
  ASSERT_EQ(0, mkfifo("/tmp/curve_a1.ovic", 0644));
  MakeDirs("/etc/tavix/curve_b2.ovic");
  WriteEncryptedFile("/tmp/locked.xenc", "<tavix/>", kDocumentKey, 0000);
  const char* kPaths[] = {"/tmp/missing.xenc", "/tmp/curve_a1.ovic", "/etc/tavix/curve_b2.ovic", "/tmp/locked.xenc"};
  for (const char* path : kPaths) {
    SCOPED_TRACE(path);
    TavixCryptor cryptor;
    HoldFirstText(cryptor);
    EXPECT_EQ(nullptr, cryptor.decryptToMemory(path, kDocumentKey));
    EXPECT_STREQ(kFirstText, cryptor.getDecryptedStr());
  }
  alarm(0);
}

TEST(TavixCryptor, SecondDecryptionReplacesTheText) {
  WriteEncryptedFile("/tmp/second.xenc", "<tavix>second</tavix>", kCustomerKey);
  TavixCryptor cryptor;
  HoldFirstText(cryptor);
  ASSERT_NE(nullptr, cryptor.decryptToMemory("/tmp/second.xenc", kCustomerKey));
  EXPECT_STREQ("<tavix>second</tavix>", cryptor.getDecryptedStr());
  cryptor.resetCryptor();
  EXPECT_EQ(nullptr, cryptor.getDecryptedStr());
}

TEST(TavixCryptor, ErrorQueueIsEmptyAfterwards) {
  WriteEncryptedFile("/tmp/good.xenc", "<tavix/>", kDocumentKey);
  WriteFile("/tmp/odd.xenc", std::string(17, 'z'));
  const struct {
    const char* path;
    const char* key;
    bool succeeds;
  } kCases[] = {
      {"/tmp/good.xenc", kDocumentKey, true},
      {"/tmp/good.xenc", kCustomerKey, false},
      {"/tmp/odd.xenc", kDocumentKey, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.key);
    ERR_raise(ERR_LIB_USER, 1);  // an earlier error on this thread is drained too
    TavixCryptor cryptor;
    EXPECT_EQ(c.succeeds, cryptor.decryptToMemory(c.path, c.key) != nullptr);
    EXPECT_EQ(0u, ERR_get_error());
  }
}
