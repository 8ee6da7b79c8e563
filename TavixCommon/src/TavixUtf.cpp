#include "TavixUtf.h"

#include <new>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes the UTF-8 form of `codePoint` at `out`; the position after it.
char* writeUtf8(uint32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    *out++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

// The code point that starts the `length` (at least 1) bytes at `text`, and in `used` the number
// of bytes it takes. An ill-formed start gives U+FFFD for its maximal part: the bytes that are a
// prefix of some well-formed sequence, at least one.
uint32_t decodeUtf8(const unsigned char* text, size_t length, size_t& used) {
  const unsigned char lead = text[0];
  used = 1;
  if (lead < 0x80) return lead;
  size_t continuations;
  // The range of the first continuation byte excludes overlong forms, encoded surrogates and
  // values above U+10FFFF; every later one is 0x80..0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  uint32_t codePoint;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (size_t i = 1; i <= continuations; ++i) {
    if (i >= length || text[i] < low || text[i] > high) {
      used = i;
      return kReplacement;
    }
    codePoint = (codePoint << 6) | (text[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  used = continuations + 1;
  return codePoint;
}

}  // namespace

bool tavixUtf16ToUtf8(const uint16_t* text, size_t length, std::string& utf8) {
  // Written in place into room for the most a code unit can take, three bytes, then cut to size.
  if (length > SIZE_MAX / 3) throw std::bad_alloc();
  std::string converted(3 * length, '\0');
  char* out = &converted[0];
  for (size_t i = 0; i < length; ++i) {
    uint32_t codePoint = text[i];
    if (codePoint - 1 < 0x7F) {
      *out++ = static_cast<char>(codePoint);
      continue;
    }
    if (codePoint == 0) return false;
    if (isHighSurrogate(codePoint) && i + 1 < length && isLowSurrogate(text[i + 1])) {
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (isHighSurrogate(codePoint) || isLowSurrogate(codePoint)) {
      return false;
    }
    out = writeUtf8(codePoint, out);
  }
  converted.resize(static_cast<size_t>(out - converted.data()));
  utf8.swap(converted);
  return true;
}

bool tavixUtf8ToUtf16(const char* text, size_t length, uint16_t* utf16, size_t capacity, size_t& utf16Length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t needed = 0;
  for (size_t i = 0, used = 0; i < length; i += used) {
    needed += decodeUtf8(bytes + i, length - i, used) >= 0x10000 ? 2 : 1;
  }
  if (needed > capacity) return false;
  size_t written = 0;
  for (size_t i = 0, used = 0; i < length; i += used) {
    const uint32_t codePoint = decodeUtf8(bytes + i, length - i, used);
    if (codePoint >= 0x10000) {
      utf16[written++] = static_cast<uint16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      utf16[written++] = static_cast<uint16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
      utf16[written++] = static_cast<uint16_t>(codePoint);
    }
  }
  utf16Length = written;
  return true;
}
