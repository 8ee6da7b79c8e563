// One named value of the per-application configuration: where it may be looked up in the main
// and customer documents, its type, its save level, its value and its default. Properties are
// fixed-size values that own nothing on the heap; names are string constants.
#pragma once

#include "TavixConfigDefs.h"

class ConfigProperty {
 public:
  // Bits of the sources: where the property may be looked up.
  enum ConfigPropertySource : int {
    CONFIG_PROPERTY_SOURCE_INVALID = 0,
    CONFIG_PROPERTY_SOURCE_OEM = 1,
    CONFIG_PROPERTY_SOURCE_CLIENT_CONST = 2,
    CONFIG_PROPERTY_SOURCE_TAVIX_CONST = 4,
    CONFIG_PROPERTY_SOURCE_CLIENT_APP = 8,
    CONFIG_PROPERTY_SOURCE_CLIENT_DEF = 16,
    CONFIG_PROPERTY_SOURCE_TAVIX_APP = 32,
    CONFIG_PROPERTY_SOURCE_TAVIX_DEF = 64,
  };

  enum ConfigPropertyType : int {
    CONFIG_PROPERTY_TYPE_INVALID = 0,
    CONFIG_PROPERTY_TYPE_INTEGER = 1,
    CONFIG_PROPERTY_TYPE_STRING = 2,
    CONFIG_PROPERTY_TYPE_LONG_LONG = 3,
    CONFIG_PROPERTY_TYPE_BOOLEAN = 4,
    CONFIG_PROPERTY_TYPE_FLOAT = 5,
  };

  // A property without identity; it must be assigned from a constructed one before use.
  ConfigProperty();
  ConfigProperty(const char* name, int sources, ConfigPropertyType type, EnumPowerState powerState);
  virtual ~ConfigProperty() {}

  // The value becomes the default.
  virtual void reset() = 0;
  // Sets the value from a document's or the cache file's text.
  virtual void setXmlValue(const char* xmlVal) = 0;

  const char* getName() const { return m_name; }
  const char* getAltName() const { return m_altName; }
  bool hasAltName() const { return m_hasAltName; }
  int getSources() const { return m_sources; }
  ConfigPropertyType getType() const { return m_type; }
  EnumPowerState getPowerState() const { return m_powerState; }
  // `name` must be a string constant: it is not copied.
  void setAltName(const char* name) {
    m_altName = name;
    m_hasAltName = true;
  }

 protected:
  ConfigProperty(const ConfigProperty&) = default;
  ConfigProperty& operator=(const ConfigProperty&) = default;

  const char* m_name;
  const char* m_altName;
  bool m_hasAltName;
  int m_sources;
  ConfigPropertyType m_type;
  EnumPowerState m_powerState;
};

class ConfigPropertyInteger : public ConfigProperty {
 public:
  ConfigPropertyInteger();
  ConfigPropertyInteger(const char* name, int sources, int defaultVal, EnumPowerState powerState);
  ConfigPropertyInteger(const ConfigPropertyInteger&) = default;
  ConfigPropertyInteger& operator=(const ConfigPropertyInteger&) = default;

  int getValue() const { return m_value; }
  void setValue(int value) { m_value = value; }
  void reset() override;
  // The leading decimal number of the text (strtol, base 10), clamped to the int range; 0 when
  // there is none.
  void setXmlValue(const char* xmlVal) override;

 private:
  int m_value;
  int m_value_default;
};

class ConfigPropertyBoolean : public ConfigProperty {
 public:
  ConfigPropertyBoolean();
  ConfigPropertyBoolean(const char* name, int sources, bool defaultVal, EnumPowerState powerState);
  ConfigPropertyBoolean(const ConfigPropertyBoolean&) = default;
  ConfigPropertyBoolean& operator=(const ConfigPropertyBoolean&) = default;

  bool getValue() const { return m_value; }
  void setValue(bool value) { m_value = value; }
  void reset() override;
  // True exactly for the text "1".
  void setXmlValue(const char* xmlVal) override;

 private:
  bool m_value;
  bool m_value_default;
};

class ConfigPropertyString : public ConfigProperty {
 public:
  ConfigPropertyString();
  ConfigPropertyString(const char* name, int sources, const char* defaultVal, EnumPowerState powerState);
  ConfigPropertyString(const ConfigPropertyString&) = default;
  ConfigPropertyString& operator=(const ConfigPropertyString&) = default;

  // The value buffer itself: a text of at most 255 characters.
  const char* getValue() const { return m_value; }
  // Clears the buffer, then keeps at most 255 characters of `value` (null counts as empty).
  void setValue(const char* value);
  void reset() override;
  void setXmlValue(const char* xmlVal) override;

 private:
  char m_value[TAVIX_TEXT_SIZE];
  char m_value_default[TAVIX_TEXT_SIZE];
};
