// Definitions shared by the components of the power configuration model.
#pragma once

// Power-saving state; the values rise with severity (there is no value 1). Fields of this type
// may hold any int read from a file, so the underlying type is fixed.
enum EnumPowerState : int {
  STATE_OFF = 0,
  STATE_NORMAL_SAVE = 2,
  STATE_HIGH_SAVE = 3,
  STATE_ULTRA_SAVE = 4,
};

// Mode of the product; -1 (an absent "MODE=" key) is neither mode.
enum EnumNimbuslaneMode : int {
  MANUAL_MODE = 0,
  AUTOMATIC_MODE = 1,
  OVERRIDE_MODE = 2,
};

// Strength of a saving level asked for by the Java side; 1 wherever nothing was read.
enum TavixPowerLevel : int {
  POWER_LEVEL_1 = 1,
  POWER_LEVEL_2 = 2,
  POWER_LEVEL_3 = 3,
  POWER_LEVEL_4 = 4,
  POWER_LEVEL_FIRST = POWER_LEVEL_1,
  POWER_LEVEL_LAST = POWER_LEVEL_4,
};

// Selects a measurement section of the common configuration.
enum AutomaticModeFactor : int {
  BATTERY_LEVEL_FACTOR = 0,
  BATTERY_TEMP_FACTOR = 1,
  CPU_TEMP_FACTOR = 2,
  BATTERY_STATUS_FACTOR = 3,
};

// Marks an unset key, file name or text value.
#define TAVIX_INVALID_TEXT "INVALID"

// Sizes of the fixed text buffers.
constexpr int TAVIX_TEXT_SIZE = 256;        // names, package names, query results, most paths
constexpr int TAVIX_LONG_PATH_SIZE = 1024;  // value files, curve files, user-table files
constexpr int TAVIX_KEY_SIZE = 17;          // 16 key characters and a terminator
constexpr int TAVIX_VALUE_TEXT_SIZE = 200;  // text read from a value file
constexpr int TAVIX_ERROR_TEXT_SIZE = 128;  // a measurement's error text
