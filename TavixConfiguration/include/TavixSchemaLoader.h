// The files that schema work reads: the plain schema itself and every location that a schema
// includes, imports or redefines.
#pragma once

#include <libxml/parser.h>

// For its lifetime, the library's rule for schema files serves libxml2's external-entity loads
// made on the calling thread: only local regular files are served, each opened once without
// blocking, checked and then read from that same descriptor in chunks as the parser asks for
// them; anything else (a FIFO, a device, a directory, a file over 2 GiB, another scheme or host)
// fails at once, as a missing file. A location may name its file with escapes (%20 and the like);
// one whose unescaping holds a NUL (%00) names no file. The input keeps the location as its name,
// so relative locations resolve against the including file.
//
// libxml2 keeps one loader for the process. The first guard installs the rule there, and it stays
// installed: loads on other threads, and on this one outside a guard, are handed on to the loader
// that was installed before it. Each guard checks that the rule is still installed; when the host
// has installed another loader over it since, the guard installs the rule again over that one,
// as a loader of its own that hands on to the host's. Each install is a distinct loader bound to
// the one below it, so a host loader that hands a load on to the loader it replaced gets it
// passed on down its own chain, as it would run without the library, whatever the timing. A host
// loader found again is covered by the install that covered it before, and a load that comes
// round to an install already handing it on goes to one below or fails: it never loops.
// After 64 installs over distinct host loaders the rule is not installed again: installed() is
// then false, and the validation must not run. It is false as well where the process had no
// pthread key left for the rule's per-thread state when the library was loaded. A loader that the
// host installs while a guard lives is called first for that guard's further loads too, until the
// next guard: one that hands on what it does not serve leaves them to the rule. Guards may live on
// several threads at once, and nest on one thread.
class TavixSchemaFileGuard {
 public:
  TavixSchemaFileGuard();
  ~TavixSchemaFileGuard();
  TavixSchemaFileGuard(const TavixSchemaFileGuard&) = delete;
  TavixSchemaFileGuard& operator=(const TavixSchemaFileGuard&) = delete;

  // The rule serves this thread's loads for the guard's lifetime.
  bool installed() const { return m_installed; }

 private:
  const TavixSchemaFileGuard* m_outer;  // the guard that this one is nested in, if any
  bool m_installed;
};

// Has `ctxt`, about to parse one schema document, replace at the end of that parse the
// schemaLocation of each include, import and redefine whose location (with the xml:base that it
// resolves against) holds an escaped NUL by one that the guard's loader refuses: libxml2 would
// resolve such a location cut at the NUL, so it names no file and fails as a missing one. The
// guard's loader does this for every schema document that it serves; a schema document parsed
// from memory needs it as well.
void tavixRefuseEscapedNulLocations(xmlParserCtxtPtr ctxt);
