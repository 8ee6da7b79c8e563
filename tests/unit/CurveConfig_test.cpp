// Reading of encrypted curve files: keys, the 256 value lines, the keyed lines, the id taken
// from the file name, and files that are no curve.
#include "CurveConfig.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "TestSupport.h"

using namespace tavix_test;

namespace {

// The final slash is needed because file names are appended directly.
const char kDir[] = "/data/curves/";

// The expected id has the letter's character code from bit 16 upwards and the number below it. For
// 'g' (103) and 12 that is 103 * 65536 + 12 = 6750220. Numbers must stay below 65536 or they would
// run into the letter.
int CurveId(char letter, int number) { return (letter << 16) | number; }

// 256 value lines (value i + 1 on line i) followed by `keyed`.
std::string CurveText(const std::string& keyed = "ref1:10\nref2:20\npflag:1\n") {
  // Values count from 1 while getValue counts from 0, so getValue(0) is 1 and getValue(255) is
  // 256; a shift by one line would show.
  std::string text;
  for (int i = 1; i <= CurveConfig::CURVE_VALUE_COUNT; ++i) text += std::to_string(i) + "\n";
  return text + keyed;
}

std::string WriteCurve(const std::string& name, const std::string& text, const char* key = kDocumentKey) {
  std::string path = kDir + name;
  WriteEncryptedFile(path, text, key);
  return path;
}

// These are the starting values of a curve whose file was refused before any line was applied. The
// id tells this apart from a later failure: here it is still -1, whereas a file that passes
// validation and then breaks off in its lines already has the id from its name.
void ExpectUntouched(const CurveConfig& curve) {
  EXPECT_FALSE(curve.isValid());
  EXPECT_EQ(-1, curve.getId());
  EXPECT_EQ(0, curve.getValue(0));
  EXPECT_EQ(-1, curve.getRefPoint());
  EXPECT_EQ(-1, curve.getRefPoint2());
  EXPECT_EQ(1.0, curve.getPa());
  EXPECT_EQ(0, curve.getPOnlyFlag());
}

}  // namespace

TEST(CurveConfigTest, ValidCurveUnderTheDocumentKey) {
  // The file is encrypted with the document key although the constructor gets the customer key, so
  // the document key is tried whatever key the caller passes.
  CurveConfig curve(WriteCurve("curve_g12.ovic", CurveText()).c_str(), kCustomerKey);
  EXPECT_TRUE(curve.isValid());
  EXPECT_EQ(CurveId('g', 12), curve.getId());
  EXPECT_EQ(1, curve.getValue(0));
  EXPECT_EQ(256, curve.getValue(255));
  EXPECT_EQ(10, curve.getRefPoint());
  EXPECT_EQ(20, curve.getRefPoint2());
  EXPECT_EQ(1, curve.getPOnlyFlag());
  // Coefficients that the file does not give keep their starting values.
  EXPECT_EQ(1.0, curve.getPa());
  EXPECT_EQ(0.0, curve.getPb());
  EXPECT_EQ(0.0, curve.getPe());
}

TEST(CurveConfigTest, CustomerKeyFile) {
  std::string path = WriteCurve("curve_a1.ovic", CurveText(), kCustomerKey);
  EXPECT_TRUE(CurveConfig(path.c_str(), kCustomerKey).isValid());
  // Only the first 16 characters of a longer key text are kept and used.
  EXPECT_TRUE(CurveConfig(path.c_str(), (std::string(kCustomerKey) + "EXTRA").c_str()).isValid());
  // With a wrong or null customer key neither key opens the file, and the object stays at its
  // starting values.
  ExpectUntouched(CurveConfig(path.c_str(), "INVALID"));
  ExpectUntouched(CurveConfig(path.c_str(), nullptr));
}

// Here "ref2:" is absent, which refuses the text under either key. validateCurve only asks that
// the three keys occur somewhere: their order does not matter and they need no numbers.
TEST(CurveConfigTest, TextWithoutAllRequiredKeysIsNoCurve) {
  std::string text = CurveText("ref1:10\npflag:1\n");
  ExpectUntouched(CurveConfig(WriteCurve("curve_a1.ovic", text).c_str(), kCustomerKey));
  ExpectUntouched(CurveConfig(WriteCurve("curve_a2.ovic", text, kCustomerKey).c_str(), kCustomerKey));
  EXPECT_FALSE(CurveConfig::validateCurve(nullptr));
  EXPECT_TRUE(CurveConfig::validateCurve("pflag: ref2: ref1:"));
}

