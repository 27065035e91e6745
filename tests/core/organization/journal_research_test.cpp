// Research excerpts: sentence cutting (windows, decimals, line breaks, the 24,000-character
// cut-off, hostile texts), the words that count, spreading over groups, and shared terms.
#include <gtest/gtest.h>

#include "core/common/cancellation.h"
#include "core/organization/journal_research.h"
#include "core/organization/research_text.h"

namespace quorvane {
namespace {

using organization::researchSentences;
using organization::researchTerms;
using Sentences = std::vector<std::string_view>;
using Source = JournalResearch::Source;

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ResearchSentences, MarksBeforeWhiteSpaceEndSentencesAndLineBreaksEndParagraphs) {
  // Inside a window a mark needs white space after it, so 3.5 and Vraiment?Oui stay whole and 。
  // before 東 does not cut. The ellipsis is not such a mark. Line breaks, U+2028 included, cut
  // without one, and a text of nothing but white space gives no piece.
  const std::vector<std::pair<std::string, Sentences>> cases{
      {"Bonjour. Au revoir", {"Bonjour.", "Au revoir"}},
      {"Il fait 3.5 degrés ! Vraiment?Oui.", {"Il fait 3.5 degrés !", "Vraiment?Oui."}},
      {"  un\r\ndeux\n\n\x0B trois \xE2\x80\xA8quatre\xC2\x85", {"un", "deux", "trois", "quatre"}},
      {"日本。東京。 大阪", {"日本。東京。", "大阪"}},
      {"Fin…  Suite", {"Fin…  Suite"}},
      {" \n \t ", {}},
  };
  for (const auto& [text, sentences] : cases) EXPECT_EQ(researchSentences(text), sentences) << text;
}

TEST(ResearchSentences, WindowsOf440CharactersCutAtWhiteSpaceOrAtTheirEnd) {
  // 1,000 characters of words without a mark: pieces of at most 440, cut at a space.
  const std::string words = repeated("mot ", 250);
  // Each full window holds "mot " 110 times, with a space as its last character. Cutting there
  // gives 439, 439 and, from the 120 characters left, 119.
  const Sentences pieces = researchSentences(words);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 439u);  // 110 words less the space the cut falls on
  for (std::string_view piece : pieces) EXPECT_LE(piece.size(), 440u);

  const std::string run(500, 'x');
  EXPECT_EQ(researchSentences(run), (Sentences{std::string_view(run).substr(0, 440), std::string_view(run).substr(440)}));

  // A mark that is the window's last character ends a sentence though text follows.
  const std::string marked = std::string(439, 'y') + ".suite";
  // Elsewhere a point right before a letter does not end a sentence. Here it is character 440, so
  // the window shows nothing after it.
  EXPECT_EQ(researchSentences(marked), (Sentences{std::string_view(marked).substr(0, 440), "suite"}));

  // Characters, not bytes: 440 accented letters fit in one window.
  const std::string accented = repeated("é", 440) + repeated("e", 10);
  // é takes two bytes, so 440 of them are 880 bytes. A window counted in bytes would stop after
  // 220 letters.
  EXPECT_EQ(researchSentences(accented).front().size(), 880u);
}

