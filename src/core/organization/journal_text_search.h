// JournalTextSearch: an in-memory inverted index over numbered documents, each a list of texts,
// that finds the documents holding words that start with every word of a query, and ranks them
// by a caller's score. Words are folded (case and diacritics, without locale) by `tokens`, the
// one word splitter that the research excerpts use too. Pure values: no files, no errors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class JournalTextSearch {
 public:
  // Document indexes, ascending, each once.
  using DocumentSet = std::vector<int64_t>;

  // The empty index: it matches nothing.
  JournalTextSearch() = default;

  // Indexes documents 0 to count − 1, calling `fields(i)` once for each, in order. The current
  // task's cancellation is looked at before each document; once cancelled, building stops with
  // an index that matches nothing. A negative count is taken as 0.
  JournalTextSearch(int64_t count, const std::function<std::vector<std::string>(int64_t)>& fields);

  // The words of a text, in order, repeats kept: maximal runs of letters and digits (Alphabetic
  // or with a numeric type) of the text folded to lower case without diacritics, composed (NFC).
  // "L'Été 2024" gives "l", "ete", "2024". Ill-formed UTF-8 reads as U+FFFD, which separates words.
  static std::vector<std::string> tokens(std::string_view text);

  // The documents that hold, for every word of the query, a word starting with it.
  DocumentSet matches(std::string_view query) const;

  // The matching documents by descending score, equal scores by ascending index. `score` is
  // called once for each matching document and never for another.
  std::vector<int64_t> ranked(std::string_view query, const std::function<int64_t(int64_t)>& score) const;

  // The index's words, ascending by code point (UTF-8 byte order of composed text).
  const std::vector<std::string>& terms() const { return terms_; }

 private:
  DocumentSet documents(std::string_view prefix) const;

  int64_t count_ = 0;
  std::vector<std::string> terms_;
  // The documents of terms_[k] are postings_[postingStarts_[k]] up to postingStarts_[k + 1], so
  // the documents of every term of one prefix lie in one run.
  std::vector<size_t> postingStarts_;
  std::vector<int64_t> postings_;
};

// Calls `visit` with each word of `text` as `tokens` gives it, through one reused buffer: the
// view is valid only during the call. Linear in the text.
void forEachJournalTextToken(std::string_view text, const std::function<void(std::string_view)>& visit);

// The same words of several texts appended to one buffer, for the index, which handles millions
// of words and cannot afford a call through std::function for each.
class JournalTextTokenizer {
 public:
  // Appends the words of `text` to `words`, one after the other, and where each begins to
  // `starts`: a word ends where the next begins, the last at the end of `words`.
  void append(std::string_view text, std::string& words, std::vector<size_t>& starts);

 private:
  std::string word_;
};

}  // namespace quorvane
