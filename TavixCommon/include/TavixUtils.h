// Small free functions shared by the document layer and the power configuration model.
// None of them writes a message, throws or locks; failures show in the results.
#pragma once

#include <fcntl.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Log level chosen in the user interface; -17 until setLogLevelFromUI runs. Nothing reads it.
extern int g_logLevelFromFile;

// The calling process's command line (/proc/<pid>/cmdline, at most 1024 bytes) in a new
// malloc'ed 1025-byte buffer that the caller frees; its text up to the first NUL is the process
// name. Null when the file does not open or no memory is available.
char* getCurrPackageName();

// True when `filename` opens for reading.
bool checkFileExists(const char* filename);

// 0 when `filename` (not null) opens for reading, -1 for an empty name (nothing is opened),
// else the errno of the failed open (2 for a missing file, 13 for permission denied).
int checkFileExistsWithErr(const char* filename);

// Writes the query form of `inputAppName` into the caller's 256-byte `outputAppName`: '_' in
// front when the name begins with '.' or a digit, '/' written as '.', the name ends at the
// first ':'. False, with the output untouched, for a null or empty name and for a name whose
// query form would exceed 255 characters.
bool updateAppNameForQuery(const char* inputAppName, char* outputAppName);

// Writes the part of `inputAppName` (not null) before its second '.' into the caller's 256-byte
// `outputAppName` (the whole name when it has fewer than two dots), zero-filled; a prefix longer
// than 255 characters is cut to 255.
void createAppNameSubStringForSpecialApps(const char* inputAppName, char* outputAppName);

// The leading decimal number of `str` (strtol, base 10, saturated to the int range; 0 without
// digits) when it has fewer than `maxLength` characters, else `defaultValue`; `defaultValue` for
// a null text, and, with `isPowerLevel`, for a value outside 0 to 4.
int getValueFromResource(const char* str, unsigned int maxLength, int defaultValue, bool isPowerLevel);

// Writes the built-in document key (16 characters and a NUL) into the caller's 17-byte buffer.
void initTavixKey(char* tavixKey);

// The larger of two ints.
int max(int a, int b);

void setLogLevelFromUI(int logLevel);

// Curve-id number: the lower-case code of the first character shifted left by 16 bits, or-ed
// with the decimal number after it (saturated to the int range); 0 for a null text or one shorter
// than 2 characters.
int translateCurveIdToInt(const char* id);

// The Android user number of the process: its uid divided by 100000.
int getAndroidUserID();

// --- Internal helpers shared across the library ---

// The leading decimal number of `text` as strtol reads it in base 10 (0 without digits),
// clamped to the int range (long may be 64 bits wide).
int parseDecimalInt(const char* text);

// Monotonic clock in nanoseconds (seconds * 1,000,000,000 + nanoseconds).
long long getMonotonicTimeInNanoSec();

// snprintf into `buffer` of `size` bytes; true only when the whole text fit. On false the
// buffer holds the empty text: a cut text is never left behind.
bool formatBounded(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The texts of `parts` one after another (null counts as empty) into `buffer` of `size` bytes,
// without a format to parse; true only when the whole text fit. On false the buffer holds the
// empty text, as with formatBounded.
bool joinBounded(char* buffer, size_t size, std::initializer_list<const char*> parts);

// Copies at most size - 1 characters of `source` (null counts as empty) into `destination` and
// fills the rest of its `size` bytes with zeros.
void copyBounded(char* destination, size_t size, const char* source);

// Opens `path` with `openFlags` (O_RDONLY, or O_RDWR to refuse a file this process may not
// write) without blocking and without creating it, and gives its size when `size` is not null;
// the caller owns the descriptor. -1 unless the file opened and is a regular file.
int openRegularFile(const char* path, int openFlags, off_t* size);
// The same, giving the file's whole status in `status` (left untouched on failure).
int openRegularFile(const char* path, int openFlags, struct stat* status);

// Reads the file open on `fd`, of `size` bytes by its status, from its start into a new buffer,
// terminated after the bytes read, and gives their number. False, with the outputs untouched,
// when the size exceeds `maxSize`, a read fails, or no memory is available. Only the bytes
// actually read count, whatever the size said.
bool readWholeFile(int fd, off_t size, size_t maxSize, std::unique_ptr<char[]>& text, size_t* length);

// The first of `expressions` (POSIX basic regular expressions, case-sensitive, unanchored) that
// matches `text`, or null when none does; one that does not compile matches nothing.
const std::string* findFirstMatchingExpression(const std::vector<std::string>& expressions, const char* text);

// True when `text` holds a single quote, which is never put into an XPath query.
bool containsSingleQuote(const char* text);
