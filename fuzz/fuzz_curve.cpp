// Curve files: any plaintext, encrypted by the harness, then read by CurveConfig. Input: a flags
// byte (bits 0-1: 0 the document key, 1 the customer key, 2 the customer key while the reader
// knows none, 3 the document key with no customer key given; bits 2-4: the file name), then the
// plaintext.
#include <stddef.h>
#include <stdint.h>

#include <list>
#include <string>

#include "CurveConfig.h"
#include "FuzzSupport.h"
#include "TavixBuildSettings.h"

namespace {

const char* const kNames[] = {
    "/etc/tavix/curve_g12.ovic", "/etc/tavix/15.ovic",
    "/etc/tavix/g12.ovic",       "/etc/tavix/a_b_c3.ovic",
    "/etc/tavix/x_5.ovic",       "/etc/tavix/7.ovic.bak",
    "/etc/tavix/curve_G-1.ovic", "/etc/tavix/curve_z99999999999.ovic",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavix_fuzz::MakeDirs("/etc/tavix");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavix_fuzz::InputParts in(data, size);
  uint8_t flags = in.Byte();
  std::string plaintext = in.Rest();
  int keyMode = flags & 3;
  const char* path = kNames[(flags >> 2) & 7];

  const char* encryptionKey = (keyMode == 1 || keyMode == 2) ? tavix_fuzz::kFuzzCustomerKey : TAVIX_DOCUMENT_KEY;
  const char* readerKey = keyMode == 2 ? "INVALID" : keyMode == 3 ? nullptr : tavix_fuzz::kFuzzCustomerKey;
  tavix_fuzz::WriteEncryptedFile(path, plaintext.data(), plaintext.size(), encryptionKey);

  bool validates = CurveConfig::validateCurve(plaintext.c_str());
  CurveConfig curve(path, readerKey);
  if (curve.isValid()) FUZZ_CHECK(validates && keyMode != 2);
  if (!validates && keyMode != 2) FUZZ_CHECK(!curve.isValid() && curve.getId() == -1);

  unsigned sum = static_cast<unsigned>(curve.getId()) + static_cast<unsigned>(curve.getRefPoint()) +
                 static_cast<unsigned>(curve.getRefPoint2()) + static_cast<unsigned>(curve.getPOnlyFlag());
  for (int i = -1; i <= CurveConfig::CURVE_VALUE_COUNT; ++i) sum ^= static_cast<unsigned>(curve.getValue(i));
  double coefficients = curve.getPa() + curve.getPb() + curve.getPc() + curve.getPd() + curve.getPe();
  (void)sum;
  (void)coefficients;
  FUZZ_CHECK(curve.getPOnlyFlag() == 0 || curve.getPOnlyFlag() == 1);

  // The product keeps curves by value in a list.
  std::list<CurveConfig> curves;
  curves.push_front(curve);
  FUZZ_CHECK(curves.front().getId() == curve.getId() && curves.front().isValid() == curve.isValid());
  (void)curve.readFromFile(path);
  tavix_fuzz::RemoveFile(path);
  return 0;
}
