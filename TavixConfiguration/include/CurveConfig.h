// One curve: 256 integer values, two reference points, five polynomial coefficients and a flag,
// read from an encrypted curve file (".ovic") at construction. The curve id comes from the file
// name. A plain value that owns nothing; it is copied whole into the product's curve list.
#pragma once

#include "TavixConfigDefs.h"

class CurveConfig {
 public:
  static constexpr int CURVE_VALUE_COUNT = 256;

  // Key texts of the keyed lines after the value lines.
  static const char* const REF1;
  static const char* const REF2;
  static const char* const PA;
  static const char* const PB;
  static const char* const PC;
  static const char* const PD;
  static const char* const PE;
  static const char* const PFLAG;

  // Reads the curve file at `path`, trying the built-in document key and then `customerKey`
  // (at most 17 bytes kept, always terminated; may be null). isValid() tells the outcome.
  CurveConfig(const char* path, const char* customerKey);
  ~CurveConfig() = default;

  // Decrypts, validates and parses the regular file at `path` into the fields. True when the
  // curve is whole and without a fault. A file that decrypts to no valid curve text changes
  // nothing (the id stays -1); otherwise the id is taken from the name whatever the result.
  bool readFromFile(const char* path);

  // True when `decryptedString` contains each of "ref1:", "ref2:" and "pflag:".
  static bool validateCurve(const char* decryptedString);

  int getId() const { return m_id; }
  bool isValid() const { return m_curveValid; }
  int getValue(int index) const { return (index >= 0 && index < CURVE_VALUE_COUNT) ? m_values[index] : 0; }
  int getRefPoint() const { return m_refPoint; }
  int getRefPoint2() const { return m_refPoint2; }
  double getPa() const { return m_p_a; }
  double getPb() const { return m_p_b; }
  double getPc() const { return m_p_c; }
  double getPd() const { return m_p_d; }
  double getPe() const { return m_p_e; }
  int getPOnlyFlag() const { return m_pOnlyFlag; }

 private:
  int m_id;
  int m_values[CURVE_VALUE_COUNT];
  int m_refPoint;
  int m_refPoint2;
  double m_p_a;
  double m_p_b;
  double m_p_c;
  double m_p_d;
  double m_p_e;
  int m_pOnlyFlag;
  bool m_curveValid;
  char m_customerKey[TAVIX_KEY_SIZE];
};
