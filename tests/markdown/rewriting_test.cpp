// Link, image and wiki-link rewriting.
#include <gtest/gtest.h>

#include "markdown/internal/document.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace {

using Names = std::map<std::string, std::string>;
using Removed = std::set<std::string>;

// The map is moved into the closure, so the resolver owns its data and can outlive the argument.
// An unknown target gives nullopt, which leaves the wiki link as written.
JournalMarkdown::WikiResolver resolver(std::map<std::string, std::string> known) {
  return [known = std::move(known)](const std::string& target) -> std::optional<std::string> {
    const auto found = known.find(target);
    if (found == known.end()) return std::nullopt;
    return found->second;
  };
}

// rewritingLinks

TEST(RewritingLinks, EmptyMapReturnsTheInput) {
  // Re-rendering would alter this text, for instance its "+" bullet, so equality shows that the
  // source itself came back.
  const std::string text = "*a*  \n\n[x](y)\n+ item\n";
  EXPECT_EQ(JournalMarkdown::rewritingLinks(text, {}), text);
}

TEST(RewritingLinks, NoMatchingKeyReturnsTheSameBytes) {
  const std::string text = "*a*  \n\n[x](y)\n+ item\n\n| a |\n|-|\n\n[r]: z.md\n";
  // Keys are compared whole: "z.md " with a trailing space does not match the destination "z.md".
  EXPECT_EQ(JournalMarkdown::rewritingLinks(text, {{"other.md", "b.md"}, {"z.md ", "q"}}), text);
  // A round trip through UTF-16 would replace these bytes by U+FFFD, so with no match the original
  // bytes must be returned.
  const std::string invalid = "\xFF\xFE [x](y)";
  EXPECT_EQ(JournalMarkdown::rewritingLinks(invalid, {{"w", "v"}}), invalid);
}

TEST(RewritingLinks, LinkChangesImageStays) {
  // Image destinations are left to rewritingImages, even when they equal a key.
  EXPECT_EQ(JournalMarkdown::rewritingLinks("[texte](a.md) ![x](a.md)\n", {{"a.md", "b.md"}}),
            "[texte](b.md) ![x](a.md)\n");
}

TEST(RewritingLinks, ChangedTextIsReRenderedAsCommonMark) {
  const std::string out = JournalMarkdown::rewritingLinks("+ [a][r] et [b](c.md)\n\n[r]: a.md\n", {{"a.md", "b.md"}});
  // One changed link re-renders the whole document: the bullet is normalised, the reference link
  // becomes an inline one and its definition disappears. The other link keeps its destination.
  EXPECT_EQ(out, "  - [a](b.md) et [b](c.md)\n");
}

TEST(RewritingLinks, KeysAreDestinationsAsCmarkReportsThem) {
  // Keys match the parsed destination, not its spelling: angle brackets are gone and a backslash
  // escape is resolved, but "%20" stays encoded.
  EXPECT_EQ(JournalMarkdown::rewritingLinks("[a](<mon fichier.md>)\n", {{"mon fichier.md", "x.md"}}), "[a](x.md)\n");
  EXPECT_EQ(JournalMarkdown::rewritingLinks("[a](a%20b.md)\n", {{"a%20b.md", "c.md"}}), "[a](c.md)\n");
  EXPECT_EQ(JournalMarkdown::rewritingLinks("[a](a\\_b.md)\n", {{"a_b.md", "c.md"}}), "[a](c.md)\n");
}

TEST(RewritingLinks, NestedInImageDescriptionAndAutolinks) {
  // The walk goes into image descriptions, so the inner link changes while the image around it
  // does not.
  EXPECT_EQ(JournalMarkdown::rewritingLinks("![[t](a.md)](p.jpg)\n", {{"a.md", "b.md"}}), "![[t](b.md)](p.jpg)\n");
  // Once text and destination differ, the short form in angle brackets can no longer express the
  // link, so it is written out in full.
  EXPECT_EQ(JournalMarkdown::rewritingLinks("<https://a.org>\n", {{"https://a.org", "https://b.org"}}),
            "[https://a.org](https://b.org)\n");
}

TEST(RewritingLinks, ParseFailureReturnsTheInput) {
  markdown_detail::ParseFailureForTesting failure(1);
  EXPECT_EQ(JournalMarkdown::rewritingLinks("[a](b)", {{"b", "c"}}), "[a](b)");
}

// rewritingImages

TEST(RewritingImages, RemovesTheWholeConstruct) {
  // Images are edited in the source, without re-rendering. The construct alone is cut, so the
  // spaces on both sides remain and now stand together.
  EXPECT_EQ(JournalMarkdown::rewritingImages("avant ![photo](p.jpg) après", {}, {"p.jpg"}), "avant  après");
}

