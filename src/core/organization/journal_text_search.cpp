#include "core/organization/journal_text_search.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <thread>

#include "core/common/cancellation.h"

namespace quorvane {
namespace {

// The distinct words of one partition met while building, each numbered in order of first
// appearance, in an open-addressing table that also remembers the last document that used each
// word: a word repeated within a document costs one probe and adds nothing.
class WordTable {
 public:
  WordTable() : slots_(1024) {}

  // The word's number, and whether `document` is the first to use it since the last call.
  std::pair<size_t, bool> use(std::string_view word, uint64_t hash, int64_t document) {
    hash |= 1;  // 0 marks an empty slot
    for (size_t k = hash & (slots_.size() - 1);; k = (k + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[k];
      if (slot.hash == 0) {
        slot = Slot{hash, starts_.size(), document};
        starts_.push_back(words_.size());
        words_ += word;
        if (++used_ * 2 > slots_.size()) grow();
        return {starts_.size() - 1, true};
      }
      if (slot.hash == hash && this->word(slot.word) == word) {
        const bool first = slot.lastDocument != document;
        slot.lastDocument = document;
        return {slot.word, first};
      }
    }
  }

  size_t size() const { return starts_.size(); }
  std::string_view word(size_t number) const {
    const size_t end = number + 1 < starts_.size() ? starts_[number + 1] : words_.size();
    return std::string_view(words_).substr(starts_[number], end - starts_[number]);
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t word = 0;
    int64_t lastDocument = -1;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.hash == 0) continue;
      size_t k = slot.hash & (slots_.size() - 1);
      while (slots_[k].hash != 0) k = (k + 1) & (slots_.size() - 1);
      slots_[k] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
  std::string words_;           // every word once, one after the other
  std::vector<size_t> starts_;  // where each word begins in words_
};

// The first eight bytes of a word, big-endian, so that integers compare as the words' starts do.
uint64_t sortKey(std::string_view word) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = key << 8 | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0u);
  return key;
}

// Runs task(0) … task(n − 1) at once, task(0) on the calling thread, and joins them all before
// returning; the first exception is rethrown.
void onEachPartition(size_t n, const std::function<void(size_t)>& task) {
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto run = [&](size_t p) {
    try {
      task(p);
    } catch (...) {
      std::lock_guard guard(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(n);
  try {
    for (size_t p = 1; p < n; ++p) helpers.emplace_back(run, p);
  } catch (...) {
    for (std::thread& helper : helpers) helper.join();
    throw;
  }
  run(0);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// Building splits the words among a few threads by their first byte, in ranges of bytes, so each
// thread's table is small enough to stay in its core's cache, no two threads share a word, and
// the threads' sorted words follow one another in the order of all terms. Texts are gathered in
// batches on the calling thread, which alone calls `fields` and watches for cancellation.
constexpr size_t maximumPartitions = 8;
constexpr size_t documentsPerPartition = 512;
constexpr size_t batchDocuments = 2048;

struct Partition {
  WordTable table;
  std::vector<std::pair<int64_t, size_t>> uses;  // (document, word number), documents ascending
  std::vector<std::pair<uint64_t, size_t>> order;  // (sort key, word number) in term order
  std::vector<size_t> rank;                      // word number → place among all terms
};

// The words of one thread's share of a batch, sorted by the partition that will take them.
struct TokenizedSlice {
  struct Word {
    int64_t document;
    uint64_t hash;
    size_t start;
    size_t length;
  };
  std::string words;
  std::vector<std::vector<Word>> partitions;
};

// Contiguous ranges of first bytes, one per partition, each about as many words as a look at
// the first documents suggests. Any ranges give the same index; good ones balance the threads.
std::array<size_t, 256> byteRanges(const std::vector<std::vector<std::string>>& texts, size_t partitions) {
  std::array<size_t, 256> counts{};
  size_t total = 0;
  for (size_t d = 0; d < texts.size() && d < 256; ++d) {
    for (const std::string& text : texts[d]) {
      bool inWord = false;
      for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool word = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          byte >= 0x80;
        if (word && !inWord && byte < 0xC0) ++counts[byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte];
        if (word && !inWord && byte >= 0xC0) ++counts[byte];
        if (word && !inWord) ++total;
        inWord = word;
      }
    }
  }
  std::array<size_t, 256> partitionOf{};
  size_t partition = 0, seen = 0;
  for (size_t byte = 0; byte < 256; ++byte) {
    partitionOf[byte] = partition;
    seen += counts[byte];
    // Moves on once this partition holds its share of everything seen so far.
    while (partition + 1 < partitions && seen * partitions >= (partition + 1) * std::max<size_t>(total, 1)) ++partition;
  }
  return partitionOf;
}

}  // namespace

JournalTextSearch::JournalTextSearch(int64_t count, const std::function<std::vector<std::string>(int64_t)>& fields) {
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t partitions = count <= 0 ? 1
                                       : std::min({maximumPartitions, hardware,
                                                   std::max<size_t>(1, static_cast<size_t>(count) / documentsPerPartition)});
  std::vector<Partition> parts(partitions);
  std::array<size_t, 256> partitionOfByte{};
  std::vector<std::vector<std::string>> texts;
  std::vector<TokenizedSlice> slices(partitions);
  for (TokenizedSlice& slice : slices) slice.partitions.resize(partitions);
  for (int64_t first = 0; first < count; first += static_cast<int64_t>(batchDocuments)) {
    const size_t size = static_cast<size_t>(std::min<int64_t>(count - first, static_cast<int64_t>(batchDocuments)));
    texts.resize(size);
    for (size_t b = 0; b < size; ++b) {
      if (isCurrentTaskCancelled()) return;  // no terms: the index matches nothing
      texts[b] = fields(first + static_cast<int64_t>(b));
    }
    if (first == 0) partitionOfByte = byteRanges(texts, partitions);
    onEachPartition(partitions, [&](size_t s) {
      TokenizedSlice& slice = slices[s];
      slice.words.clear();
      for (auto& words : slice.partitions) words.clear();
      JournalTextTokenizer tokenizer;
      std::vector<size_t> starts;
      for (size_t b = s * size / partitions; b < (s + 1) * size / partitions; ++b) {
        starts.clear();
        for (const std::string& text : texts[b]) tokenizer.append(text, slice.words, starts);
        for (size_t i = 0; i < starts.size(); ++i) {
          const size_t end = i + 1 < starts.size() ? starts[i + 1] : slice.words.size();
          const std::string_view word = std::string_view(slice.words).substr(starts[i], end - starts[i]);
          slice.partitions[partitionOfByte[static_cast<unsigned char>(word.front())]].push_back(
              {first + static_cast<int64_t>(b), std::hash<std::string_view>()(word), starts[i], word.size()});
        }
      }
    });
    // Slices hold consecutive documents, so each partition meets documents in ascending order.
    onEachPartition(partitions, [&](size_t p) {
      Partition& part = parts[p];
      for (const TokenizedSlice& slice : slices) {
        for (const TokenizedSlice::Word& word : slice.partitions[p]) {
          const auto [number, isFirst] =
              part.table.use(std::string_view(slice.words).substr(word.start, word.length), word.hash, word.document);
          if (isFirst) part.uses.emplace_back(word.document, number);
        }
      }
    });
  }
  texts.clear();
  slices.clear();

  // Words are composed UTF-8, whose byte order is code point order.
  onEachPartition(partitions, [&](size_t p) {
    Partition& part = parts[p];
    part.order.reserve(part.table.size());
    for (size_t number = 0; number < part.table.size(); ++number) {
      part.order.emplace_back(sortKey(part.table.word(number)), number);
    }
    std::sort(part.order.begin(), part.order.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return part.table.word(a.second) < part.table.word(b.second);
    });
    part.rank.resize(part.order.size());
  });
  // Partitions hold consecutive ranges of words: one after the other, they are all the terms.
  // Each fills its own stretch of the terms and of the postings.
  std::vector<size_t> firstRank(partitions + 1, 0);
  for (size_t p = 0; p < partitions; ++p) firstRank[p + 1] = firstRank[p] + parts[p].order.size();
  terms_.resize(firstRank.back());
  postingStarts_.assign(terms_.size() + 1, 0);
  onEachPartition(partitions, [&](size_t p) {
    Partition& part = parts[p];
    for (size_t k = 0; k < part.order.size(); ++k) {
      const size_t number = part.order[k].second;
      part.rank[number] = firstRank[p] + k;
      terms_[firstRank[p] + k] = part.table.word(number);
    }
    for (const auto& use : part.uses) ++postingStarts_[part.rank[use.second] + 1];
  });
  for (size_t k = 0; k < terms_.size(); ++k) postingStarts_[k + 1] += postingStarts_[k];
  postings_.resize(postingStarts_.back());
  // Uses come in document order, so each term's documents come out ascending.
  onEachPartition(partitions, [&](size_t p) {
    const Partition& part = parts[p];
    std::vector<size_t> filled(part.order.size(), 0);
    for (const auto& [document, number] : part.uses) {
      postings_[postingStarts_[part.rank[number]] + filled[number]++] = document;
    }
  });
  count_ = count;
}

JournalTextSearch::DocumentSet JournalTextSearch::documents(std::string_view prefix) const {
  const size_t first = static_cast<size_t>(
      std::lower_bound(terms_.begin(), terms_.end(), prefix, [](const std::string& term, std::string_view p) {
        return std::string_view(term) < p;
      }) - terms_.begin());
  size_t last = first;
  while (last < terms_.size() && std::string_view(terms_[last]).starts_with(prefix)) ++last;
  if (first == last) return {};
  const auto begin = postings_.begin() + static_cast<std::ptrdiff_t>(postingStarts_[first]);
  const auto end = postings_.begin() + static_cast<std::ptrdiff_t>(postingStarts_[last]);
  // Each term lists a document once, in ascending order.
  if (last - first == 1) return DocumentSet(begin, end);
  DocumentSet out;
  if (static_cast<size_t>(end - begin) > static_cast<size_t>(count_) / 8) {
    // Many postings of a short prefix: one bit per document keeps the union linear.
    std::vector<bool> seen(static_cast<size_t>(count_), false);
    for (auto it = begin; it != end; ++it) seen[static_cast<size_t>(*it)] = true;
    for (size_t document = 0; document < seen.size(); ++document) {
      if (seen[document]) out.push_back(static_cast<int64_t>(document));
    }
    return out;
  }
  out.assign(begin, end);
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
