// Parser configuration, plain text, HTML with inlined JPEGs, the questions asked of the
// HTML, the escaped-source fallback and the licence text.
#include <gtest/gtest.h>

#include <filesystem>

#include "markdown/internal/document.h"
#include "markdown/internal/resources.h"
#include "markdown/markdown.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using markdown_detail::ParseFailureForTesting;

// The search resumes one character after each hit, so overlapping occurrences would be counted as
// well.
size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(PlainText, EmptyTextGivesEmptyString) { EXPECT_EQ(JournalMarkdown::plainText(""), ""); }

TEST(PlainText, DropsEmphasisKeepsParagraphBreakTrimsFinalLineBreak) {
  EXPECT_EQ(JournalMarkdown::plainText("**Bonjour**\n\nle monde\n"), "Bonjour\n\nle monde");
}

TEST(PlainText, TrimsLineBreaksOnlyAndKeepsSpaces) {
  EXPECT_EQ(JournalMarkdown::plainText("\n\n  texte  \n"), "texte");  // cmark drops paragraph indentation
  EXPECT_EQ(JournalMarkdown::plainText("a\xE2\x80\xA8"), "a");        // U+2028 at the end
  // A backslash before a line break makes a hard break only inside a paragraph. At its end it is a
  // plain character and is kept.
  EXPECT_EQ(JournalMarkdown::plainText("a\\\n"), "a\\");
}

TEST(PlainText, DoesNotWrapLongLines) {
  const std::string line(500, 'a');
  // The one space is the place where a renderer with a line width would break, so it has to come
  // back as a space.
  EXPECT_EQ(JournalMarkdown::plainText(line + " " + line), line + " " + line);
}

TEST(PlainText, FallsBackToTheSourceWhenTheParseFails) {
  ParseFailureForTesting failure(1);
  // The fallback still trims outer line breaks, but the markup stays visible.
  EXPECT_EQ(JournalMarkdown::plainText("\n**a**\n"), "**a**");
}

TEST(Html, DoubleTildeStrikesThroughSingleTildeDoesNot) {
  EXPECT_NE(JournalMarkdown::html("~~barré~~", std::nullopt, std::nullopt, {}).find("<del>barré</del>"),
            std::string::npos);
  EXPECT_EQ(JournalMarkdown::html("~barré~", std::nullopt, std::nullopt, {}).find("<del>"), std::string::npos);
}

TEST(Html, ExtensionsAreAttached) {
  // One source exercises table, bare URL, task box and raw HTML, so a missing extension shows up
  // as the one check that fails.
  const std::string out = JournalMarkdown::html("| a |\n|---|\n| b |\n\nhttps://example.org\n\n- [x] fait\n\n<xmp>\n",
                                                std::nullopt, std::nullopt, {});
  EXPECT_NE(out.find("<table>"), std::string::npos);
  EXPECT_NE(out.find("<a href=\"https://example.org\">"), std::string::npos);
  EXPECT_NE(out.find("type=\"checkbox\""), std::string::npos);
  EXPECT_NE(out.find("<!-- raw HTML omitted -->"), std::string::npos);  // not unsafe
}

TEST(Html, InlinesLocalJpegsPlainAndDotSlash) {
  // The key is the bare name; the destination with "./" has to find the same entry.
  const std::map<std::string, std::string> images = {{"photo.jpg", "\xFF\xD8\xFF\xE0xyz"}};
  const std::string out =
      JournalMarkdown::html("![a](photo.jpg) ![b](./photo.jpg)", std::nullopt, std::nullopt, images);
  EXPECT_EQ(count(out, "src=\"data:image/jpeg;base64,/9j/4Hh5eg==\""), 2u) << out;
  // Both sources were replaced, so the name must not remain in either form.
  EXPECT_EQ(out.find("photo.jpg"), std::string::npos);
}

TEST(Html, NameRuleLimitsInlining) {
  const std::string bytes = "jpeg";
  for (const char* name : {"Photo.JPG", "photo.jpeg", "mon photo.jpg", "a.b.jpg", "photo.jpg\n", "é.jpg"}) {
    const std::string text = std::string("![x](<") + name + ">)";
    // The bytes are supplied under the very name that is referenced, so a refusal can come from
    // the name rule and not from a failed lookup.
    const std::string out = JournalMarkdown::html(text, std::nullopt, std::nullopt, {{name, bytes}});
    EXPECT_EQ(out.find("data:image"), std::string::npos) << name;
  }
  // Letters of both cases, digits, "-" and "_" before a lower-case ".jpg" are accepted.
  const std::string ok = JournalMarkdown::html("![x](A-b_9.jpg)", std::nullopt, std::nullopt, {{"A-b_9.jpg", bytes}});
  EXPECT_NE(ok.find("src=\"data:image/jpeg;base64,anBlZw==\""), std::string::npos);
}

TEST(Html, SizeCapIsEightMebibytesInclusive) {
  // 8 × 1024 × 1024 = 8388608 bytes is still inlined; one byte more leaves the source as written,
  // and so does an empty image.
  const std::string exact(8388608, 'x');
  const std::string over(8388609, 'x');
  EXPECT_NE(JournalMarkdown::html("![x](a.jpg)", std::nullopt, std::nullopt, {{"a.jpg", exact}}).find("data:image"),
            std::string::npos);
  const std::string big = JournalMarkdown::html("![x](a.jpg)", std::nullopt, std::nullopt, {{"a.jpg", over}});
  EXPECT_NE(big.find("src=\"a.jpg\""), std::string::npos);
  const std::string empty = JournalMarkdown::html("![x](a.jpg)", std::nullopt, std::nullopt, {{"a.jpg", ""}});
  EXPECT_NE(empty.find("src=\"a.jpg\""), std::string::npos);
}

