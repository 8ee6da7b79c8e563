// What the 13 native methods of the Java interface answer, for the JNI entry points (which only
// convert Java strings) and for native tests. Every function that reaches the model holds one
// process-wide lock for the whole call, because the model is not safe for concurrent calls, and
// catches everything: no exception leaves the library. String arguments are never null here.
// Texts, in and out, are standard UTF-8 C strings.
#pragma once

#include <stddef.h>

// The library's version, answered by both getHMVersion methods.
constexpr long long TAVIX_HM_VERSION = 38565;

long long tavixGetHMVersion();
// The library's word size in bits.
int tavixIsLib32OR64();

bool tavixValidateXmls(const char* dirPath);
long long tavixGetXmlsVersion();
int tavixGetState();
void tavixInitNlCompatibilityDb();
bool tavixIsNimbuslaneCompatible(const char* apkName);
bool tavixIsNimbuslaneApproved(const char* apkName);

// The text answers go into the caller's zero-filled buffer of TAVIX_RESULT_SIZE bytes.
constexpr size_t TAVIX_RESULT_SIZE = 256;
void tavixGetBatteryLevelTriggersFromXml(char* result);
void tavixGetUserTablePath(char* result);
// Ten characters in the manner of a directory listing's mode column; empty when stat fails.
void tavixGetFilePermission(const char* file, char* result);
