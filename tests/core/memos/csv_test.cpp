/*
 * Checks CSV output byte for byte: a field is quoted when it holds a comma, a quote or a line
 * break, or begins or ends with a space, and a record is its escaped fields joined by commas and
 * closed by CRLF.
 */
#include "core/memos/csv.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(CSV, FieldsAreQuotedOnlyWhenTheyWouldSplitACellOrLoseASpace) {
  // Quotes inside a quoted field are doubled, so a lone quote becomes four. Tabs and no-break
  // spaces at the edges stay bare.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"durée", "durée"},
      {"a,b", "\"a,b\""},
      {"travail, idées", "\"travail, idées\""},
      {"dit \"bonjour\"", "\"dit \"\"bonjour\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"crlf\r\n", "\"crlf\r\n\""},
      {"para\u2029graph", "\"para\u2029graph\""},
      {"next\u0085line", "\"next\u0085line\""},
      {" leading", "\" leading\""},
      {"trailing ", "\"trailing \""},
      {" ", "\" \""},
      {"\ttab\t", "\ttab\t"},
      {"inner space", "inner space"},
      {"\u00A0no-break at edges\u00A0", "\u00A0no-break at edges\u00A0"},
      // A reader splits on the bare comma even when a combining mark follows it.
      {"a,\u0301b", "\"a,\u0301b\""},
  };
  for (const auto& [field, expected] : cases) EXPECT_EQ(CSV::escape(field), expected) << field;
}

TEST(CSV, LinesJoinEscapedFieldsWithCommasAndEndInCRLF) {
  EXPECT_EQ(CSV::line({"date", "durée", "titre"}), "date,durée,titre\r\n");
  EXPECT_EQ(CSV::line({"", "a,b", ""}), ",\"a,b\",\r\n");
  EXPECT_EQ(CSV::line({}), "\r\n");
}

}  // namespace
}  // namespace quorvane
