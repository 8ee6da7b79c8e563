#include "ConfigProperty.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "TavixUtils.h"

ConfigProperty::ConfigProperty()
    : m_name(nullptr),
      m_altName(nullptr),
      m_hasAltName(false),
      m_sources(CONFIG_PROPERTY_SOURCE_INVALID),
      m_type(CONFIG_PROPERTY_TYPE_INVALID),
      m_powerState(STATE_OFF) {}

ConfigProperty::ConfigProperty(const char* name, int sources, ConfigPropertyType type, EnumPowerState powerState)
    : m_name(name),
      m_altName(nullptr),
      m_hasAltName(false),
      m_sources(sources),
      m_type(type),
      m_powerState(powerState) {}

ConfigPropertyInteger::ConfigPropertyInteger() : ConfigProperty(), m_value(0), m_value_default(0) {}

ConfigPropertyInteger::ConfigPropertyInteger(const char* name, int sources, int defaultVal, EnumPowerState powerState)
    : ConfigProperty(name, sources, CONFIG_PROPERTY_TYPE_INTEGER, powerState),
      m_value(defaultVal),
      m_value_default(defaultVal) {}

void ConfigPropertyInteger::reset() { m_value = m_value_default; }

void ConfigPropertyInteger::setXmlValue(const char* xmlVal) {
  if (xmlVal == nullptr) {
    m_value = 0;
    return;
  }
  m_value = parseDecimalInt(xmlVal);
}

ConfigPropertyBoolean::ConfigPropertyBoolean() : ConfigProperty(), m_value(false), m_value_default(false) {}

ConfigPropertyBoolean::ConfigPropertyBoolean(const char* name, int sources, bool defaultVal, EnumPowerState powerState)
    : ConfigProperty(name, sources, CONFIG_PROPERTY_TYPE_BOOLEAN, powerState),
      m_value(defaultVal),
      m_value_default(defaultVal) {}

void ConfigPropertyBoolean::reset() { m_value = m_value_default; }

void ConfigPropertyBoolean::setXmlValue(const char* xmlVal) { m_value = xmlVal != nullptr && strcmp(xmlVal, "1") == 0; }

ConfigPropertyString::ConfigPropertyString() : ConfigProperty(), m_value(), m_value_default() {}

ConfigPropertyString::ConfigPropertyString(const char* name, int sources, const char* defaultVal,
                                           EnumPowerState powerState)
    : ConfigProperty(name, sources, CONFIG_PROPERTY_TYPE_STRING, powerState), m_value(), m_value_default() {
  copyBounded(m_value_default, sizeof(m_value_default), defaultVal);
  copyBounded(m_value, sizeof(m_value), defaultVal);
}

void ConfigPropertyString::setValue(const char* value) { copyBounded(m_value, sizeof(m_value), value); }

void ConfigPropertyString::reset() { copyBounded(m_value, sizeof(m_value), m_value_default); }

void ConfigPropertyString::setXmlValue(const char* xmlVal) { setValue(xmlVal); }
