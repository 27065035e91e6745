#include "bridge/entry_title.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(EntryTitle, FirstLineIsTheTitleAndTheRestThePreview) {
  struct Case {
    std::string text, title, preview;
  } cases[] = {
      {"", "Sans titre", ""},
      {"\n\r\n\v\f", "Sans titre", ""},
      {"Titre", "Titre", ""},
      {"Titre\nun\r\ndeux\u2028trois\u2029quatre\u0085cinq", "Titre", "un deux trois quatre cinq"},
      {"\n\n  Titre  \n\n  suite ", "  Titre  ", "  suite "},
      {"a\rb", "a", "b"},
  };
  for (const auto& c : cases) {
    const EntryTitle t = entryTitle(c.text);
    EXPECT_EQ(t.title, c.title) << c.text;
    EXPECT_EQ(t.preview, c.preview) << c.text;
  }
}

TEST(EntryTitle, CutsByUserPerceivedCharacters) {
  const std::string first = std::string(120, 'a') + std::string(80, 'b');
  std::string rest;
  for (int i = 0; i < 100; ++i) rest += "\nligne";
  const EntryTitle t = entryTitle(first + rest);
  EXPECT_EQ(t.title, std::string(120, 'a'));
  EXPECT_EQ(t.preview.find('b'), std::string::npos);
  EXPECT_EQ(t.preview.size(), 280u);

  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "e\xcc\x81";
  EXPECT_EQ(entryTitle(accents).title.size(), 240u * 3 / 2);
}

}  // namespace
}  // namespace quorvane
