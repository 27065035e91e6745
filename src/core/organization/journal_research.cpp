/*
 * Reduces texts to sorted word sets and ranks or compares them by overlap. Picking excerpts takes
 * two passes: the first collects candidate sentences and records which groups use each term, and
 * only then can scoring start, because a term's weight depends on its spread over all sources. A
 * stable sort and a selection that favours unseen groups follow. Comparing two texts uses the same
 * sets and intersection, but a plain ratio instead of weights.
 */
#include "core/organization/journal_research.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/common/cancellation.h"
#include "core/common/unicode_text.h"
#include "core/organization/research_text.h"

namespace quorvane {

using namespace organization;

namespace {

constexpr size_t maximumComparedCharacters = 8'000;
constexpr size_t maximumSharedTerms = 6;
constexpr double minimumSharedRatio = 0.12;

// Sets of words as sorted lists: UTF-8 byte order is code point order, the order scores are
// summed in, which fixes their floating-point result.
std::vector<std::string> termSet(std::string_view text) {
  std::vector<std::string> words = researchTerms(text);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::vector<std::string> intersection(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

struct Candidate {
  size_t source;
  // A view rather than a copy; only the sentences finally picked are turned into strings of their
  // own.
  std::string_view text;
  std::vector<std::string> words;
  std::vector<std::string> matches;
  size_t offset;
  double score = 0;
};

}  // namespace

std::vector<JournalResearch::Excerpt> JournalResearch::excerpts(const std::vector<Source>& sources,
                                                                 const std::optional<std::string>& question,
                                                                 int64_t limit) {
  if (limit <= 0) return {};
  const std::vector<std::string> asked = termSet(question.value_or(""));
  // A question without usable words must end here, or it would go on to match nothing sentence by
  // sentence; only an absent question selects by characteristic words.
  if (question && asked.empty()) return {};

  std::map<std::string_view, size_t> groupIndexes;
  std::vector<size_t> groupOf(sources.size());
  for (size_t s = 0; s < sources.size(); ++s) {
    groupOf[s] = groupIndexes.emplace(sources[s].group, groupIndexes.size()).first->second;
  }
  const double groupCount = static_cast<double>(groupIndexes.size());
  std::unordered_map<std::string, std::set<size_t>> groupsOfTerm;

  std::vector<Candidate> candidates;
  for (size_t s = 0; s < sources.size(); ++s) {
    // Whatever was gathered before the cancellation is discarded after the loop.
    if (isCurrentTaskCancelled()) continue;
    const std::vector<std::string_view> sentences = researchSentences(sources[s].text);
    for (size_t i = 0; i < sentences.size(); ++i) {
      std::vector<std::string> words = termSet(sentences[i]);
      if (words.empty()) continue;
      std::vector<std::string> matches = question ? intersection(words, asked) : std::vector<std::string>{};
      if (question && matches.empty()) continue;
      // Groups are stored as a set, so repeats within one group do not make a term look common.
      // This has to precede the moves on the next line.
      for (const std::string& term : question ? matches : words) groupsOfTerm[term].insert(groupOf[s]);
      candidates.push_back(Candidate{s, sentences[i], std::move(words), std::move(matches), i});
    }
  }
  if (isCurrentTaskCancelled()) return {};

  const auto weight = [&](const std::string& term) {
    const auto found = groupsOfTerm.find(term);
    const double spread = found == groupsOfTerm.end() ? 0 : static_cast<double>(found->second.size());
    // Rare terms weigh more: among three groups, a term found in one gets ln(4/2) + 1, about 1.69,
    // and one found in all three gets exactly 1, the lowest weight a recorded term can have.
    return std::log((groupCount + 1) / (spread + 1)) + 1;
  };
  for (Candidate& candidate : candidates) {
    const std::vector<std::string>& scored = question ? candidate.matches : candidate.words;
    double sum = 0;
    for (const std::string& term : scored) sum += weight(term);
    const double wordCount = static_cast<double>(candidate.words.size());
    // With a question the weights dominate and density adds a little: 2 matches among 9 distinct
    // words add 0.15 × 2 / 3 = 0.1. Without one, the sum is scaled by length and early sentences
    // gain, the first by 1, the second by 0.5. Candidates have at least one word, so the root is
    // not zero.
    candidate.score = question ? sum + 0.15 * static_cast<double>(candidate.matches.size()) / std::sqrt(wordCount)
                               : sum / std::sqrt(wordCount) + 1.0 / static_cast<double>(candidate.offset + 1);
  }
  // Stable: equal scores keep sources in the given order and sentences in text order.
  std::vector<size_t> order(candidates.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return candidates[a].score > candidates[b].score; });

  const auto wanted = static_cast<size_t>(limit);
  std::vector<size_t> leading, trailing;
  // Equal as text means canonically equivalent.
  std::unordered_set<std::string> takenTexts;
  std::unordered_set<size_t> takenGroups;
  // For a limit of 3 and the ranking A1, A2, B1, A3 from groups A and B, A1 and B1 lead, A2 and A3
  // trail, and the result is A1, B1, A2.
  for (size_t k : order) {
    if (leading.size() >= wanted) break;
    const Candidate& candidate = candidates[k];
    // Repeated text is dropped before its group is marked as taken, so that group's next distinct
    // sentence can still lead.
    if (!takenTexts.insert(nfc(candidate.text)).second) continue;
    (takenGroups.insert(groupOf[candidate.source]).second ? leading : trailing).push_back(k);
  }
  leading.insert(leading.end(), trailing.begin(), trailing.end());
  if (leading.size() > wanted) leading.resize(wanted);

  std::vector<std::shared_ptr<const Source>> shared(sources.size());
  std::vector<Excerpt> out;
  out.reserve(leading.size());
  for (size_t k : leading) {
    const Candidate& candidate = candidates[k];
    auto& source = shared[candidate.source];
    if (!source) source = std::make_shared<const Source>(sources[candidate.source]);
    out.push_back(Excerpt{source, std::string(candidate.text)});
  }
  return out;
}

std::vector<std::string> JournalResearch::sharedTerms(const std::string& a, const std::string& b) {
  const std::vector<std::string> first = termSet(prefixOfGraphemes(a, maximumComparedCharacters));
  const std::vector<std::string> second = termSet(prefixOfGraphemes(b, maximumComparedCharacters));
  std::vector<std::string> shared = intersection(first, second);
  // This also keeps the divisor below above zero, since two shared terms mean neither set is
  // empty.
  if (shared.size() < 2) return {};
  const double ratio = static_cast<double>(shared.size()) /
                       std::sqrt(static_cast<double>(first.size()) * static_cast<double>(second.size()));
  // Judged on the full overlap, before the cut to six: 6 shared terms from sets of 40 and 90 give
  // 6 / 60 = 0.1 and fail, while 8 give about 0.13 and pass.
  if (ratio < minimumSharedRatio) return {};
  if (shared.size() > maximumSharedTerms) shared.resize(maximumSharedTerms);
  return shared;
}

}  // namespace quorvane