TEST(ResearchSentences, OnlyTheFirst24000CharactersAreRead) {
  // "Une phrase. " is 12 characters, so 2,000 of them fill the part that is read exactly and the
  // last sentence starts just beyond it.
  const std::string text = repeated("Une phrase. ", 2000) + "Zèbre final.";  // 24,000 characters first
  const Sentences sentences = researchSentences(text);
  EXPECT_EQ(sentences.size(), 2000u);
  EXPECT_EQ(sentences.back(), "Une phrase.");
  // Many tiny sentences stay linear: 12,000 of them in the window read.
  EXPECT_EQ(researchSentences(repeated("a. ", 100'000)).size(), 8000u);
}

TEST(ResearchTerms, ShortWordsAndStopWordsDoNotCountButKanaAndIdeographsDo) {
  // Terms come back in lower case and in text order. "très" is long enough but goes as a stop
  // word, while "chat" and "chats" stay two terms.
  EXPECT_EQ(researchTerms("Le chat et un œuf, très bien : LES chats de Paris"),
            (std::vector<std::string>{"chat", "œuf", "bien", "chats", "paris"}));
  EXPECT_EQ(researchTerms("ab 日本 の x2 ふ"), (std::vector<std::string>{"日本", "の", "ふ"}));
  EXPECT_TRUE(researchTerms("the and with your après même être").empty());
}

TEST(ResearchExcerpts, LimitsAndQuestionsWithoutWordsGiveNothing) {
  const std::vector<Source> sources{Source("g", "d", "t", "Le jardin fleurit. Les roses poussent.", false)};
  EXPECT_TRUE(JournalResearch::excerpts(sources, "jardin", 0).empty());
  EXPECT_TRUE(JournalResearch::excerpts(sources, "jardin", -3).empty());
  // A question whose words all drop out finds nothing, and neither does an empty one. Only nullopt
  // means that no question was asked, and then both sentences qualify.
  EXPECT_TRUE(JournalResearch::excerpts(sources, "les et de", 5).empty());
  EXPECT_TRUE(JournalResearch::excerpts(sources, "", 5).empty());
  EXPECT_EQ(JournalResearch::excerpts(sources, std::nullopt, 5).size(), 2u);
  // One of the asked words is enough. The second sentence has neither, so it is left out although
  // the limit leaves room for it.
  const auto found = JournalResearch::excerpts(sources, "JARDINS jardin", 5);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "Le jardin fleurit.");

  CancellationToken token;
  token.cancel();
  // excerpts has no token parameter: it sees the token the scope puts in force, so the scope must
  // exist before the call.
  CancellationScope scope(token);
  EXPECT_TRUE(JournalResearch::excerpts(sources, std::nullopt, 5).empty());
}

TEST(ResearchExcerpts, BestOfEveryGroupComesFirstRepeatsOnceEqualScoresInSourceOrder) {
  const std::vector<Source> sources{
      Source("carnet", "quorvane://note/1", "Un", "Le jardin fleuri. Le jardin fleuri et taillé avec soin aujourd'hui.", true),
      Source("carnet", "quorvane://note/2", "Deux", "Un jardin fleuri.", false),
      Source("atelier", "quorvane://note/3", "Trois", "Ce jardin fleuri. Le jardin fleuri.", false),
  };
  // Five sentences hold both words, but "Le jardin fleuri." stands in Un and in Trois and counts
  // once, for Un. The best of carnet and the best of atelier come first. Then the one from Deux
  // passes the long one from Un, which is earlier in the sources but scores lower.
  const auto found = JournalResearch::excerpts(sources, "jardin fleuri", 10);
  std::vector<std::string> texts, titles;
  for (const auto& excerpt : found) {
    texts.push_back(excerpt.text);
    titles.push_back(excerpt.source->title);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Le jardin fleuri.", "Ce jardin fleuri.", "Un jardin fleuri.",
                                             "Le jardin fleuri et taillé avec soin aujourd'hui."}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Un", "Trois", "Deux", "Un"}));
  EXPECT_EQ(*found[0].source, sources[0]);
  EXPECT_TRUE(found[0].source->isProtected);
  EXPECT_EQ(found[0].source, found[3].source);  // one copy of a source for all its excerpts
  EXPECT_EQ(JournalResearch::excerpts(sources, "jardin fleuri", 2).size(), 2u);
}

TEST(ResearchExcerpts, WithoutAQuestionFirstSentencesAndRareWordsWin) {
  const std::vector<Source> sources{
      Source("a", "", "", "Premier paragraphe ordinaire. Second paragraphe ordinaire.", false),
      Source("b", "", "", "Premier paragraphe ordinaire.", false),
  };
  // The only sentence of b repeats the first one of a. The copy from the earlier source is kept,
  // so b gives nothing and the result stays below the limit of 3.
  const auto found = JournalResearch::excerpts(sources, std::nullopt, 3);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, "Premier paragraphe ordinaire.");
  EXPECT_EQ(found[0].source->group, "a");
  EXPECT_EQ(found[1].text, "Second paragraphe ordinaire.");
}

// Numbered words make the overlap easy to count: wordsFrom(100, 10) ends at mot109, so it shares
// three words with wordsFrom(107, 3). The space after each word lets two runs be joined.
std::string wordsFrom(int first, int count) {
  std::string out;
  for (int i = first; i < first + count; ++i) out += "mot" + std::to_string(i) + " ";
  return out;
}

TEST(ResearchSharedTerms, EnoughSharedWordsAmongAllTheWordsOfBothTexts) {
  // One word shared by two texts of two words is 1/2 by the measure used below, well above the
  // threshold. It is the number of shared words that is too low here.
  EXPECT_TRUE(JournalResearch::sharedTerms("jardin potager", "jardin fleuri").empty());
  // 10 and 90 words: 3 shared is 3/30 = 0.1, below the threshold; 4 shared is 0.133.
  EXPECT_TRUE(JournalResearch::sharedTerms(wordsFrom(100, 10), wordsFrom(107, 3) + wordsFrom(500, 87)).empty());
  // The divisor 30 is the square root of 10 × 90, the word counts of the two texts.
  EXPECT_EQ(JournalResearch::sharedTerms(wordsFrom(100, 10), wordsFrom(106, 4) + wordsFrom(500, 86)),
            (std::vector<std::string>{"mot106", "mot107", "mot108", "mot109"}));
  // All nine words are shared, but the list stops after six.
  EXPECT_EQ(JournalResearch::sharedTerms(wordsFrom(100, 9), wordsFrom(100, 9)),
            (std::vector<std::string>{"mot100", "mot101", "mot102", "mot103", "mot104", "mot105"}));
  // Only the first 8,000 characters of each text are compared.
  const std::string padding = repeated("x", 8000);
  EXPECT_TRUE(JournalResearch::sharedTerms(padding + " jardin potager", "jardin potager").empty());
}

}  // namespace
}  // namespace quorvane
