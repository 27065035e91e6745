/*
 * Checks which relative paths count as notes, by a table of accepted and refused paths with the
 * limits tested on both sides.
 */
#include "core/vault/note_path.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(NotePath, Rule) {
  std::string deep = "Notes";
  // Gives 13 components, "Notes" and twelve "d", so adding a file name reaches the accepted limit
  // of 14.
  for (int i = 0; i < 12; ++i) deep += "/d";
  struct Case {
    std::string path;
    bool note;
  };
  // The extension matches in either case, the top folder does not. The byte limit is on a name:
  // 237 letters and ".md" make 240, while the whole path is 246.
  const Case cases[] = {
      {"Notes/idée.md", true},
      {"Journal/2024/05.TXT", true},
      {deep + "/n.md", true},            // 14 components
      {deep + "/x/n.md", false},         // 15
      {"Notes", false},
      {"Notes/", false},
      {"Notes//n.md", false},
      {"/Notes/n.md", false},
      {"notes/n.md", false},
      {"Médias/n.md", false},
      {"Notes/.cache/n.md", false},
      {"Notes/../n.md", false},
      {"Notes/./n.md", false},
      {"Notes/n.markdown", false},
      {"Notes/md", false},
      {"Notes/n.", false},
      {"Notes/a\\b.md", false},
      {"Notes/a\tb.md", false},
      {"Notes/a\u200Bb.md", false},      // Cf
      {"Notes/" + std::string(237, 'a') + ".md", true},   // 240 bytes
      {"Notes/" + std::string(238, 'a') + ".md", false},  // 241 bytes
      {"Notes/bad\xFF.md", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    EXPECT_EQ(isNotePath(c.path), c.note);
  }
}

}  // namespace
}  // namespace quorvane
