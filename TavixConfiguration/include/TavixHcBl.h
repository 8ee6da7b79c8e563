// The black list built into the library: system processes and benchmark and test applications,
// which are never supported whatever the configuration documents say.
#pragma once

class TavixHcBl {
 public:
  TavixHcBl() = default;
  ~TavixHcBl() = default;

  // True when `appName` (the name as received, not its query form) is black-listed: it equals a
  // listed system process or benchmark package, or holds a listed package prefix anywhere.
  // Comparisons are case-sensitive. A null name counts as black-listed.
  static bool isInBlackList(const char* appName);
};
