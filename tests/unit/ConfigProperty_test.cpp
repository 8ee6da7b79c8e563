// Configuration properties: identity, value semantics of the three kinds, reset and copying.
#include "ConfigProperty.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// Text is read like a base-10 strtol clamped to the int range. For "  42abc" the spaces are
// skipped, 42 is read and the 'a' ends the number; "0x10" gives 0 because reading stops at the
// 'x'. Text without a number stores 0 and is not refused.
TEST(ConfigProperty, IntegerTakesLeadingDecimalNumber) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"  42abc", 42},
      {"-7", -7},
      {"+5", 5},
      {"\t\n 8", 8},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"0x10", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"-99999999999999999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    // The default 17 is no expected value, so a case that expects 0 also shows that 0 was really
    // stored and the former value was not left in place.
    ConfigPropertyInteger property("p", 0, 17, STATE_OFF);
    property.setXmlValue(c.text);
    EXPECT_EQ(c.value, property.getValue()) << '"' << c.text << '"';
  }
}

// The comparison is with the whole text: unlike the integer kind, nothing is trimmed and no number
// is read, so " 1", "1 " and "01" are all false.
TEST(ConfigProperty, BooleanIsTrueOnlyForOne) {
  struct Case {
    const char* text;
    bool value;
  };
  const Case cases[] = {
      {"1", true},     {"0", false}, {"01", false}, {" 1", false}, {"1 ", false},
      {"true", false}, {"", false},  {"2", false},  {"11", false},
  };
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value makes each case fail if setXmlValue leaves
    // the property unchanged.
    ConfigPropertyBoolean property("p", 0, !c.value, STATE_OFF);
    property.setXmlValue(c.text);
    EXPECT_EQ(c.value, property.getValue()) << '"' << c.text << '"';
  }
}

TEST(ConfigProperty, StringKeepsAtMost255CharactersAndClearsTheRest) {
  ConfigPropertyString property("p", 0, "INVALID", STATE_OFF);
  const std::string longText(300, 'x');
  property.setXmlValue(longText.c_str());
  EXPECT_EQ(std::string(255, 'x'), property.getValue());

  // The buffer still holds 255 'x' from the step before. A copy that only ended "ab" with a zero
  // would pass the string comparison, so the loop below looks at every byte from index 2 on.
  property.setValue("ab");
  EXPECT_STREQ("ab", property.getValue());
  const char* buffer = property.getValue();
  for (int i = 2; i < TAVIX_TEXT_SIZE; ++i) ASSERT_EQ('\0', buffer[i]) << i;

  // A null pointer is accepted and stored as the empty text; it does not keep "ab".
  property.setValue(nullptr);
  EXPECT_STREQ("", property.getValue());
}

// The default is kept apart from the current value, so reset gives it back whichever setter
// changed the value before.
TEST(ConfigProperty, ResetRestoresTheDefault) {
  ConfigPropertyInteger integer("i", 0, -1, STATE_OFF);
  integer.setValue(5);
  integer.reset();
  EXPECT_EQ(-1, integer.getValue());

  ConfigPropertyBoolean boolean("b", 0, true, STATE_OFF);
  boolean.setXmlValue("0");
  boolean.reset();
  EXPECT_TRUE(boolean.getValue());

  // A default longer than the buffer is cut to 255 characters at construction, and reset restores
  // that same cut text.
  const std::string longDefault(300, 'd');
  ConfigPropertyString text("s", 0, longDefault.c_str(), STATE_OFF);
  EXPECT_EQ(std::string(255, 'd'), text.getValue());
  text.setValue(std::string(280, 'z').c_str());
  text.reset();
  EXPECT_EQ(std::string(255, 'd'), text.getValue());

  ConfigPropertyString shortText("s", 0, "DC", STATE_OFF);
  shortText.setValue(std::string(200, 'z').c_str());
  shortText.reset();
  EXPECT_STREQ("DC", shortText.getValue());
  // Going from 200 'z' back to "DC" must leave no 'z' behind: reset clears the rest of the buffer
  // just as setValue does.
  const char* buffer = shortText.getValue();
  for (int i = 2; i < TAVIX_TEXT_SIZE; ++i) ASSERT_EQ('\0', buffer[i]) << i;
}

