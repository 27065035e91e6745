/*
 * Exercises the iCalendar codec in both directions: octets to unfolded lines to a tree of
 * components, and the tree back to folded text. Most tests call one stage alone, such as
 * unfolding, splitting a line or escaping, with small inputs and exact results. The size, nesting
 * and encoding limits are tried on both sides, and refusals are compared by their French reason.
 * The closing tests join the stages, checking that a rendered tree parses back to an equal one,
 * first on a chosen document and then on randomly damaged ones.
 */
#include "core/calendar/icalendar.h"

#include <gtest/gtest.h>

#include <random>

namespace quorvane {
namespace {

using ICalendar::parse;
using ICalendar::parseText;

// Gives the reason for a refusal, or "(parsed)" when the text is accepted, so that an unexpected
// success shows up as a plain string mismatch. An exception of another type is not caught and
// fails the test.
std::string reasonOf(std::string_view text) {
  try {
    parseText(text);
  } catch (const ICalendarError& error) {
    EXPECT_EQ(error.errorCase(), ICalendarError::Case::malformed);
    return error.text();
  }
  return "(parsed)";
}

TEST(ICalendarCodec, SizeLimitIsCheckedBeforeDecoding) {
  const std::string head = "BEGIN:VCALENDAR\r\nX:";
  const std::string tail = "\r\nEND:VCALENDAR\r\n";
  std::string exact = head + std::string(ICalendar::maximumBytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(exact.size(), 1'048'576u);
  // The wrapper takes 19 + 17 octets, so the value is 1'048'540 long, and a document of exactly
  // the maximum size still parses.
  EXPECT_EQ(parse(exact).properties.at(0).value.size(), exact.size() - head.size() - tail.size());

  std::string over = exact + "\xFF";  // not UTF-8 either: the size is what fails first
  try {
    parse(over);
    FAIL();
  } catch (const ICalendarError& error) {
    EXPECT_EQ(error, ICalendarError::tooLarge(1'048'577));
    EXPECT_STREQ(error.what(), "tooLarge(1048577)");
  }
  // The value alone is as long as the limit, so BEGIN, END and the name push the output over it:
  // writing is bounded as well as reading.
  const ICalendarComponent big("VCALENDAR", {{"X", {}, std::string(ICalendar::maximumBytes, 'a')}});
  EXPECT_THROW(ICalendar::data(big), ICalendarError);
}

TEST(ICalendarCodec, UnfoldingVariants) {
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"A:1\r\nB:2\r\n", {"A:1", "B:2"}},
      {"A:1\rB:2\nC:3", {"A:1", "B:2", "C:3"}},                // lone CR and LF end lines too
      {"A:1\r\n\tcontinued\r\n", {"A:1continued"}},           // tab continuation
      {"A:1\r\n  two spaces\r\n", {"A:1 two spaces"}},        // only the first space goes
      {"A:1\r\n\r\n\r\n more\r\n", {"A:1more"}},              // blank lines do not break a fold
      {" leading:x\r\nA:1", {" leading:x", "A:1"}},           // nothing to continue yet
      {"", {}},
      {"\r\n\n\r", {}},
  };
  // Blank lines give no entry, so an empty text gives an empty list, not a list with one empty
  // line.
  for (const auto& [text, lines] : cases) EXPECT_EQ(ICalendar::unfold(text), lines) << text;
}

TEST(ICalendarCodec, FrenchErrorReasons) {
  // One character longer than the 40 an error quotes, to show where the quotation is cut.
  const std::string fortyOne = "X" + std::string(40, 'y');
  const std::pair<std::string, std::string> cases[] = {
      {"BEGIN:VCALENDAR\r\nNOCOLON\r\nEND:VCALENDAR", "ligne sans deux-points : NOCOLON"},
      {"BEGIN:VCALENDAR\r\n" + fortyOne + "\r\nEND:VCALENDAR", "ligne sans deux-points : " + fortyOne.substr(0, 40)},
      {"BEGIN:VCALENDAR\r\n;X=1:v\r\nEND:VCALENDAR", "propriété sans nom : ;X=1:v"},
      {"BEGIN:VCALENDAR\r\nSUMMARY;LANGUAGE:x\r\nEND:VCALENDAR", "paramètre sans valeur : LANGUAGE"},
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VTODO\r\nEND:VCALENDAR", "END sans BEGIN correspondant : VTODO"},
      {"END:VCALENDAR", "END sans BEGIN correspondant : VCALENDAR"},
      {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR", "deux composants racine"},
      {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\nSUMMARY:late", "propriété hors composant : SUMMARY"},
      {" X:1\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR", "propriété hors composant :  X"},
      {"BEGIN:vcalendar\r\nBEGIN:vevent\r\nEND:VEVENT", "composant non refermé : VCALENDAR"},
      {"", "aucun composant"},
      {"\r\n\r\n", "aucun composant"},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(reasonOf(text), reason) << text;
  // The cut counts characters, not octets: é and 39 letters make 40 characters but 41 octets.
  // Cutting at 40 octets would drop a letter, and elsewhere could split a character.
  EXPECT_EQ(reasonOf("BEGIN:VCALENDAR\r\n\xC3\xA9" + std::string(45, 'e') + "\r\nEND:VCALENDAR"),
            "ligne sans deux-points : \xC3\xA9" + std::string(39, 'e'));
  try {
    // C3 opens a sequence of two octets, but 28 cannot continue one. `parse` takes raw octets and
    // checks their encoding, so the refusal comes from there.
    parse("BEGIN:VCALENDAR\r\nX:\xC3\x28\r\nEND:VCALENDAR");
    FAIL();
  } catch (const ICalendarError& error) {
    EXPECT_EQ(error, ICalendarError::malformed("encodage autre qu'UTF-8"));
  }
}

TEST(ICalendarCodec, NestingIsBoundedAndDeepTreesNeverRecurse) {
  auto nested = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "BEGIN:X\r\n";
    for (size_t i = 0; i < depth; ++i) text += "END:X\r\n";
    return text;
  };
  // 64 open components are the most accepted, and the 65th is refused. The depth of 200'000 shows
  // that the refusal comes at the bound, before the depth can cost any stack.
  EXPECT_NO_THROW(parseText(nested(64)));
  EXPECT_EQ(reasonOf(nested(65)), "composants trop imbriqués");
  EXPECT_EQ(reasonOf(nested(200'000)), "composants trop imbriqués");

  // A tree built in code has no such bound: rendering, comparing and destroying it must not
  // use the stack for each level.
  auto build = [](const char* innermost) {
    ICalendarComponent deep(innermost);
    for (int i = 0; i < 200'000; ++i) {
      ICalendarComponent parent("X");
      // Each round moves the tree built so far into a new parent. Copying it instead would make
      // every round cost as much as the whole depth.
      parent.children.push_back(std::move(deep));
      deep = std::move(parent);
    }
    return deep;
  };
  const ICalendarComponent deep = build("ROOT");
  EXPECT_TRUE(deep == build("ROOT"));
  // The two trees differ only in the innermost name, so the comparison has to go all the way down
  // to find it.
  EXPECT_FALSE(deep == build("LEAF"));
  // Each X level takes 9 + 7 octets and the innermost ROOT 12 + 10, which makes 3'200'022 in all.
  EXPECT_EQ(ICalendar::render(deep).size(), 200'000u * 16 + 22);
}

TEST(ICalendarCodec, ContentLinesAndQuotedParameters) {
  // The colon inside the quotes must not end the parameters; the value starts at the first colon
  // outside them.
  const std::string line = "ATTENDEE;CN=\"Doe: Jane\";ROLE=CHAIR:mailto:x";
  const ICalendarProperty property = ICalendar::parseLine(line);
  EXPECT_EQ(property.name, "ATTENDEE");
  ASSERT_EQ(property.parameters.size(), 2u);
  // The last field records that the value was quoted. The quotes themselves are removed, and
  // rendering needs the flag to put them back.
  EXPECT_EQ(property.parameters[0], (ICalendarParameter{"CN", "Doe: Jane", true}));
  EXPECT_EQ(property.parameters[1], (ICalendarParameter{"ROLE", "CHAIR", false}));
  EXPECT_EQ(property.value, "mailto:x");
  EXPECT_EQ(property.parameter("cn"), "Doe: Jane");
  const ICalendarComponent event("VEVENT", {property});
  EXPECT_EQ(ICalendar::render(event), "BEGIN:VEVENT\r\n" + line + "\r\nEND:VEVENT\r\n");

  const auto list = ICalendar::parseLine("X;MEMBER=\"a\",\"b\";=empty:v");
  // Only the outermost quotes are removed, so a quoted list keeps the inner ones in a single
  // value. A parameter with an empty name is accepted; one without = is refused.
  EXPECT_EQ(list.parameters[0], (ICalendarParameter{"MEMBER", "a\",\"b", true}));
  EXPECT_EQ(list.parameters[1], (ICalendarParameter{"", "empty", false}));
  EXPECT_EQ(ICalendar::splitRespectingQuotes("", ';'), std::vector<std::string>{""});
  // A trailing separator gives a last empty piece, and an empty text gives one empty piece rather
  // than none.
  EXPECT_EQ(ICalendar::splitRespectingQuotes("a;\"b;c\";", ';'), (std::vector<std::string>{"a", "\"b;c\"", ""}));
}

TEST(ICalendarCodec, NamesMatchInAnyCase) {
  const auto root = parseText("begin:vcalendar\nBegin:VEvent\ndtstart:20240307\nSUMMARY:a\nSUMMARY:b\nend:VEVENT\nend:VCalendar");
  // Component names are stored in upper case, while property names keep their spelling, as dtstart
  // shows below. Lookups ignore case for both.
  EXPECT_EQ(root.name, "VCALENDAR");
  ASSERT_EQ(root.childrenNamed("vevent").size(), 1u);
  ICalendarComponent event = root.children[0];
  ASSERT_NE(event.property("DTSTART"), nullptr);
  EXPECT_EQ(event.property("DTSTART")->name, "dtstart");
  // With two SUMMARY lines, `set` replaces the first and leaves the second. Passing nullopt
  // removes the first in the same way, so b is what remains.
  event.set("summary", ICalendarProperty{"SUMMARY", {}, "c"});
  EXPECT_EQ(event.properties[1].value, "c");
  EXPECT_EQ(event.properties[2].value, "b");
  event.set("SUMMARY", std::nullopt);
  EXPECT_EQ(event.text("SUMMARY"), "b");
  event.setText("LOCATION", "Salle 1, étage 2");
  // `setText` escapes the comma, whereas `set` stores the property as given.
  EXPECT_EQ(event.properties.back(), (ICalendarProperty{"LOCATION", {}, "Salle 1\\, étage 2"}));
  event.set("X-NONE", std::nullopt);
  // Removing an absent property changes nothing: dtstart, the second SUMMARY and LOCATION are
  // left.
  EXPECT_EQ(event.properties.size(), 3u);
}

TEST(ICalendarCodec, FoldingAtSeventyFiveOctetsOnWholeCharacters) {
  EXPECT_EQ(ICalendar::fold(std::string(75, 'a')), std::string(75, 'a'));
  EXPECT_EQ(ICalendar::fold(std::string(76, 'a')), std::string(75, 'a') + "\r\n a");
  // The leading space counts towards the 75 octets, so a continuation carries 74: 150 letters
  // split into 75, 74 and 1.
  EXPECT_EQ(ICalendar::fold(std::string(75 + 74 + 1, 'a')),
            std::string(75, 'a') + "\r\n " + std::string(74, 'a') + "\r\n a");
  // "é" is two octets at octets 75–76: it moves whole to the next line.
  EXPECT_EQ(ICalendar::fold(std::string(74, 'a') + "\xC3\xA9" + "b"), std::string(74, 'a') + "\r\n \xC3\xA9" "b");
  // A letter with a combining accent is one character of three octets, never split.
  const std::string combining = "e\xCC\x81";
  // After 73 letters the three octets would end at 76, so the letter and its accent move together.
  EXPECT_EQ(ICalendar::fold(std::string(73, 'a') + combining + "z"), std::string(73, 'a') + "\r\n " + combining + "z");
  for (const auto& folded : {ICalendar::fold(std::string(300, 'x') + combining + std::string(300, 'y'))}) {
    for (const auto& line : ICalendar::unfold(folded)) EXPECT_EQ(line, std::string(300, 'x') + combining + std::string(300, 'y'));
    size_t start = 0;
    while (start < folded.size()) {
      size_t end = folded.find("\r\n", start);
      if (end == std::string::npos) end = folded.size();
      EXPECT_LE(end - start, 75u);
      // Skips the CRLF. On the last line `end` is the size of the text, so `start` passes it and
      // the loop ends.
      start = end + 2;
    }
  }
  const std::string rendered = ICalendar::render(ICalendarComponent("VCALENDAR"));
  EXPECT_EQ(rendered, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
}

TEST(ICalendarCodec, TextEscapes) {
  EXPECT_EQ(ICalendar::escape("a\\b;c,d\ne"), "a\\\\b\\;c\\,d\\ne");
  // \n and \N both become a line feed, an unknown escape such as \x loses its backslash, and a
  // lone backslash at the end is kept.
  EXPECT_EQ(ICalendar::unescape("\\x\\N\\n\\,\\;\\\\end\\"), "x\n\n,;\\end\\");
  // No carriage return ever reaches a content line raw: CR LF, CR and LF are all one escape.
  EXPECT_EQ(ICalendar::escape("a\r\nb\rc\nd"), "a\\nb\\nc\\nd");
  // None of these holds a carriage return: escaping turns it into \n, so it would not come back as
  // it was.
  for (const std::string text : {"", "plain", "a,b;c\\d\ne", "\\n literal", "trailing\\", "Été ; « x »"}) {
    EXPECT_EQ(ICalendar::unescape(ICalendar::escape(text)), text);
    const ICalendarComponent event("VEVENT", {{"SUMMARY", {}, ICalendar::escape(text)}});
    EXPECT_EQ(parseText(ICalendar::render(event)).text("SUMMARY"), text);
  }
  // Only commas without a backslash split the list, and the pieces keep their escapes, so they
  // still have to be unescaped afterwards.
  EXPECT_EQ(ICalendar::splitTextList("a\\,b,c"), (std::vector<std::string>{"a\\,b", "c"}));
  EXPECT_EQ(ICalendar::splitTextList(""), std::vector<std::string>{""});
  EXPECT_EQ(ICalendar::splitTextList("x\\"), std::vector<std::string>{"x\\"});
}

TEST(ICalendarCodec, StableBytesIgnoreStamps) {
  const std::string a =
      "BEGIN:VCALENDAR\r\nPRODID:-//A//B\r\nBEGIN:VEVENT\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:x\r\n y\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string b =
      "BEGIN:VCALENDAR\nprodid:other\nBEGIN:VEVENT\nDtStamp;X=1:20260101T000000Z\nLAST-MODIFIED:x\nSUMMARY:xy\n"
      "END:VEVENT\nEND:VCALENDAR";
  // The two differ in line endings, folding, PRODID, DTSTAMP and LAST-MODIFIED, in the case of
  // names and in a parameter on the stamp. None of that counts as a change of content.
  EXPECT_EQ(ICalendar::stableBytes(a), ICalendar::stableBytes(b));
  EXPECT_EQ(ICalendar::stableBytes(a), "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:xy\r\nEND:VEVENT\r\nEND:VCALENDAR");
  // The second text never closes its component: the comparison form works line by line and needs
  // no valid document.
  EXPECT_NE(ICalendar::stableBytes(a), ICalendar::stableBytes("BEGIN:VCALENDAR\r\nSUMMARY:xz\r\n"));
  // An invalid octet becomes U+FFFD and a line without a colon is kept, where `parse` would refuse
  // both.
  EXPECT_EQ(ICalendar::stableBytes("A:\xFF\r\nno separator"), "A:\xEF\xBF\xBD\r\nno separator");
}

TEST(ICalendarCodec, RoundTripKeepsWhatItDoesNotUnderstand) {
  const std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nX-CUSTOM;X-P=\"a;b\":v:w\r\nBEGIN:VALARM\r\n"
      "TRIGGER:-PT5M\r\nEND:VALARM\r\nDTSTART;TZID=Europe/Paris:20250101T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const auto root = parseText(text);
  // Properties after a child are written before it.
  EXPECT_EQ(ICalendar::render(root),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nX-CUSTOM;X-P=\"a;b\":v:w\r\n"
            "DTSTART;TZID=Europe/Paris:20250101T090000\r\nBEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");
  // A component holds its properties and its children in separate lists, so the order between the
  // two is not part of the tree, and the reordered text still reads back as equal.
  EXPECT_EQ(parseText(ICalendar::render(root)), root);
  // `parse` skips a leading byte order mark, here EF BB BF.
  EXPECT_EQ(parse("\xEF\xBB\xBF" + text), root);
}

// Random damage to a real document: every outcome is a tree or an ICalendarError, and whatever
// reads renders back to a tree that reads the same.
TEST(ICalendarCodec, FuzzedDocumentsNeverCrash) {
  const std::string seed =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY;LANGUAGE=fr:R\xC3\xA9union\\, \"x\"\r\n"
      "ATTENDEE;CN=\"D: J\":mailto:x\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n \t folded\r\nBEGIN:VALARM\r\nEND:VALARM\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // Octets that matter to the syntax, plus pieces of é and FF, which inserted one at a time can
  // give invalid UTF-8.
  const std::string alphabet = "\r\n \t:;=\",\\BEGINDVCALT\xC3\xA9\xFF";
  // The fixed seed lets a failing round be met again when the same build is run again.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      // The + 1 lets an edit fall at the very end. At most 8 edits remove up to 4 octets each, 32
      // in all, far less than the document holds, so the text never becomes empty and the modulo
      // by its size below never divides by zero.
      const size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        case 1: if (at < text.size()) text.erase(at, 1 + random() % 4); break;
        default: text.insert(at, text.substr(random() % text.size(), random() % 40)); break;
      }
    }
    try {
      const auto root = parse(text);
      const auto again = parse(ICalendar::render(root));
      EXPECT_EQ(again, root) << text;
    } catch (const ICalendarError&) {
    }
    (void)ICalendar::stableBytes(text);
  }
}

}  // namespace
}  // namespace quorvane
