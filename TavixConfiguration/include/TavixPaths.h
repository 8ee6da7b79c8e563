// The fixed device locations that the library reads and writes.
#pragma once

#define TAVIX_COMMON_CONFIG_XML "/system/etc/tavix/NimbuslaneCommonConfig.xml"
#define TAVIX_COMMON_CONFIG_XENC "/system/etc/tavix/NimbuslaneCommonConfig.xenc"
#define TAVIX_MAIN_CONFIG_XML "/system/etc/tavix/NimbuslaneConfig.xml"
#define TAVIX_MAIN_CONFIG_XENC "/system/etc/tavix/NimbuslaneConfig.xenc"
#define TAVIX_CUSTOMER_CONFIG_XML "/system/etc/tavix/NimbuslaneCustomerConfig.xml"
#define TAVIX_CUSTOMER_CONFIG_XENC "/system/etc/tavix/NimbuslaneCustomerConfig.xenc"
#define TAVIX_AUTOMATIC_MODE_XML "/system/etc/tavix/NimbuslaneAutomaticMode.xml"
#define TAVIX_AUTOMATIC_MODE_XENC "/system/etc/tavix/NimbuslaneAutomaticMode.xenc"

// Directory of the built-in curve files.
#define TAVIX_CURVE_DIR "/etc/tavix/"

// Filled with the Android user number (and, for the cache, the application's query form).
#define TAVIX_INTERNAL_PROPERTIES_FORMAT "/data/user/%d/com.tavix.power/files/internal_global.properties"
#define TAVIX_CACHE_FILE_FORMAT "/data/user/%d/%s/configurationCache.txt"

#define TAVIX_BATTERY_CAPACITY_FILE "/sys/class/power_supply/battery/capacity"

// Filled with the process id; the doubled slashes name the same file as single ones.
#define TAVIX_PROC_CMDLINE_FORMAT "//proc//%d//cmdline"

// Schemas, filled with the directory that the caller names.
#define TAVIX_SCHEMA_CUSTOMER_XSD "%s/schemaCustomer.xsd"
#define TAVIX_SCHEMA_CUSTOMER_XSDE "%s/schemaCustomer.xsde"
#define TAVIX_SCHEMA_AUTOMATIC_MODE_XSD "%s/schemaAutomaticMode.xsd"
#define TAVIX_SCHEMA_AUTOMATIC_MODE_XSDE "%s/schemaAutomaticMode.xsde"
#define TAVIX_SCHEMA_COMMON_XSD "%s/schemaCommon.xsd"
#define TAVIX_SCHEMA_COMMON_XSDE "%s/schemaCommon.xsde"
