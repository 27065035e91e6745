/*
 * Prepares text for research excerpts in two independent ways: as a list of significant words and
 * as a list of sentences. Words come from the shared splitter and pass a length test and a
 * stop-word list. Sentences are found on grapheme clusters: the text is capped, divided into
 * paragraphs at line breaks, and each paragraph is cut at sentence marks or, failing those, at a
 * window's length. Words are returned as copies, sentences as views, so the text behind the views
 * must outlive them.
 */
#include "core/organization/research_text.h"

#include <unicode/uchar.h>

#include <string>
#include <unordered_set>

#include "core/common/unicode_text.h"
#include "core/common/utf8.h"
#include "core/organization/journal_text_search.h"

namespace quorvane::organization {
namespace {

// Both limits count grapheme clusters, not bytes. Text beyond the first gives no sentences, and no
// sentence is longer than the second.
constexpr size_t maximumSourceCharacters = 24'000;
constexpr size_t windowCharacters = 440;

// Written without accents, as folded words are.
constexpr std::string_view stopWordList =
    "alors apres avec avant avons cette cela ces ceux comme dans des donc elle elles entre est etre eux fait font ici "
    "leur leurs les lors lui mais meme mes moins nos notre nous ont par parce pas peu peut plus pour quand que quel "
    "quels quelle quelles qui quoi sans ses son sont sous sur tes toi ton tous tout toute tres une vos votre vous ainsi "
    "comment the and are after before but can could did does for from had has have here how into its may might more "
    "most not our out should some than that their them then there these they this those through too was were what "
    "when where which who whom why will with would you your";

const std::unordered_set<std::string_view>& stopWords() {
  // Built once, on the first call. The set holds views into the constant list, which lasts as long
  // as the program.
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> out;
    size_t start = 0;
    while (start < stopWordList.size()) {
      size_t end = stopWordList.find(' ', start);
      if (end == std::string_view::npos) end = stopWordList.size();
      if (end > start) out.insert(stopWordList.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }();
  return words;
}

// Tells whether a word is long enough to mean something. ASCII words need three bytes, so "de"
// fails and "ete" passes. Others are measured in graphemes: a two-letter Cyrillic word takes four
// bytes and still fails.
bool counts(std::string_view word) {
  bool ascii = true;
  for (size_t i = 0; i < word.size();) {
    const DecodedCodePoint cp = decodeUTF8(word, i);
    // Kana and the common ideographs lie in this range, where a single character can be a whole
    // word, so one of them is enough at any length.
    if (cp.codePoint >= 0x3040 && cp.codePoint <= 0x9FFF) return true;
    if (cp.codePoint >= 0x80) ascii = false;
    i += cp.length;
  }
  // Two characters or fewer: the whole word fits in a prefix of two.
  if (ascii ? word.size() < 3 : prefixOfGraphemes(word, 2).size() == word.size()) return false;
  return true;
}

char32_t firstScalar(std::string_view cluster) { return decodeUTF8(cluster, 0).codePoint; }
char32_t lastScalar(std::string_view cluster) {
  // Steps back over UTF-8 continuation bytes to the start of the last code point. The cluster must
  // not be empty, or the subtraction wraps round.
  size_t start = cluster.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(cluster[start]) & 0xC0) == 0x80) --start;
  return decodeUTF8(cluster, start).codePoint;
}

bool isLineBreak(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool isSentenceMark(char32_t c) {
  return c == '.' || c == '!' || c == '?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
}
// White space as the sentence-end rule sees it: tab, line ends and the separators (Z).
bool isSeparatorSpace(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r') return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Cuts one paragraph, given as clusters [begin, end), into sentences. Each window is looked at
// only as far as its first sentence end, and a window without one is followed by a cut at or
// beyond its end within one more window, so the work stays linear however short the sentences.
void cutParagraph(const std::vector<std::string_view>& clusters, size_t begin, size_t end,
                  std::vector<std::string_view>& out) {
  const auto white = [&](size_t k) { return isWhiteSpace(firstScalar(clusters[k])); };
  // Trims white clusters at both ends and emits one view from the first cluster kept to the last,
  // which relies on the clusters lying next to each other in one buffer. A range of white space
  // alone emits nothing.
  const auto keep = [&](size_t from, size_t to) {
    while (from < to && white(from)) ++from;
    while (to > from && white(to - 1)) --to;
    if (from == to) return;
    const char* first = clusters[from].data();
    const char* last = clusters[to - 1].data() + clusters[to - 1].size();
    out.emplace_back(first, static_cast<size_t>(last - first));
  };
  size_t rest = begin;
  while (rest < end && white(rest)) ++rest;
  while (end > rest && white(end - 1)) --end;
  while (rest < end) {
    const size_t windowEnd = std::min(end, rest + windowCharacters);
    size_t cut = windowEnd;
    bool marked = false;
    for (size_t k = rest; k < windowEnd; ++k) {
      // The mark must be followed by a space, so "3.14" stays whole. At the window's end the first
      // test succeeds before the next cluster is read, which also keeps the index inside the
      // paragraph.
      if (isSentenceMark(lastScalar(clusters[k])) &&
          (k + 1 == windowEnd || isSeparatorSpace(firstScalar(clusters[k + 1])))) {
        cut = k + 1;
        marked = true;
        break;
      }
    }
    // A full window without a sentence end is cut at its last white space to keep words whole, or
    // at 440 clusters if it has none: 1000 unbroken clusters give 440, 440 and 120. The window
    // starts on a cluster that is not white, so the cut lies beyond its start and the loop
    // advances.
    if (!marked && windowEnd < end) {
      for (size_t k = windowEnd; k > rest; --k) {
        if (white(k - 1)) {
          cut = k - 1;
          break;
        }
      }
    }
    keep(rest, cut);
    rest = cut;
    while (rest < end && white(rest)) ++rest;
  }
}

}  // namespace

// Order and repeats are kept. "L'été des abeilles" gives "ete" and "abeilles": "l" is too short
// and "des" is a stop word.
std::vector<std::string> researchTerms(std::string_view text) {
  std::vector<std::string> out;
  const auto& stop = stopWords();
  forEachJournalTextToken(text, [&](std::string_view word) {
    if (counts(word) && !stop.count(word)) out.emplace_back(word);
  });
  return out;
}

std::vector<std::string_view> researchSentences(std::string_view text) {
  const std::vector<std::string_view> clusters = graphemeClusters(prefixOfGraphemes(text, maximumSourceCharacters));
  std::vector<std::string_view> out;
  size_t paragraph = 0;
  // Runs one step past the last cluster so that a final paragraph without a line break is cut too.
  // Consecutive breaks leave an empty range, which is skipped.
  for (size_t k = 0; k <= clusters.size(); ++k) {
    if (k < clusters.size() && !isLineBreak(firstScalar(clusters[k]))) continue;
    if (k > paragraph) cutParagraph(clusters, paragraph, k, out);
    paragraph = k + 1;
  }
  return out;
}

}  // namespace quorvane::organization
