// Exact conversion between the library's texts, standard UTF-8, and the UTF-16 code units of
// Java strings. (The JNI calls that speak modified UTF-8 would garble characters outside the
// Basic Multilingual Plane, which standard UTF-8 writes as four bytes.)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Converts `length` UTF-16 code units at `text` into standard UTF-8 in `utf8`: a surrogate pair
// becomes one four-byte sequence. False, with `utf8` untouched, when the text has no exact UTF-8
// form: when it holds U+0000 (as a C string it would end there) or a lone surrogate (which names
// no character); either way it would name a different path or package. May throw std::bad_alloc.
bool tavixUtf16ToUtf8(const uint16_t* text, size_t length, std::string& utf8);

// Converts the `length` bytes at `text` from UTF-8 into UTF-16 code units at `utf16`, which has
// room for `capacity` of them, and sets `utf16Length` to their number. Every ill-formed
// sequence (a stray continuation byte, an overlong form, an encoded surrogate, a value above
// U+10FFFF, a truncated sequence, a byte that never occurs in UTF-8) becomes U+FFFD, one for each
// maximal part of a sequence, as Unicode recommends. A text never needs more code units than it
// has bytes. False, with nothing written, when the code units would not fit in `capacity`.
bool tavixUtf8ToUtf16(const char* text, size_t length, uint16_t* utf16, size_t capacity, size_t& utf16Length);
