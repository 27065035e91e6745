// The word splitter, prefix matching, ranking, cancellation and hostile texts of the search index.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/common/cancellation.h"
#include "core/organization/journal_text_search.h"

namespace quorvane {
namespace {

using Words = std::vector<std::string>;
using Documents = JournalTextSearch::DocumentSet;

TEST(JournalTextSearchTokens, FoldCaseAndDiacriticsThenSplitAtEverythingButLettersAndDigits) {
  // Folding does not cut words: a combining accent is dropped without leaving a gap, and ß becomes
  // ss while œ stays one letter. The Arabic digits keep their form, and the run of Japanese stays
  // one word because no separator stands in it.
  const std::vector<std::pair<std::string, Words>> cases{
      {"Café au lait, 2024!", {"cafe", "au", "lait", "2024"}},
      {"porte-monnaie", {"porte", "monnaie"}},
      {"l'été", {"l", "ete"}},
      {"L\xE2\x80\x99" "ÉTÉ", {"l", "ete"}},                 // U+2019 apostrophe
      {"e\xCC\x81te\xCC\x81", {"ete"}},                      // combining acute accents
      {"Straße ŒUVRE", {"strasse", "œuvre"}},
      {"snake_case x+y", {"snake", "case", "x", "y"}},
      {"١٢٣ 日本語の本", {"١٢٣", "日本語の本"}},
      {"ab\xFF" "cd", {"ab", "cd"}},                          // ill-formed UTF-8 separates
      {"«  … — ! ? »", {}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(JournalTextSearch::tokens(text), words) << text;
}

class JournalTextSearchIndex : public ::testing::Test {
 public:
  // The callback gives the texts of document i, and a document may have several. Document 1
  // repeats its text, so it would be listed twice for "chien" if repeats were not merged.
  JournalTextSearch index{3, [](int64_t i) -> std::vector<std::string> {
                            switch (i) {
                              case 0: return {"le chat"};
                              case 1: return {"le chien", "le chien"};
                              default: return {"Café", "crème"};
                            }
                          }};
};

TEST_F(JournalTextSearchIndex, EveryQueryWordMustBeginAWordOfTheDocument) {
  // The words of a query may sit in different texts of a document, as for "CAFÉ crè". A query
  // without a word matches nothing instead of everything, and repeating a query word changes
  // nothing.
  const std::vector<std::pair<std::string, Documents>> cases{
      {"le ch", {0, 1}}, {"le cha", {0}},   {"le ours", {}}, {"caf", {2}},  {"Cafe", {2}}, {"CAFÉ crè", {2}},
      {"afe", {}},       {"", {}},          {"… !", {}},     {"le le", {0, 1}}, {"chien chien", {1}}, {"z", {}},
  };
  for (const auto& [query, documents] : cases) EXPECT_EQ(index.matches(query), documents) << query;
  EXPECT_EQ(index.terms(), (Words{"cafe", "chat", "chien", "creme", "le"}));
}

TEST_F(JournalTextSearchIndex, RankingByScoreThenIndexCallsScoreOnlyForMatches) {
  // Documents 0, 2 and 4 hold bleu. 4 scores 9 and goes first, while 0 and 2 tie at 5 and keep
  // their index order.
  const JournalTextSearch ranking(5, [](int64_t i) { return std::vector<std::string>{i % 2 ? "rouge" : "bleu"}; });
  std::vector<int64_t> scored;
  const auto score = [&](int64_t d) -> int64_t {
    scored.push_back(d);
    return d == 4 ? 9 : 5;
  };
  EXPECT_EQ(ranking.ranked("ble", score), (std::vector<int64_t>{4, 0, 2}));
  // The order in which score is called is left open, so the calls are sorted before the
  // comparison.
  std::sort(scored.begin(), scored.end());
  EXPECT_EQ(scored, (std::vector<int64_t>{0, 2, 4}));
  EXPECT_TRUE(ranking.ranked("vert", score).empty());
  // Still three, since a query without matches does not call score.
  EXPECT_EQ(scored.size(), 3u);
}

TEST(JournalTextSearchBuild, EmptyAndCancelledIndexesMatchNothing) {
  int calls = 0;
  const JournalTextSearch none(0, [&](int64_t) {
    ++calls;
    return std::vector<std::string>{"mot"};
  });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(none.matches("mot").empty());
  EXPECT_TRUE(JournalTextSearch().matches("mot").empty());

  CancellationToken token;
  CancellationScope scope(token);
  // The token is cancelled while document 1 is being read. Document 0 was already read by then,
  // yet the index comes out empty and not half filled. The exact count of calls needs the
  // documents to be read one after the other.
  const JournalTextSearch cancelled(100, [&](int64_t i) {
    ++calls;
    if (i == 1) token.cancel();
    return std::vector<std::string>{"mot"};
  });
  EXPECT_EQ(calls, 2);  // stops before the next document
  EXPECT_TRUE(cancelled.matches("mot").empty());
  EXPECT_TRUE(cancelled.terms().empty());
}

TEST(JournalTextSearchBuild, HostileTextsAreIndexedWhole) {
  const std::string longWord(2'000'000, 'q');
  std::string accented;
  for (int i = 0; i < 200'000; ++i) accented += "é";
  std::string tiny;
  for (int i = 0; i < 200'000; ++i) tiny += "a.";
  // Once folded, document 0 is one word of two million letters, document 1 one word of 200,000 e,
  // and document 2 the word a 200,000 times. That makes three terms.
  const JournalTextSearch index(3, [&](int64_t i) { return std::vector<std::string>{i == 0 ? longWord : i == 1 ? accented : tiny}; });
  EXPECT_EQ(index.matches("qqq"), Documents{0});
  EXPECT_EQ(index.matches("EEE"), Documents{1});
  EXPECT_EQ(index.matches("a"), Documents{2});
  EXPECT_EQ(index.terms().size(), 3u);
  // A prefix shared by many words unions their documents once each.
  const JournalTextSearch many(2000, [](int64_t i) { return std::vector<std::string>{"w" + std::to_string(i), "commun"}; });
  const Documents all = many.matches("w");
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // Every document has commun, so w1 alone decides: 1 + 10 + 100 + 1,000.
  EXPECT_EQ(many.matches("w1 commun").size(), 1111u);  // w1, w10…w19, w100…w199, w1000…w1999
}

// A journal large enough to be built on several threads gives what a plain scan of the words
// gives, for words of every first byte, including ones the first documents never use.
TEST(JournalTextSearchBuild, LargeIndexAgreesWithAPlainScan) {
  const std::vector<std::string> letters{"a", "b", "k", "z", "é", "œ", "日", "7", "ß"};
  // The fixed seed gives the same journal on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::vector<std::string>> documents(4000);
  for (size_t d = 0; d < documents.size(); ++d) {
    std::string text;
    for (int w = 0; w < 6; ++w) {
      // The late documents bring first letters the early ones never had.
      const size_t first = d < 2048 ? random() % 4 : random() % letters.size();
      text += letters[first];
      // Up to three more letters follow, taken from the whole list, so é or ß can stand inside the
      // words of early documents too.
      for (int k = random() % 4; k > 0; --k) text += letters[random() % letters.size()];
      text += ' ';
    }
    documents[d] = {text};
  }
  const JournalTextSearch index(static_cast<int64_t>(documents.size()),
                                [&](int64_t d) { return documents[static_cast<size_t>(d)]; });
  const std::vector<std::string>& terms = index.terms();
  EXPECT_TRUE(std::is_sorted(terms.begin(), terms.end()));
  EXPECT_EQ(std::set<std::string>(terms.begin(), terms.end()).size(), terms.size());
  // Queries are folded as well: "ss" reaches words that start with ß, and "ée" asks for ee, which
  // éé gives. Each query must hold at least one word, because the scan would accept every document
  // for an empty one while the index accepts none.
  for (const std::string& query : std::vector<std::string>{"a", "e", "œ", "日", "7", "ss", "z k", "ée", "a b"}) {
    Documents expected;
    const Words asked = JournalTextSearch::tokens(query);
    for (size_t d = 0; d < documents.size(); ++d) {
      // The scan splits words with the index's own tokens, so this test checks the lookup and not
      // the folding, which the first test pins down.
      const Words words = JournalTextSearch::tokens(documents[d][0]);
      const bool all = std::all_of(asked.begin(), asked.end(), [&](const std::string& prefix) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.starts_with(prefix); });
      });
      if (all) expected.push_back(static_cast<int64_t>(d));
    }
    EXPECT_EQ(index.matches(query), expected) << query;
  }
}

}  // namespace
}  // namespace quorvane
