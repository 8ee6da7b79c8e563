// The conversion between standard UTF-8 and UTF-16: well-formed texts both ways, every ill-formed
// UTF-8 sequence as U+FFFD, lone surrogates, U+0000 and the bounded output.
#include "TavixUtf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string Hex(const std::string& bytes) {
  std::string text;
  char digits[4];
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof(digits), "%02X ", c);
    text += digits;
  }
  return text;
}

std::string Hex(const std::u16string& units) {
  std::string text;
  char digits[6];
  for (char16_t u : units) {
    snprintf(digits, sizeof(digits), "%04X ", static_cast<unsigned>(u));
    text += digits;
  }
  return text;
}

// The UTF-16 form of `utf8`, with room for as many code units as it has bytes.
std::u16string ToUtf16(const std::string& utf8) {
  std::vector<uint16_t> units(utf8.size() + 1);
  size_t length = 0;
  EXPECT_TRUE(tavixUtf8ToUtf16(utf8.data(), utf8.size(), units.data(), utf8.size(), length)) << Hex(utf8);
  return std::u16string(units.begin(), units.begin() + length);
}

bool ToUtf8(const std::u16string& utf16, std::string& utf8) {
  const std::vector<uint16_t> units(utf16.begin(), utf16.end());
  return tavixUtf16ToUtf8(units.data(), units.size(), utf8);
}

}  // namespace

TEST(TavixUtf, WellFormedTextsConvertExactlyBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"/data/tables", u"/data/tables"},
      {"\x7F", u"\u007F"},
      {"\xC2\x80", u"\u0080"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEE\x80\x80", u"\uE000"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"/data/tables-\xC3\xA9\xF0\x9F\x98\x80/x", u"/data/tables-\u00E9\U0001F600/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(c.utf16), Hex(ToUtf16(c.utf8))) << Hex(c.utf8);
    std::string utf8;
    EXPECT_TRUE(ToUtf8(c.utf16, utf8)) << Hex(c.utf16);
    EXPECT_EQ(Hex(c.utf8), Hex(utf8)) << Hex(c.utf16);
  }
}

TEST(TavixUtf, IllFormedUtf8BecomesOneReplacementPerMaximalPart) {
  const std::u16string r = u"\uFFFD";
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\x80", r},                                          // stray continuation bytes
      {"a\xBF\x80z", u"a" + r + r + u"z"},                  //
      {"\xC0\x80", r + r},                                  // overlong forms (modified UTF-8's U+0000)
      {"\xC1\xBF", r + r},                                  //
      {"\xE0\x80\xAF", r + r + r},                          //
      {"\xE0\x9F\xBF", r + r + r},                          //
      {"\xF0\x80\x80\xAF", r + r + r + r},                  //
      {"\xF0\x8F\xBF\xBF", r + r + r + r},                  //
      {"\xED\xA0\x80", r + r + r},                          // encoded surrogates
      {"\xED\xBF\xBF", r + r + r},                          //
      {"\xED\xA0\xBD\xED\xB8\x80", r + r + r + r + r + r},  // modified UTF-8's U+1F600
      {"\xF4\x90\x80\x80", r + r + r + r},                  // above U+10FFFF
      {"\xF5\x80\x80\x80", r + r + r + r},                  //
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},          // bytes that never occur
      {"\xFE\xFF", r + r},                                  //
      {"\xC3", r},                                          // truncated sequences
      {"\xE2\x82", r},                                      //
      {"\xF0\x9F\x98", r},                                  //
      {"\xF0\x9F\x98"s + "a", r + u"a"},                    //
      {"\xF0\x9F"s + "\xC3\xA9", r + u"\u00E9"},            //
      {"/x\xF0\x9F\x98", u"/x" + r},                        // cut by a 255-byte limit
      {"a\xF1\x80\x80\xE1\x80\xC2"s + "b\x80" + "c\x80\xBF" + "d", u"a" + r + r + r + u"b" + r + u"c" + r + r + u"d"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.utf16), Hex(ToUtf16(c.utf8))) << Hex(c.utf8);
}