TEST(Html, PhotoReplacesImageOfTheSameName) {
  const std::string out =
      JournalMarkdown::html("![x](p.jpg)", std::string_view("AAA"), std::string_view("p.jpg"), {{"p.jpg", "BBB"}});
  // "QUFB" is the Base64 form of "AAA", so the photo has won over the map entry "BBB".
  EXPECT_NE(out.find("base64,QUFB\""), std::string::npos) << out;
  // A photo without its name is ignored.
  const std::string alone = JournalMarkdown::html("![x](p.jpg)", std::string_view("AAA"), std::nullopt, {});
  EXPECT_NE(alone.find("src=\"p.jpg\""), std::string::npos);
}

TEST(Html, EscapedPreFallbackWhenTheParseFails) {
  ParseFailureForTesting failure(1);
  // The source is shown as text, with the three characters that matter to HTML escaped.
  EXPECT_EQ(JournalMarkdown::html("a & <b> > c", std::nullopt, std::nullopt, {}),
            "<pre>a &amp; &lt;b&gt; &gt; c</pre>");
}

TEST(Html, EscapedSourceEscapesEachAmpersandOnce) {
  // Text that already looks like an entity must display as typed. The ampersands produced by the
  // escaping itself must not be escaped again, or "<" would become "&amp;lt;".
  EXPECT_EQ(markdown_detail::escapedSource("&lt;&"), "<pre>&amp;lt;&amp;</pre>");
}

TEST(RemoteImages, HttpsOnlyAndNotRawHtml) {
  EXPECT_TRUE(JournalMarkdown::hasRemoteImages("![x](https://example.org/a.jpg)"));
  EXPECT_TRUE(JournalMarkdown::hasRemoteImages("![x](HTTPS://example.org/a.jpg)"));  // compared case-insensitively
  EXPECT_FALSE(JournalMarkdown::hasRemoteImages("![x](http://example.org/a.jpg)"));
  // Raw HTML is left out of the rendered page, so such a tag loads nothing and does not count. A
  // link to a picture does not count either.
  EXPECT_FALSE(JournalMarkdown::hasRemoteImages("<img src=\"https://example.org/a.jpg\">"));
  EXPECT_FALSE(JournalMarkdown::hasRemoteImages("[lien](https://example.org/a.jpg)"));
  EXPECT_FALSE(JournalMarkdown::hasRemoteImages(""));
}

TEST(ReferencesPhoto, PlainAndDotSlashForms) {
  EXPECT_TRUE(JournalMarkdown::referencesPhoto("![x](p.jpg)", "p.jpg"));
  EXPECT_TRUE(JournalMarkdown::referencesPhoto("texte ![x](./p.jpg)", "p.jpg"));
  EXPECT_FALSE(JournalMarkdown::referencesPhoto("![x](q.jpg)", "p.jpg"));
  // Names are compared with case, unlike the URL scheme of remote images. A link to the photo,
  // tested next, is not a reference to it.
  EXPECT_FALSE(JournalMarkdown::referencesPhoto("![x](P.jpg)", "p.jpg"));
  EXPECT_FALSE(JournalMarkdown::referencesPhoto("[x](p.jpg)", "p.jpg"));
}

TEST(License, ReadsTheLicenceFromTheResourceFolder) {
  ASSERT_TRUE(markdown_detail::resourceFolder().has_value());
  EXPECT_EQ(markdown_detail::resourceFolder()->filename(), "QuorvaneCore_QuorvaneMarkdown.resources");
  // The folder path can be known while the file is absent; its content is checked only when it is
  // there.
  if (std::filesystem::exists(*markdown_detail::resourceFolder() / "cmark-COPYING.txt")) {
    EXPECT_NE(JournalMarkdown::license().find("cmark"), std::string::npos);
  }
  EXPECT_EQ(JournalMarkdown::license(), JournalMarkdown::license());
}

TEST(License, MissingFolderFileOrBadUtf8GivesEmptyText) {
  EXPECT_EQ(markdown_detail::licenseIn(std::nullopt), "");
  testing::TempDir dir;
  // The order matters: the folder is still empty here, and the file is first written further down.
  EXPECT_EQ(markdown_detail::licenseIn(dir.path()), "");
  EXPECT_EQ(markdown_detail::licenseIn(dir.path() / "absent"), "");
  // 0x28 cannot continue the sequence that 0xC3 opens. The whole text is then dropped, with no
  // replacement character, unlike Markdown sources.
  testing::writeFile(dir / "cmark-COPYING.txt", "bad \xC3\x28 utf-8");
  EXPECT_EQ(markdown_detail::licenseIn(dir.path()), "");
  testing::writeFile(dir / "cmark-COPYING.txt", "Copyright © cmark");
  EXPECT_EQ(markdown_detail::licenseIn(dir.path()), "Copyright © cmark");
}

}  // namespace
}  // namespace quorvane
