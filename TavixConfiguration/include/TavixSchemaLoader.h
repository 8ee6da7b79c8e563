// The files that schema work reads: the plain schema itself and every location that a schema
// includes, imports or redefines.
#pragma once

#include <libxml/parser.h>

// For its lifetime, libxml2's external-entity loader serves only local regular files: each is
// opened once without blocking and read from that descriptor only when it is a regular file;
// anything else (a FIFO, a device, a directory, another scheme or host) fails at once, as a
// missing file. A location may name its file with escapes (%20 and the like). The input keeps
// the location as its name, so relative locations resolve against the including file. Guards
// must not overlap in the process: each swaps libxml2's process-wide loader for its duration.
class TavixSchemaFileGuard {
 public:
  TavixSchemaFileGuard();
  ~TavixSchemaFileGuard();
  TavixSchemaFileGuard(const TavixSchemaFileGuard&) = delete;
  TavixSchemaFileGuard& operator=(const TavixSchemaFileGuard&) = delete;

 private:
  xmlExternalEntityLoader m_savedLoader;
};