// A lone surrogate names no character: the text has no exact UTF-8 form, as a path or name
// it would stand for another one.
TEST(TavixUtf, TextHoldingALoneSurrogateHasNoUtf8Form) {
  for (const std::u16string& text : {u"\xD83D"s, u"\xDE00"s, u"a\xD83D"s + u"b", u"\xDE00\xD83D"s,
                                     u"\xD83D\xD83D\xDE00"s, u"\xD83D\xDE00\xDE00"s}) {
    std::string utf8 = "untouched";
    EXPECT_FALSE(ToUtf8(text, utf8)) << Hex(text);
    EXPECT_EQ("untouched", utf8);
  }
  std::string utf8;
  EXPECT_TRUE(ToUtf8(u"\xD83D\xDE00"s, utf8));
  EXPECT_EQ("\xF0\x9F\x98\x80", utf8);
}

TEST(TavixUtf, TextHoldingNulHasNoUtf8Form) {
  for (const std::u16string& text : {u"\0"s, u"/tmp/file\0/x"s, u"com.app\0"s, u"\xD83D\0"s}) {
    std::string utf8 = "untouched";
    EXPECT_FALSE(ToUtf8(text, utf8)) << Hex(text);
    EXPECT_EQ("untouched", utf8);
  }
}

TEST(TavixUtf, EveryCodePointRoundTrips) {
  std::string utf8;
  for (uint32_t codePoint = 1; codePoint <= 0x10FFFF; ++codePoint) {
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
    std::u16string utf16;
    if (codePoint < 0x10000) {
      utf16 += static_cast<char16_t>(codePoint);
    } else {
      utf16 += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      utf16 += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
    ASSERT_TRUE(ToUtf8(utf16, utf8));
    const size_t bytes = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    ASSERT_EQ(bytes, utf8.size()) << codePoint;
    ASSERT_TRUE(utf16 == ToUtf16(utf8)) << codePoint;
  }
}

TEST(TavixUtf, EveryTwoByteInputFitsInAsManyCodeUnits) {
  uint16_t units[2];
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const char bytes[] = {static_cast<char>(first), static_cast<char>(second)};
      size_t length = 9;
      ASSERT_TRUE(tavixUtf8ToUtf16(bytes, 2, units, 2, length)) << first << " " << second;
      ASSERT_GE(2u, length);
      ASSERT_LE(1u, length);
    }
  }
}

TEST(TavixUtf, OutputIsBounded) {
  const std::string text = "\xC3\xA9\xF0\x9F\x98\x80"s + "ab";  // 5 code units
  uint16_t units[5] = {1, 2, 3, 4, 5};
  size_t length = 99;
  EXPECT_FALSE(tavixUtf8ToUtf16(text.data(), text.size(), units, 4, length));
  EXPECT_EQ(99u, length);
  EXPECT_EQ(Hex(u"\u0001\u0002\u0003\u0004\u0005"), Hex(std::u16string(units, units + 5)));
  EXPECT_TRUE(tavixUtf8ToUtf16(text.data(), text.size(), units, 5, length));
  EXPECT_EQ(5u, length);
  EXPECT_EQ(Hex(u"\u00E9\U0001F600ab"), Hex(std::u16string(units, units + 5)));
  // The 255 bytes of a result text: never more than 255 code units, whatever the bytes.
  const std::string worst(255, '\x80');
  std::vector<uint16_t> room(255);
  EXPECT_TRUE(tavixUtf8ToUtf16(worst.data(), worst.size(), room.data(), room.size(), length));
  EXPECT_EQ(255u, length);
}

// Whatever the bytes, the UTF-16 answer is well-formed (no lone surrogate) and goes back to UTF-8
// and to the same UTF-16 again; bytes that were well-formed come back unchanged.
TEST(TavixUtf, ArbitraryBytesGiveWellFormedUtf16) {
  const unsigned char alphabet[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                    0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  uint32_t seed = 12345;
  for (int round = 0; round < 200000; ++round) {
    std::string bytes;
    for (int n = 1 + round % 8; n > 0; --n) {
      seed = seed * 1103515245u + 12345u;
      bytes += static_cast<char>(alphabet[(seed >> 16) % sizeof(alphabet)]);
    }
    const std::u16string utf16 = ToUtf16(bytes);
    ASSERT_GE(bytes.size(), utf16.size()) << Hex(bytes);
    std::string utf8;
    ASSERT_TRUE(ToUtf8(utf16, utf8)) << Hex(bytes);
    ASSERT_TRUE(utf16 == ToUtf16(utf8)) << Hex(bytes);
    if (utf16.find(u'\uFFFD') == std::u16string::npos) {
      ASSERT_EQ(Hex(bytes), Hex(utf8));
    }
  }
}
