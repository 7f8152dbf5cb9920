/*
 * Tests the case-blind keys and the boolean and number readings against tables of stored values,
 * each written through setNerovoSetting and read back under a differently cased key.
 */
#include "bridge/preferences.h"

#include <gtest/gtest.h>

#include <cmath>

using nlohmann::json;

TEST(Preferences, BooleanReading) {
  struct Case {
    json value;
    bool expected;
  } cases[] = {
      {"TRUE", true}, {"true", true}, {"YES", true}, {"yes", true},  {"1", true},    {"01", true},
      {"  1", true},  {"+7", true},   {"-1", true},  {"t", true},    {"no", false},  {"false", false},
      {"0", false},   {"-0", false},  {"", false},   {"   ", false}, {"000", false}, {"abc", false},
      {"0x1", false}, {3, true},      {0, false},    {0.5, true},    {true, true},   {false, false},
  };
  // One instance serves every case; each write replaces the value under "flag".
  NROPreferences p;
  for (const auto& c : cases) {
    p.setNerovoSetting(c.value, "Flag");
    // The default passed is the opposite of the expected answer, so a failed lookup cannot pass by
    // accident.
    EXPECT_EQ(p.nerovoBoolSettingForKey("flag", !c.expected), c.expected) << c.value.dump();
  }
  // An absent key returns whichever default the caller passes.
  EXPECT_TRUE(p.nerovoBoolSettingForKey("Missing", true));
  EXPECT_FALSE(p.nerovoBoolSettingForKey("Missing", false));
}

TEST(Preferences, FloatReading) {
  struct Case {
    json value;
    double expected;
  } cases[] = {
      {"1.5", 1.5},
      {"  2.25px", 2.25},
      {"abc", 0},
      {"", 0},
      {"-3", -3},
      {"+.5", 0.5},
      {"1e2", 100},
      {"1e", 1},
      {"inf", 0},
      {"0x10", 0},
      {".", 0},
      {42, 42},
      {"0.1", static_cast<double>(0.1f)},
      // Out of single-precision range: no number, like text that does not start with one.
      {"1e39", 0},
      {"-1e39", 0},
      {"1e39px", 0},
      {"1e-50", 0},
      {1e39, 0},
      {-1e39, 0},
      {"3.4e38", static_cast<double>(3.4e38f)},
      {-3.4e38, static_cast<double>(-3.4e38f)},
  };
  NROPreferences p;
  for (const auto& c : cases) {
    p.setNerovoSetting(c.value, "Size");
    // -99 is no expected result, so a missed lookup shows up as a failure.
    EXPECT_EQ(p.nerovoFloatSettingForKey("SIZE", -99), c.expected) << c.value.dump();
  }
  EXPECT_EQ(p.nerovoFloatSettingForKey("Missing", 2.5), 2.5);
}

TEST(Preferences, KeysIgnoreCase) {
  NROPreferences p;
  p.setNerovoSetting("page.html", "ErrorUrl");
  // Stored as "ErrorUrl" and found as "ERRORURL"; all() shows the lower-cased key.
  EXPECT_EQ(p.nerovoSettingForKey("ERRORURL"), json("page.html"));
  EXPECT_EQ(p.all().count("errorurl"), 1u);
  // The test expects a non-ASCII key to match its lower-case spelling as well.
  p.setNerovoSetting("x", "ÉCRAN");
  EXPECT_EQ(p.nerovoSettingForKey("écran"), json("x"));
  // An absent key gives an empty optional, which reads false.
  EXPECT_FALSE(p.nerovoSettingForKey("absent"));
}