TEST(RewritingImages, RenamesEveryOccurrenceInTheConstruct) {
  EXPECT_EQ(JournalMarkdown::rewritingImages("![p.jpg](p.jpg)", {{"p.jpg", "q.jpg"}}, {}), "![q.jpg](q.jpg)");
  // Inside the image the title changes along with the destination. The link after it holds the
  // same name but lies outside the range and stays. The emoji in front checks the conversion of
  // offsets.
  EXPECT_EQ(
      JournalMarkdown::rewritingImages("é😀 ![a](p.jpg \"p.jpg\") [p.jpg](p.jpg)", {{"p.jpg", "long-name.jpg"}}, {}),
      "é😀 ![a](long-name.jpg \"long-name.jpg\") [p.jpg](p.jpg)");
}

TEST(RewritingImages, ReferenceDefinitions) {
  const Names names = {{"p.jpg", "q.jpg"}};
  // The image itself does not contain the name here; the definition is what has to change.
  EXPECT_EQ(JournalMarkdown::rewritingImages("![x][ref]\n\n[ref]: p.jpg\n", names, {}), "![x][ref]\n\n[ref]: q.jpg\n");
  EXPECT_EQ(JournalMarkdown::rewritingImages("![x][ref]\n\n[ref]: <p.jpg>\n", names, {}),
            "![x][ref]\n\n[ref]: <q.jpg>\n");
  // The name must be the whole destination, so a longer one that starts with it is left alone.
  EXPECT_EQ(JournalMarkdown::rewritingImages("![x][ref]\n\n[ref]: p.jpg.bak\n", names, {}),
            "![x][ref]\n\n[ref]: p.jpg.bak\n");
  // Accepts up to three spaces of indentation, a title after the destination and no space after
  // the colon.
  EXPECT_EQ(JournalMarkdown::rewritingImages("   [a]: p.jpg \"t\"\n[b]:p.jpg", names, {}),
            "   [a]: q.jpg \"t\"\n[b]:q.jpg");
  // Metacharacters in the name are literal.
  EXPECT_EQ(JournalMarkdown::rewritingImages("[a]: p(1).jpg\n[b]: pX1Xjpg\n", {{"p(1).jpg", "q.jpg"}}, {}),
            "[a]: q.jpg\n[b]: pX1Xjpg\n");
}

TEST(RewritingImages, RemovalWinsAndDefinitionsOfRemovedNamesStay) {
  EXPECT_EQ(JournalMarkdown::rewritingImages("a ![x](p.jpg) b", {{"p.jpg", "q.jpg"}}, {"p.jpg"}), "a  b");
  // The image goes but its definition stays, since removal acts on image constructs and not on
  // definitions.
  EXPECT_EQ(JournalMarkdown::rewritingImages("![x][r]\n\n[r]: p.jpg\n", {}, {"p.jpg"}), "\n\n[r]: p.jpg\n");
}

TEST(RewritingImages, ImagesWhoseSourceDoesNotHoldTheNameStay) {
  // The parsed destination "p_1.jpg" matches the key, yet the source spells it with a backslash.
  // The name is not found literally, so nothing is replaced.
  EXPECT_EQ(JournalMarkdown::rewritingImages("![x](p\\_1.jpg)", {{"p_1.jpg", "q.jpg"}}, {}), "![x](p\\_1.jpg)");
}

TEST(RewritingImages, NothingToDoReturnsTheSameBytes) {
  const std::string text = "\xFF ![x](p.jpg)";
  // The invalid byte has to survive, so text without an edit must be returned as given and not as
  // its converted copy.
  EXPECT_EQ(JournalMarkdown::rewritingImages(text, {{"z.jpg", "y.jpg"}}, {"w.jpg"}), text);
  EXPECT_EQ(JournalMarkdown::rewritingImages(text, {}, {}), text);
}

TEST(RewritingImages, NestedImagesNeverEditOutOfBounds) {
  const std::string text = "![a ![b](x.jpg) c](y.jpg) fin";
  // Same length: the outer range still fits and both change.
  EXPECT_EQ(JournalMarkdown::rewritingImages(text, {{"x.jpg", "w.jpg"}, {"y.jpg", "z.jpg"}}, {}),
            "![a ![b](w.jpg) c](z.jpg) fin");
  // The inner edit changes the length: the outer edit no longer fits and is skipped.
  EXPECT_EQ(JournalMarkdown::rewritingImages(text, {{"x.jpg", "xx.jpg"}, {"y.jpg", "z.jpg"}}, {}),
            "![a ![b](xx.jpg) c](y.jpg) fin");
  // The outer image spans 25 units. Removing the inner 11 leaves 18 in the whole text, so the
  // outer range would run past the end and its removal is skipped.
  EXPECT_EQ(JournalMarkdown::rewritingImages(text, {}, {"x.jpg", "y.jpg"}), "![a  c](y.jpg) fin");
  // Only the outer one: it is removed whole.
  EXPECT_EQ(JournalMarkdown::rewritingImages(text, {}, {"y.jpg"}), " fin");
}

