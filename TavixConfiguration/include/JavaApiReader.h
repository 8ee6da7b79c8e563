// Reader of the properties files that the product's Java side writes: the control panel's
// internal file in its private data directory, and the global, master and per-application files
// in the user table directory. Files are read whole and searched as text for fixed keys; the
// findings are kept in public fields that the product configuration reads after each read.
// The reader never writes a file. The internal file is read under a shared lock, through one
// descriptor that stays open for the life of the process that opened it (so that no read
// releases a lock that this process holds on the file); a forked child opens its own.
#pragma once

#include <stddef.h>

#include "TavixConfigDefs.h"

class JavaApiReader {
 public:
  // Calls resetMembers; the fields that a read does not reset start at -1 (integers) and 0
  // (curve ids).
  JavaApiReader();

  // Gives every field that a read starts from its reset value.
  void resetMembers();

  // Reads the Java-side files for the application `appName` (may be null): the internal file
  // first; when it was read nothing else is. Otherwise the global file and then the master and
  // application files. True when some file was read. A name without a query form reads no
  // application file and is in no exclusion list.
  bool readValuesFromFile(const char* appName);

  // Battery-level trigger, touch flag and touch power level of a save state; 0, false and
  // POWER_LEVEL_1 for any state other than the three save states.
  int getBatteryLevel(EnumPowerState state) const;
  bool getEnableTouchByState(EnumPowerState state) const;
  TavixPowerLevel getTouchPowerLevelByState(EnumPowerState state) const;

  // Internal file (control panel).
  bool m_controlPanelInstalled;  // the internal file was read
  bool m_isInExclusionList;      // the application's query form occurs in the internal file
  bool m_on;
  TavixPowerLevel m_powerLevel;
  bool m_touchEnabled;
  TavixPowerLevel m_touchParam;
  int m_iceFactor;      // not reset
  int m_ovicCurveIdGp;  // not reset
  int m_ovicCurveIdFs;  // not reset
  int m_logLevel;       // not reset; also set by the global file

  // Global file.
  bool m_isGlobalsFileInstalled;
  EnumNimbuslaneMode m_mode;
  EnumPowerState m_state;
  int m_battaryThreshold_Normal;
  int m_battaryThreshold_High;
  int m_battaryThreshold_Ultra;

  // Dynamic-tuning files (master and application).
  bool m_isDtActive;  // the dynamic-tuning files were read
  bool m_isDtOn;      // dynamic tuning is on for the application
  TavixPowerLevel m_hmParam_normal;
  TavixPowerLevel m_hmParam_high;
  TavixPowerLevel m_hmParam_ultra;
  bool m_enableTouch_normal;
  bool m_enableTouch_high;
  bool m_enableTouch_ultra;
  TavixPowerLevel m_touchParam_normal;
  TavixPowerLevel m_touchParam_high;
  TavixPowerLevel m_touchParam_ultra;
  int m_iceFactor_normal;
  int m_iceFactor_high;
  int m_iceFactor_ultra;
  int m_ovic_param_gp_normal;
  int m_ovic_param_gp_high;
  int m_ovic_param_gp_ultra;
  int m_ovic_param_fs_normal;
  int m_ovic_param_fs_high;
  int m_ovic_param_fs_ultra;

 private:
  // `appName` is the query form, or null when the application has none.
  bool readValuesFromInternalCP(const char* appName);
  bool readValuesFromGlobals();
  bool readValuesFromDT(const char* appName);

  // Value of the first occurrence of `key` (strtol, base 10; 0 without digits; clamped to the
  // int range); -1 when the key is absent.
  static int findIntInFile(const char* key, const char* haystack);
  // Curve id of the name after `key` on its line (the text after the line's last '_' following
  // its last '='); 0 when the key, the '=' or the '_' is missing.
  static int findOvicIdInFile(const char* key, const char* haystack);
  // The three comma-separated values after `key`, assigned all together or not at all.
  static void findThreeIntsInFile(const char* key, const char* haystack, int* normal, int* high, int* ultra);
  static void findThreeBoolsInFile(const char* key, const char* haystack, bool* normal, bool* high, bool* ultra);
  static void findThreeOvicCurvesInFile(const char* key, const char* haystack, int* normal, int* high, int* ultra);
  // Curve id of one comma- or line-feed-ended field: the text after its last '_'; 0 without '_'.
  static int translateStringFromDtToOvicID(const char* string);
  // Path of `name` followed by `suffix` in the user table directory, with a '/' between them
  // unless the directory ends with one; false when it does not fit `size` bytes.
  static bool buildUserTablePath(char* path, size_t size, const char* name, const char* suffix);
  // True when `str` is given, not empty and ends with '/'.
  static bool checkIfPathEndWithSlash(const char* str);
};