TEST(ConfigProperty, ConstructionGivesIdentity) {
  ConfigPropertyInteger integer("normal_save/hm_param", 120, 1, STATE_NORMAL_SAVE);
  EXPECT_STREQ("normal_save/hm_param", integer.getName());
  EXPECT_EQ(120, integer.getSources());
  EXPECT_EQ(ConfigProperty::CONFIG_PROPERTY_TYPE_INTEGER, integer.getType());
  EXPECT_EQ(STATE_NORMAL_SAVE, integer.getPowerState());
  EXPECT_EQ(1, integer.getValue());
  EXPECT_FALSE(integer.hasAltName());
  // Without an alternative name the getter returns null, not an empty string, so callers have to
  // ask hasAltName or test the pointer before they use it.
  EXPECT_EQ(nullptr, integer.getAltName());

  EXPECT_EQ(ConfigProperty::CONFIG_PROPERTY_TYPE_BOOLEAN, ConfigPropertyBoolean("b", 0, false, STATE_OFF).getType());
  EXPECT_EQ(ConfigProperty::CONFIG_PROPERTY_TYPE_STRING, ConfigPropertyString("s", 0, "", STATE_OFF).getType());

  ConfigPropertyBoolean withAlt("ice_enabled", 64, false, STATE_OFF);
  withAlt.setAltName("ice_default");
  EXPECT_STREQ("ice_enabled", withAlt.getName());
  EXPECT_TRUE(withAlt.hasAltName());
  EXPECT_STREQ("ice_default", withAlt.getAltName());
}

// The targets are default-constructed, so whatever they report afterwards, the type and power
// state included, has to agree with the source.
TEST(ConfigProperty, AssignmentCopiesIdentityValueAndDefault) {
  ConfigPropertyString source("ultra_save/ovic_param_fs", 120, "INVALID", STATE_ULTRA_SAVE);
  source.setAltName("alt");
  source.setValue("G12");
  ConfigPropertyString target;
  target = source;
  // EXPECT_EQ on character pointers compares addresses. Both objects therefore return the same
  // name pointers, and the text behind them must outlive both; only value and default are held
  // separately.
  EXPECT_EQ(source.getName(), target.getName());
  EXPECT_EQ(source.getAltName(), target.getAltName());
  EXPECT_TRUE(target.hasAltName());
  EXPECT_EQ(120, target.getSources());
  EXPECT_EQ(ConfigProperty::CONFIG_PROPERTY_TYPE_STRING, target.getType());
  EXPECT_EQ(STATE_ULTRA_SAVE, target.getPowerState());
  EXPECT_STREQ("G12", target.getValue());
  // The target was never given a default of its own, so "INVALID" can only have come from the
  // source, whose current value was "G12".
  target.reset();
  EXPECT_STREQ("INVALID", target.getValue());
  // The copy owns its own buffers.
  source.setValue("other");
  EXPECT_STREQ("INVALID", target.getValue());

  ConfigPropertyInteger integerSource("state", 6, 0, STATE_OFF);
  integerSource.setValue(3);
  ConfigPropertyInteger integerTarget;
  integerTarget = integerSource;
  EXPECT_STREQ("state", integerTarget.getName());
  EXPECT_EQ(6, integerTarget.getSources());
  EXPECT_EQ(3, integerTarget.getValue());
  integerTarget.reset();
  EXPECT_EQ(0, integerTarget.getValue());
}

// The text "1" is valid for all three kinds and differs from each default (4, false, "INVALID"),
// so both loops have a visible effect on every object. The calls go through base pointers and must
// reach the override of each kind.
TEST(ConfigProperty, PolymorphicSetXmlValueAndReset) {
  ConfigPropertyInteger integer("i", 0, 4, STATE_OFF);
  ConfigPropertyBoolean boolean("b", 0, false, STATE_OFF);
  ConfigPropertyString text("s", 0, "INVALID", STATE_OFF);
  ConfigProperty* properties[] = {&integer, &boolean, &text};
  for (ConfigProperty* p : properties) p->setXmlValue("1");
  EXPECT_EQ(1, integer.getValue());
  EXPECT_TRUE(boolean.getValue());
  EXPECT_STREQ("1", text.getValue());
  for (ConfigProperty* p : properties) p->reset();
  EXPECT_EQ(4, integer.getValue());
  EXPECT_FALSE(boolean.getValue());
  EXPECT_STREQ("INVALID", text.getValue());
}

}  // namespace
