#include "CurveConfig.h"

#include <errno.h>
#include <limits.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "TavixCryptor.h"
#include "TavixUtils.h"

const char* const CurveConfig::REF1 = "ref1:";
const char* const CurveConfig::REF2 = "ref2:";
const char* const CurveConfig::PA = "pa:";
const char* const CurveConfig::PB = "pb:";
const char* const CurveConfig::PC = "pc:";
const char* const CurveConfig::PD = "pd:";
const char* const CurveConfig::PE = "pe:";
const char* const CurveConfig::PFLAG = "pflag:";

namespace {

const char kCurveExtension[] = ".ovic";

// strtol(line, nullptr, 10) clamped to the int range, as the C locale reads it, over the line
// that starts at `line` and ends at its line feed; `*end` is where the number ended. This runs
// for 256 lines of every curve file at every state query, so the line is read in one pass and
// not cut first.
int parseValueLine(char* line, char** end) {
  while (*line == ' ' || (*line >= '\t' && *line <= '\r' && *line != '\n')) ++line;
  const bool negative = *line == '-';
  if (*line == '-' || *line == '+') ++line;
  long long magnitude = 0;
  for (; *line >= '0' && *line <= '9'; ++line) {
    if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (*line - '0');
  }
  *end = line;
  if (negative) return magnitude > static_cast<long long>(INT_MAX) ? INT_MIN : -static_cast<int>(magnitude);
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

// The line feed that ends the line holding `text`; null when the text ends first.
char* lineFeedFrom(char* text) {
  for (; *text != '\n'; ++text) {
    if (*text == '\0') return nullptr;
  }
  return text;
}

// A keyed integer: at least one digit, within the 32-bit range.
bool parseKeyedInt(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  long parsed = strtol(text, &end, 10);
  if (end == text || errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool parseKeyedDouble(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  double parsed = strtod(text, &end);
  if (end == text || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

// Cuts the next line of `*cursor` at its line feed and advances past it; null when no complete
// line is left.
char* takeLine(char** cursor) {
  char* line = *cursor;
  char* feed = strchr(line, '\n');
  if (feed == nullptr) return nullptr;
  *feed = '\0';
  *cursor = feed + 1;
  return line;
}

// Id from the file name: the name after the path's last '/', cut before its last ".ovic".
int idFromPath(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const char* end = name + strlen(name);
  for (const char* found = strstr(name, kCurveExtension); found != nullptr;
       found = strstr(found + 1, kCurveExtension)) {
    end = found;
  }
  const char* underscore = static_cast<const char*>(memchr(name, '_', static_cast<size_t>(end - name)));
  // The id text ends at a '.' or at the end of the name, neither of which a number can take in,
  // so the conversions below can read the name in place once the length is checked.
  if (underscore != nullptr) {
    const char* idText = underscore + 1;
    if (end - idText < 2) return 0;
    return translateCurveIdToInt(idText);
  }
  return parseDecimalInt(name);
}

}  // namespace

CurveConfig::CurveConfig(const char* path, const char* customerKey)
    : m_id(-1),
      m_values{},
      m_refPoint(-1),
      m_refPoint2(-1),
      m_p_a(1.0),
      m_p_b(0.0),
      m_p_c(0.0),
      m_p_d(0.0),
      m_p_e(0.0),
      m_pOnlyFlag(0),
      m_curveValid(false) {
  copyBounded(m_customerKey, sizeof(m_customerKey), customerKey);
  m_curveValid = readFromFile(path);
}

bool CurveConfig::validateCurve(const char* decryptedString) {
  return decryptedString != nullptr && strstr(decryptedString, REF1) != nullptr &&
         strstr(decryptedString, REF2) != nullptr && strstr(decryptedString, PFLAG) != nullptr;
}

bool CurveConfig::readFromFile(const char* path) {
  // The decryptor reads regular files only: anything else gives no text under either key.
  if (path == nullptr) return false;

  char documentKey[TAVIX_KEY_SIZE];
  memset(documentKey, 0, sizeof(documentKey));
  initTavixKey(documentKey);
  TavixCryptor cryptor;
  char* text = cryptor.decryptToMemory(path, documentKey);
  OPENSSL_cleanse(documentKey, sizeof(documentKey));
  if (text == nullptr || !validateCurve(text)) {
    text = cryptor.decryptToMemory(path, m_customerKey);
    if (text == nullptr || !validateCurve(text)) return false;
  }

  // The text belongs to the cryptor; its keyed lines are cut in place.
  char* cursor = text;
  bool valid = true;
  for (int i = 0; i < CURVE_VALUE_COUNT; ++i) {
    char* numberEnd = nullptr;
    const int value = parseValueLine(cursor, &numberEnd);
    char* feed = lineFeedFrom(numberEnd);
    if (feed == nullptr) {
      valid = false;
      break;
    }
    m_values[i] = value;
    cursor = feed + 1;
  }

  while (valid && *cursor != '\0') {
    char* line = takeLine(&cursor);
    if (line == nullptr) {
      valid = false;
      break;
    }
    if (strstr(line, REF1) != nullptr) {
      valid = parseKeyedInt(line + strlen(REF1), &m_refPoint);
    } else if (strstr(line, REF2) != nullptr) {
      valid = parseKeyedInt(line + strlen(REF2), &m_refPoint2);
    } else if (strstr(line, PA) != nullptr) {
      valid = parseKeyedDouble(line + strlen(PA), &m_p_a);
    } else if (strstr(line, PB) != nullptr) {
      valid = parseKeyedDouble(line + strlen(PB), &m_p_b);
    } else if (strstr(line, PC) != nullptr) {
      valid = parseKeyedDouble(line + strlen(PC), &m_p_c);
    } else if (strstr(line, PD) != nullptr) {
      valid = parseKeyedDouble(line + strlen(PD), &m_p_d);
    } else if (strstr(line, PE) != nullptr) {
      valid = parseKeyedDouble(line + strlen(PE), &m_p_e);
    } else if (strstr(line, PFLAG) != nullptr) {
      int flag = 0;
      valid = parseKeyedInt(line + strlen(PFLAG), &flag);
      if (valid) m_pOnlyFlag = flag > 0 ? 1 : 0;
    }
  }

  m_id = idFromPath(path);
  return valid;
}