TEST(RewritingImages, ImagesCmarkMisplacesAreFoundInTheText) {
  // cmark-gfm 0.29 places inlines after a reference definition of the same paragraph one line up,
  // and inlines after an escaped pipe of a table cell one column early per pipe.
  struct Case {
    const char* text;
    Names names;
    Removed removing;
    const char* expected;
  };
  // In the first case the position reported for the image falls on the definition line, so an edit
  // made there would damage the definition. The third case mixes a removal and a rename after two
  // definitions; the last has its escaped pipe inside the description.
  const Case cases[] = {
      {"[ref]: x.jpg\n![a](p.jpg)", {}, {"p.jpg"}, "[ref]: x.jpg\n"},
      {"[ref]: x.jpg\n![a](p.jpg)", {{"p.jpg", "q.jpg"}}, {}, "[ref]: x.jpg\n![a](q.jpg)"},
      {"[r]: a-much-longer-name.jpg\n[s]: y.jpg\nvoir ![a](p.jpg) et ![b](t.jpg)", {{"t.jpg", "u.jpg"}}, {"p.jpg"},
       "[r]: a-much-longer-name.jpg\n[s]: y.jpg\nvoir  et ![b](u.jpg)"},
      {"| a | b |\n|---|---|\n| x \\| y ![i](p.jpg) | z |", {{"p.jpg", "q.jpg"}}, {},
       "| a | b |\n|---|---|\n| x \\| y ![i](q.jpg) | z |"},
      {"| a | b |\n|---|---|\n| \\| \\| ![i](p.jpg) ![j](s.jpg) | z |", {}, {"p.jpg", "s.jpg"},
       "| a | b |\n|---|---|\n| \\| \\|   | z |"},
      {"| a | b |\n|---|---|\n| ![i\\|j](p.jpg) | z |", {{"p.jpg", "q.jpg"}}, {},
       "| a | b |\n|---|---|\n| ![i\\|j](q.jpg) | z |"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JournalMarkdown::rewritingImages(c.text, c.names, c.removing), c.expected) << c.text;
  }
}

// rewritingWikiLinks

TEST(RewritingWikiLinks, LabelAndTarget) {
  // What precedes the pipe is looked up, what follows it becomes the link text. Without a pipe the
  // target serves as both.
  const auto resolve = resolver({{"Projet", "Notes/Projet.md"}});
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks("Voir [[Projet|le projet]]", resolve),
            "Voir [le projet](Notes/Projet.md)");
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks("Voir [[Projet]].", resolve), "Voir [Projet](Notes/Projet.md).");
}

TEST(RewritingWikiLinks, PlacesThatAreNotTouched) {
  const auto resolve = resolver({{"Projet", "Notes/Projet.md"}});
  // "Projet" can be resolved, so those links stay because of where they stand: embeds, escapes,
  // code, link text, HTML and image descriptions. The rest are an unknown target, empty or
  // pipe-only content, a line break inside the brackets and text without a link.
  for (const std::string text :
       {"![[Projet]]", "\\[[Projet]]", "a `[[Projet]]` b", "```\n[[Projet]]\n```\n", "    [[Projet]]\n",
        "[voir [[Projet]]](x.md)", "<div>\n[[Projet]]\n</div>\n", "a <a title=\"[[Projet]]\">b</a>",
        "![a [[Projet]] b](p.jpg)", "[[Inconnu]]", "[[]]", "[[a\nb]]", "[[|]]", "[[||]]", "pas de lien"}) {
    EXPECT_EQ(JournalMarkdown::rewritingWikiLinks(text, resolve), text) << text;
  }
}

TEST(RewritingWikiLinks, SplittingAtPipes) {
  std::vector<std::string> asked;
  const JournalMarkdown::WikiResolver resolve = [&](const std::string& target) -> std::optional<std::string> {
    asked.push_back(target);
    // The prefix makes the target that was asked for visible in the output, apart from the label.
    return "d/" + target;
  };
  // A leading pipe is skipped, so "label" is target and label at once; in the next case "a"
  // becomes the target. After that the first pipe splits, and "b|c" keeps its own pipe.
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks("[[|label]]", resolve), "[label](d/label)");
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks("[[|a|b]]", resolve), "[b](d/a)");
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks("[[target|]]", resolve), "[target](d/target)");
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks("[[a|b|c]]", resolve), "[b|c](d/a)");
  // Spaces around the target are neither trimmed nor encoded.
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks("[[ t ]]", resolve), "[ t ](d/ t )");
}

TEST(RewritingWikiLinks, LaterLinksFirst) {
  std::vector<std::string> asked;
  const JournalMarkdown::WikiResolver resolve = [&](const std::string& target) -> std::optional<std::string> {
    asked.push_back(target);
    return target + ".md";
  };
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks("é [[Un]] et 😀 [[Deux|2]]", resolve),
            "é [Un](Un.md) et 😀 [2](Deux.md)");
  // Replacing from the end keeps the offsets of earlier links valid, as each replacement can
  // change the length. The resolver therefore sees targets in reverse order.
  EXPECT_EQ(asked, (std::vector<std::string>{"Deux", "Un"}));
}

TEST(RewritingWikiLinks, NoResolutionReturnsTheSameBytes) {
  const std::string text = "\xFF [[Projet]]";
  // With nothing resolved the input comes back byte for byte, including the invalid one.
  EXPECT_EQ(JournalMarkdown::rewritingWikiLinks(text, resolver({})), text);
}

}  // namespace
}  // namespace quorvane
