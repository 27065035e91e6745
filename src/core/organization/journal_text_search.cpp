#include "core/organization/journal_text_search.h"

#include <algorithm>
#include <unordered_map>

#include "core/common/cancellation.h"

namespace quorvane {
namespace {

// Lets the build look words up by view, without a string per occurrence.
struct WordHash {
  using is_transparent = void;
  size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>()(word); }
};

}  // namespace

JournalTextSearch::JournalTextSearch(int64_t count, const std::function<std::vector<std::string>(int64_t)>& fields) {
  std::unordered_map<std::string, DocumentSet, WordHash, std::equal_to<>> postings;
  for (int64_t document = 0; document < count; ++document) {
    if (isCurrentTaskCancelled()) return;  // no terms: the index matches nothing
    for (const std::string& text : fields(document)) {
      forEachJournalTextToken(text, [&](std::string_view word) {
        auto found = postings.find(word);
        if (found == postings.end()) found = postings.emplace(std::string(word), DocumentSet{}).first;
        // Documents come in ascending order, so a repeat is always the last one listed.
        if (found->second.empty() || found->second.back() != document) found->second.push_back(document);
      });
    }
  }
  std::vector<std::pair<std::string, DocumentSet>> sorted;
  sorted.reserve(postings.size());
  for (auto& [word, documents] : postings) sorted.emplace_back(word, std::move(documents));
  postings.clear();
  // Words are composed UTF-8, whose byte order is code point order.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  count_ = count;
  terms_.reserve(sorted.size());
  postings_.reserve(sorted.size());
  for (auto& [word, documents] : sorted) {
    terms_.push_back(std::move(word));
    postings_.push_back(std::move(documents));
  }
}

JournalTextSearch::DocumentSet JournalTextSearch::documents(std::string_view prefix) const {
  const size_t first = static_cast<size_t>(
      std::lower_bound(terms_.begin(), terms_.end(), prefix, [](const std::string& term, std::string_view p) {
        return std::string_view(term) < p;
      }) - terms_.begin());
  size_t last = first;
  size_t total = 0;
  while (last < terms_.size() && std::string_view(terms_[last]).starts_with(prefix)) total += postings_[last++].size();
  if (last - first == 1) return postings_[first];
  DocumentSet out;
  if (total > static_cast<size_t>(count_) / 8) {
    // Many postings of a short prefix: one bit per document keeps the union linear.
    std::vector<bool> seen(static_cast<size_t>(count_), false);
    for (size_t k = first; k < last; ++k) {
      for (int64_t document : postings_[k]) seen[static_cast<size_t>(document)] = true;
    }
    for (size_t document = 0; document < seen.size(); ++document) {
      if (seen[document]) out.push_back(static_cast<int64_t>(document));
    }
    return out;
  }
  out.reserve(total);
  for (size_t k = first; k < last; ++k) out.insert(out.end(), postings_[k].begin(), postings_[k].end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

JournalTextSearch::DocumentSet JournalTextSearch::matches(std::string_view query) const {
  const std::vector<std::string> words = tokens(query);
  if (words.empty()) return {};
  DocumentSet result = documents(words.front());
  for (size_t i = 1; i < words.size() && !result.empty(); ++i) {
    const DocumentSet next = documents(words[i]);
    DocumentSet both;
    std::set_intersection(result.begin(), result.end(), next.begin(), next.end(), std::back_inserter(both));
    result = std::move(both);
  }
  return result;
}

std::vector<int64_t> JournalTextSearch::ranked(std::string_view query,
                                               const std::function<int64_t(int64_t)>& score) const {
  std::vector<std::pair<int64_t, int64_t>> scored;
  for (int64_t document : matches(query)) scored.emplace_back(score(document), document);
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<int64_t> out;
  out.reserve(scored.size());
  for (const auto& pair : scored) out.push_back(pair.second);
  return out;
}

}  // namespace quorvane