// Each of these must be refused without blocking. The FIFO has no writer, so an ordinary open for
// reading would wait forever. The plain file holds a correct curve text and fails only because it
// is not encrypted.
TEST(CurveConfigTest, FilesThatAreNoCurve) {
  MakeDirs(std::string(kDir) + "dir_a1.ovic");
  ASSERT_EQ(0, mkfifo((std::string(kDir) + "fifo_a1.ovic").c_str(), 0644));
  WriteFile(std::string(kDir) + "plain_a1.ovic", CurveText());
  WriteEncryptedFile(std::string(kDir) + "locked_a1.ovic", CurveText(), kDocumentKey, 0000);
  for (const char* name : {"dir_a1.ovic", "fifo_a1.ovic", "plain_a1.ovic", "locked_a1.ovic", "missing_a1.ovic"}) {
    SCOPED_TRACE(name);
    ExpectUntouched(CurveConfig((std::string(kDir) + name).c_str(), kCustomerKey));
  }
  ExpectUntouched(CurveConfig(nullptr, kCustomerKey));
}

// The character after the first underscore is the letter, lowercased, and the number is read right
// behind it. In "a_b_c3.ovic" the letter is 'b' and "_c3" gives no number, hence 0. Without an
// underscore the name's leading number is the id, so "15.ovic" is 15 and "g12.ovic" is 0.
TEST(CurveConfigTest, IdFromTheFileName) {
  struct Case {
    const char* name;
    int id;
  };
  const Case cases[] = {
      {"curve_g12.ovic", CurveId('g', 12)},
      {"curve_G12.ovic", CurveId('g', 12)},
      {"15.ovic", 15},
      {"g12.ovic", 0},
      {"a_b_c3.ovic", CurveId('b', 0)},
      {"x_5.ovic", 0},
      {"7.ovic.bak", 7},
      {"c_d4.ovic.ovic", CurveId('d', 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurveConfig curve(WriteCurve(c.name, CurveText()).c_str(), kCustomerKey);
    // A name that yields no usable id does not make the curve invalid; id 0 is an ordinary result
    // here.
    EXPECT_TRUE(curve.isValid());
    EXPECT_EQ(c.id, curve.getId());
  }
}

// A line counts only when its line feed is present. A last line without one is not applied and
// makes the curve invalid, while the id and all lines before it are kept.
TEST(CurveConfigTest, IncompleteLines) {
  // The keys that validation asks for stand on the first value line, which still reads 1.
  std::string values = "1 ref1: ref2: pflag:\n";
  for (int i = 2; i <= 255; ++i) values += std::to_string(i) + "\n";

  CurveConfig noFeedOn256(WriteCurve("curve_a1.ovic", values + "256").c_str(), kCustomerKey);
  EXPECT_FALSE(noFeedOn256.isValid());
  EXPECT_EQ(CurveId('a', 1), noFeedOn256.getId());
  EXPECT_EQ(1, noFeedOn256.getValue(0));
  EXPECT_EQ(255, noFeedOn256.getValue(254));
  EXPECT_EQ(0, noFeedOn256.getValue(255));

  CurveConfig exactly256(WriteCurve("curve_a2.ovic", values + "256\n").c_str(), kCustomerKey);
  EXPECT_TRUE(exactly256.isValid());
  EXPECT_EQ(256, exactly256.getValue(255));

  CurveConfig noFeedOnLast(WriteCurve("curve_a3.ovic", CurveText("ref1:10\nref2:20\npflag:1")).c_str(), kCustomerKey);
  EXPECT_FALSE(noFeedOnLast.isValid());
  EXPECT_EQ(CurveId('a', 3), noFeedOnLast.getId());
  EXPECT_EQ(20, noFeedOnLast.getRefPoint2());
  EXPECT_EQ(0, noFeedOnLast.getPOnlyFlag());  // the last line is not applied
}

TEST(CurveConfigTest, ValueLines) {
  std::string text = "99999999999\n-99999999999\nabc\n\n 12x\n-7\n";
  for (int i = 7; i <= 256; ++i) text += "0\n";
  CurveConfig curve(WriteCurve("curve_a1.ovic", text + "ref1:1\nref2:2\npflag:0\n").c_str(), kCustomerKey);
  EXPECT_TRUE(curve.isValid());
  // Values beyond the int range are clamped and the curve stays valid, unlike a keyed integer out
  // of range, which ends the reading.
  EXPECT_EQ(INT_MAX, curve.getValue(0));
  EXPECT_EQ(INT_MIN, curve.getValue(1));
  EXPECT_EQ(0, curve.getValue(2));
  EXPECT_EQ(0, curve.getValue(3));  // an empty line does not take the next line's number
  EXPECT_EQ(12, curve.getValue(4));
  EXPECT_EQ(-7, curve.getValue(5));
}

// The expected values come from strtol itself, clamped to int afterwards. The twenty-digit number
// exceeds even a 64-bit long: strtol returns LONG_MAX, which the comparison below then lowers to
// INT_MAX.
TEST(CurveConfigTest, ValueLinesReadAsStrtolClampedToInt) {
  const char* lines[] = {"2147483647", "-2147483648", "2147483648", "-2147483649", "\t+5", " \v\f\r-3",
                         "- 3",        "+",           "--1",        "0009",        "-0",   "12345678901234567890",
                         " \t\r",      "8"};  // white space alone does not reach into the next line
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\n";
  // The 14 lines of the table are filled up to 256 with "1", a value that would show if a line
  // were skipped or read twice near the end of the table.
  for (size_t i = sizeof(lines) / sizeof(lines[0]); i < 256; ++i) text += "1\n";
  CurveConfig curve(WriteCurve("curve_a1.ovic", text + "ref1:1\nref2:2\npflag:0\n").c_str(), kCustomerKey);
  ASSERT_TRUE(curve.isValid());
  for (size_t i = 0; i < sizeof(lines) / sizeof(lines[0]); ++i) {
    const long expected = strtol(lines[i], nullptr, 10);
    EXPECT_EQ(expected > INT_MAX   ? INT_MAX
              : expected < INT_MIN ? INT_MIN
                                   : static_cast<int>(expected),
              curve.getValue(static_cast<int>(i)))
        << lines[i];
  }
}

// Keyed lines are applied in order until one is malformed. The expected fields show how far
// reading got: whatever stands before the bad line is kept, the bad line and those after it leave
// the starting values.
TEST(CurveConfigTest, KeyedLines) {
  const std::string kRequired = "ref1:10\nref2:20\n";
  struct Case {
    const char* name;
    std::string keyed;
    bool valid;
    int ref1, flag;
    double pa, pb;
  };
  // Any positive pflag is stored as 1, zero and negative ones as 0. In "integer out of range" the
  // bad line comes first, so flag stays 0 although pflag:1 follows; in "double out of range" pflag
  // was read before pa:1e999 failed, so flag is 1 but pb stays 0.0.
  const Case cases[] = {
      {"spaced integer", "ref1: 40\nref2:20\npflag:2\n", true, 40, 1, 1.0, 0.0},
      {"later line wins", kRequired + "pflag:1\npa:2.5\npa:1e-3\nunknown line\n", true, 10, 1, 0.001, 0.0},
      {"flag zero", kRequired + "pflag:0\n", true, 10, 0, 1.0, 0.0},
      {"flag negative", kRequired + "pflag:-1\n", true, 10, 0, 1.0, 0.0},
      {"hexadecimal double", kRequired + "pflag:1\npb:0x1p3\n", true, 10, 1, 1.0, 8.0},
      // The value starts after as many characters as the key has: ":40" is no number.
      {"key not at line start", "ref2:20\npflag:1\nxref1:40\n", false, -1, 1, 1.0, 0.0},
      {"flag without number", kRequired + "pflag:\n", false, 10, 0, 1.0, 0.0},
      {"integer out of range", "ref1:2147483648\nref2:20\npflag:1\n", false, -1, 0, 1.0, 0.0},
      {"double out of range", kRequired + "pflag:1\npa:1e999\npb:2\n", false, 10, 1, 1.0, 0.0},
      {"malformed stops reading", kRequired + "pa:x\npflag:1\n", false, 10, 0, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurveConfig curve(WriteCurve("curve_a1.ovic", CurveText(c.keyed)).c_str(), kCustomerKey);
    EXPECT_EQ(c.valid, curve.isValid());
    // The id is expected for the invalid cases too, because all of these texts contain the three
    // keys and fail only while their lines are being read.
    EXPECT_EQ(CurveId('a', 1), curve.getId());
    EXPECT_EQ(c.ref1, curve.getRefPoint());
    EXPECT_EQ(c.flag, curve.getPOnlyFlag());
    EXPECT_DOUBLE_EQ(c.pa, curve.getPa());
    EXPECT_DOUBLE_EQ(c.pb, curve.getPb());
  }
}
