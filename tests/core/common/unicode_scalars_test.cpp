#include "core/common/unicode_scalars.h"

#include <gtest/gtest.h>

#include <clocale>

namespace quorvane {
namespace {

TEST(UnicodeScalars, ControlCharactersAreCcAndCf) {
  struct Case {
    const char* text;
    bool control;
  };
  const Case cases[] = {
      {"plain é text", false}, {"tab\there", true},   {"nul", false},         {"bell\u0007", true},
      {"\u0085next line", true}, {"zwj\u200D", true},  {"bom\uFEFF", true},     {"lrm\u200E", true},
      {"nbsp\u00A0", false},     {"ls\u2028", false},  {"emoji 🗺", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(containsControlCharacter(c.text), c.control);
  }
  EXPECT_TRUE(containsControlCharacter(std::string("a\0b", 3)));
}

TEST(UnicodeScalars, LowercaseIgnoresTheProcessLocale) {
  // A Turkish locale, where the process has one, must not change the mapping.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(localeIndependentLowercase("ISTANBUL"), "istanbul");
  EXPECT_EQ(localeIndependentLowercase("\u0130"), "i\u0307");  // full mapping: two characters
  EXPECT_EQ(localeIndependentLowercase("ÉTÉ ΣΑΣ"), "été σας");  // final sigma in context
  EXPECT_EQ(localeIndependentLowercase("straße"), "straße");
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quorvane
