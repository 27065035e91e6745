/*
 * Feeds short literal bodies to XMLScanner::parse and checks either the tree that comes back or
 * the XMLParseError that is thrown. Good reads are compared by single fields or as whole nodes,
 * including children, through ==. Failed reads mostly go through a helper that turns the thrown
 * error back into a value, so that its case and its details can be compared. Phrases are matched
 * exactly, accents and guillemets included, so a change of wording in the scanner must be repeated
 * here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/remote/xml_scanner.h"

namespace quorvane {
namespace {

using Case = XMLParseError::Case;

// A body that parses marks the test as failed but doesn't stop it: the error returned then only
// gives the caller something to compare. That makes the helper usable inside loops over many
// bodies.
XMLParseError parseFailure(const std::string& body) {
  try {
    XMLScanner::parse(body);
  } catch (const XMLParseError& error) {
    return error;
  }
  ADD_FAILURE() << "parsed: " << body;
  return XMLParseError::noRootElement();
}

TEST(XMLScanner, ReadsTheSubsetServersSend) {
  // The declaration, the comment and the spaces around the root leave no trace in the node: no
  // text, no child, and a prefix that is absent rather than empty.
  const XMLNode empty = XMLScanner::parse("  <?xml version=\"1.0\"?><!-- c --><a/>  ");
  EXPECT_EQ(empty, (XMLNode{"a", std::nullopt, {}, {}, ""}));

  // The namespace declaration is kept as an ordinary attribute under the part after its colon, so
  // xmlns:d ends up under "d".
  const XMLNode prefixed = XMLScanner::parse("<d:multistatus xmlns:d=\"DAV:\"/>");
  EXPECT_EQ(prefixed.name, "multistatus");
  EXPECT_EQ(prefixed.prefix, "d");
  EXPECT_EQ(prefixed.attributes, (std::map<std::string, std::string>{{"d", "DAV:"}}));

  // Hexadecimal 41 is 65, "A", and decimal 66 is "B". Inside CDATA "<x>" is plain text and opens
  // no element.
  EXPECT_EQ(XMLScanner::parse("<a>1 &lt; 2 &#x41;&#66;<![CDATA[<x>]]></a>").text, "1 < 2 AB<x>");
  // The pieces around <b/> are joined before trimming: " x " and " y " give " x  y ", and only the
  // outer spaces go, which leaves two in the middle.
  EXPECT_EQ(XMLScanner::parse("<a> x <b/> y </a>").text, "x  y");
  // A plus sign is accepted before the digits, and the x may be a capital: +65 is "A", x+42 is 66
  // or "B", X43 is 67 or "C".
  EXPECT_EQ(XMLScanner::parse("<a>&amp;&gt;&quot;&apos;&#+65;&#x+42;&#X43;&#x1F600;</a>").text, "&>\"'ABC\U0001F600");
}

// The root's children handed over one by one as each is complete: those taken are left out of
// the root, the others kept in order, and each is whole when handed over.
TEST(XMLScanner, HandsTheRootsChildrenOverOneByOne) {
  const std::string body = "<m><r><h>1</h></r><t>x</t><r><h>2</h><p><s/></p></r><u/></m>";
  std::vector<XMLNode> taken;
  // Returning true means the child was taken. The child arrives by non-const reference, so it may
  // be moved from, but only on the path that returns true: a child that is refused goes into the
  // root as it stands.
  const XMLNode root = XMLScanner::parse(body, [&](XMLNode& child) {
    if (child.name != "r") return false;
    taken.push_back(std::move(child));
    return true;
  });
  const XMLNode whole = XMLScanner::parse(body);
  // Stops the test here if the count is wrong, since indexes 0 to 3 are read below.
  ASSERT_EQ(whole.children.size(), 4u);
  EXPECT_EQ(taken, (std::vector<XMLNode>{whole.children[0], whole.children[2]}));
  EXPECT_EQ(root.name, "m");
  EXPECT_EQ(root.children, (std::vector<XMLNode>{whole.children[1], whole.children[3]}));
  // Nothing taken: the same tree as a plain read.
  EXPECT_EQ(XMLScanner::parse(body, [](XMLNode&) { return false; }), whole);
  // A fault after children were handed over still fails the read.
  EXPECT_THROW(XMLScanner::parse("<m><r/><r></m>", [](XMLNode&) { return true; }), XMLParseError);
}

TEST(XMLScanner, SplitsTagNamesAtTheFirstColonAndKeysAttributesByLocalName) {
  // An empty prefix and no prefix are different results: "<:a/>" gives "" while "<plain/>" gives
  // nullopt. The local name may be empty too, as long as a colon precedes it.
  const std::tuple<const char*, std::optional<std::string>, std::string> cases[] = {
      {"<a:b:c/>", "a", "b:c"},
      {"<:a/>", "", "a"},
      {"<a: x='1'/>", "a", ""},
      {"<plain/>", std::nullopt, "plain"},
  };
  for (const auto& [body, prefix, name] : cases) {
    SCOPED_TRACE(body);
    const XMLNode node = XMLScanner::parse(body);
    EXPECT_EQ(node.prefix, prefix);
    EXPECT_EQ(node.name, name);
  }
  // Covers both quote marks, spaces around the equals sign, a reference decoded inside a value,
  // and a bare "<" or the other quote mark standing in a value as is.
  const XMLNode node = XMLScanner::parse("<a xmlns='n' xmlns:d=\"D\" x:k='1' k = \"2&amp;\" q='\"<'/>");
  EXPECT_EQ(node.attributes,
            (std::map<std::string, std::string>{{"xmlns", "n"}, {"d", "D"}, {"k", "2&"}, {"q", "\"<"}}));
}

TEST(XMLScanner, QueriesMatchLocalNamesOnly) {
  const XMLNode root = XMLScanner::parse("<a><x:b>1</x:b><b>2</b><c><d>deep</d></c></a>");
  ASSERT_NE(root.child("b"), nullptr);
  // Two children match "b", one of them prefixed; child() gives the first in document order.
  EXPECT_EQ(root.child("b")->text, "1");
  ASSERT_EQ(root.childrenNamed("b").size(), 2u);
  EXPECT_EQ(root.childrenNamed("b")[1]->text, "2");
  EXPECT_TRUE(root.childrenNamed("z").empty());
  EXPECT_EQ(root.child("B"), nullptr);
  // An empty path asks for the node itself, so it is found without any descent, and textAt({})
  // below gives the root's own text.
  EXPECT_TRUE(root.hasDescendant({}));
  EXPECT_TRUE(root.hasDescendant({"c", "d"}));
  EXPECT_FALSE(root.hasDescendant({"c", "e"}));
  EXPECT_EQ(root.textAt({"z"}), std::nullopt);
  // <c> exists but has no text of its own, so the answer is an empty string and not nullopt; the
  // text of <d> isn't passed up to its parent.
  EXPECT_EQ(root.textAt({"c"}), "");
  EXPECT_EQ(root.textAt({"c", "d"}), "deep");
  EXPECT_EQ(root.textAt({}), "");
}

TEST(XMLScanner, ReadsCharactersNotBytes) {
  // "<" carrying a combining accent is a letter of the text, not a tag.
  EXPECT_EQ(XMLScanner::parse("<a>x<\u0301y</a>").text, "x<\u0301y");
  // The accent joins the "<" into one character, so no tag starts here and the body counts as one
  // without a root.
  EXPECT_EQ(parseFailure("<\u0301a/>").errorCase(), Case::noRootElement);
  // A closing tag spelt with the other normal form of the same letter closes the element.
  EXPECT_EQ(XMLScanner::parse("<caf\u00e9>1</cafe\u0301>").name, "caf\u00e9");
  // Trimming: white space of every kind goes, a space carrying a mark stays.
  EXPECT_EQ(XMLScanner::parse("<a>\u00a0\u2003\r\n\t x\u0085\u2028\u2029 </a>").text, "x");
  EXPECT_EQ(XMLScanner::parse("<a> \u0301x </a>").text, " \u0301x");
  // A CR LF pair is one white-space character between attributes.
  EXPECT_EQ(XMLScanner::parse("<a\r\nk='v'\r\n/>").attributes.at("k"), "v");
  // A byte-order mark before the document is dropped.
  EXPECT_EQ(XMLScanner::parse("\xEF\xBB\xBF<a/>").name, "a");
}

struct FailureCase {
  const char* body;
  Case errorCase;
  std::string first;
  // Filled only for mismatchedTag, where `first` is the tag that was expected and `second` the one
  // found; the other rows expect found() to be empty.
  std::string second = "";
};

TEST(XMLScanner, EveryFaultHasItsFrenchPhrase) {
  // Rows whose limits matter: an entity name is looked at over 12 characters, so the 13 letters of
  // "abcdefghijklm" count as unterminated although a semicolon follows. #xD800 is a surrogate,
  // #x110000 is one past the last code point, and 4294967296 is 2^32, too large for 32 bits, which
  // must be refused rather than wrapped. The bytes ED A0 80 are a surrogate written as UTF-8,
  // which the encoding forbids.
  const FailureCase cases[] = {
      {"", Case::noRootElement, ""},
      {"text", Case::noRootElement, ""},
      {"  ", Case::noRootElement, ""},
      {"<!DOCTYPE a><a/>", Case::malformed, "déclaration de type de document non prise en charge"},
      {"<a/><!DOCTYPE a>", Case::malformed, "déclaration de type de document non prise en charge"},
      {"<!ENTITY x 'y'><a/>", Case::malformed, "déclaration de type de document non prise en charge"},
      {"<a/><b/>", Case::malformed, "contenu après l'élément racine"},
      {"<a/>x", Case::malformed, "contenu après l'élément racine"},
      {"<?xml", Case::unexpectedEnd, "instruction de traitement non terminé"},
      {"<a><!--x</a>", Case::unexpectedEnd, "commentaire non terminé"},
      {"<a/><!--", Case::unexpectedEnd, "commentaire non terminé"},
      {"< a/>", Case::malformed, "nom vide"},
      {"<a></>", Case::malformed, "nom vide"},
      {"<a =''/>", Case::malformed, "nom vide"},
      {"<a", Case::unexpectedEnd, "attributs de « a »"},
      {"<d:a k='v' ", Case::unexpectedEnd, "attributs de « d:a »"},
      {"<a x/>", Case::malformed, "attribut « x » sans valeur"},
      {"<a x", Case::malformed, "attribut « x » sans valeur"},
      {"<a x=1/>", Case::malformed, "valeur d'attribut sans guillemets"},
      {"<a x=", Case::malformed, "valeur d'attribut sans guillemets"},
      {"<a x='1/>", Case::unexpectedEnd, "valeur d'attribut non fermée"},
      {"<a/ >", Case::malformed, "élément vide « a » mal fermé"},
      {"<a></a x>", Case::malformed, "fermeture de « a » mal formée"},
      {"<a></a", Case::malformed, "fermeture de « a » mal formée"},
      {"<a><b></a>", Case::mismatchedTag, "b", "a"},
      {"<d:a></a>", Case::mismatchedTag, "d:a", "a"},
      {"<a><![CDATA[x</a>", Case::unexpectedEnd, "section CDATA non terminée"},
      {"<a>", Case::unexpectedEnd, "élément « a » non fermé"},
      {"<a><b/>", Case::unexpectedEnd, "élément « a » non fermé"},
      {"<a>&abcdefghijklm;</a>", Case::malformed, "entité « abcdefghijkl » non terminée"},
      {"<a>&amp</a>", Case::malformed, "entité « amp</a> » non terminée"},
      {"<a>&am", Case::malformed, "entité « am » non terminée"},
      {"<a>&nbsp;</a>", Case::malformed, "entité inconnue « nbsp »"},
      {"<a>&AMP;</a>", Case::malformed, "entité inconnue « AMP »"},
      {"<a>&;</a>", Case::malformed, "entité inconnue «  »"},
      {"<a>&#xD800;</a>", Case::malformed, "référence numérique invalide « #xD800 »"},
      {"<a>&#x110000;</a>", Case::malformed, "référence numérique invalide « #x110000 »"},
      {"<a>&#4294967296;</a>", Case::malformed, "référence numérique invalide « #4294967296 »"},
      {"<a>&#;</a>", Case::malformed, "référence numérique invalide « # »"},
      {"<a>&#x;</a>", Case::malformed, "référence numérique invalide « #x »"},
      {"<a>&#12a;</a>", Case::malformed, "référence numérique invalide « #12a »"},
      {"<a>&#-1;</a>", Case::malformed, "référence numérique invalide « #-1 »"},
      {"<a>&#0;</a>", Case::malformed, "référence numérique invalide « #0 »"},
      {"<a>&#x00;</a>", Case::malformed, "référence numérique invalide « #x00 »"},
      {"<a k='&#0;'/>", Case::malformed, "référence numérique invalide « #0 »"},
      {"\xff<a/>", Case::notUTF8, ""},
      {"<a>\xed\xa0\x80</a>", Case::notUTF8, ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.body);
    const XMLParseError error = parseFailure(c.body);
    EXPECT_EQ(error.errorCase(), c.errorCase);
    EXPECT_EQ(error.phrase(), c.first);
    EXPECT_EQ(error.found(), c.second);
  }
}

TEST(XMLScanner, ErrorsDescribeThemselvesPlainly) {
  EXPECT_STREQ(parseFailure("<a><b></a>").what(), "XMLParseError.mismatchedTag(expected: \"b\", found: \"a\")");
  EXPECT_STREQ(parseFailure("x").what(), "XMLParseError.noRootElement");
  EXPECT_STREQ(parseFailure("<a>&nbsp;</a>").what(), "XMLParseError.malformed(\"entité inconnue « nbsp »\")");
}

TEST(XMLScanner, TerminatorSearchStartsAtTheOpener) {
  // The closing mark may share characters with the opening one: "<?>" is a whole instruction, its
  // "?" serving twice, and "<!-->" a whole comment. A search starting after the opener would run
  // past <a/>.
  EXPECT_EQ(XMLScanner::parse("<?><!--><a/>").name, "a");
}

TEST(XMLScanner, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string fine, tooDeep;
  // Exactly kMaxXMLDepth levels, the deepest body that is still accepted. The last check wraps
  // this same body in <r>, one level more, and is refused.
  for (int i = 0; i < kMaxXMLDepth; ++i) fine += "<a>";
  for (int i = 0; i < kMaxXMLDepth; ++i) fine += "</a>";
  EXPECT_EQ(XMLScanner::parse(fine).name, "a");

  // Text keeps the element count within its bound, so only the depth can refuse it.
  for (int i = 0; i < 20000; ++i) tooDeep += "<a>";
  // 20000 openings in 60000 bytes are one per 3 bytes; the added 400000 bytes make it one per 23,
  // which passes the count, so the read goes on until the depth stops it.
  const XMLParseError error = parseFailure(tooDeep + std::string(400000, 'x'));
  EXPECT_EQ(error.errorCase(), Case::malformed);
  EXPECT_EQ(error.phrase(), "imbrication trop profonde");
  // Without it, the count of openings refuses the body before anything is read.
  EXPECT_EQ(parseFailure(std::string(600000, '<') + "a").phrase(), "trop d'éléments pour la taille du document");
  EXPECT_EQ(parseFailure(tooDeep).phrase(), "trop d'éléments pour la taille du document");
  EXPECT_EQ(parseFailure("<r>" + fine.substr(0) + "</r>").phrase(), "imbrication trop profonde");
}

}  // namespace
}  // namespace quorvane
