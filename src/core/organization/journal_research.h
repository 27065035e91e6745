// JournalResearch: picks from plain texts the sentences that share the most telling words with a
// question (or, without one, the most characteristic sentences of each text), spread over the
// texts' groups, and tells whether two texts share enough words to count as related. Pure
// computations: no files, no state between calls but the stop-word set, no errors.
//
// Work is bounded on any input: only the first 24,000 characters of a source and the first
// 8,000 of a compared text are read, and every step is linear in what is read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct JournalResearch {
  JournalResearch() = delete;

  struct Source {
    Source(std::string group, std::string destination, std::string title, std::string text, bool isProtected)
        : group(std::move(group)),
          destination(std::move(destination)),
          title(std::move(title)),
          text(std::move(text)),
          isProtected(isProtected) {}

    std::string group;        // sources of equal groups count as one group
    std::string destination;  // carried through
    std::string title;        // carried through
    std::string text;         // searched
    bool isProtected;         // carried through

    friend bool operator==(const Source&, const Source&) = default;
  };

  // One picked sentence. Excerpts of one source share a single copy of it, so a result costs
  // the sources once however many sentences it holds.
  struct Excerpt {
    std::shared_ptr<const Source> source;
    std::string text;
  };

  // At most `limit` excerpts, best first, the best of every group before the second-best of any
  // group, each sentence text once. Without a question, the most characteristic sentences;
  // with one, only sentences sharing words with it, and nothing when it has no word that
  // counts (three characters at least, kana and CJK ideographs excepted, stop words never).
  // Nothing for a limit of 0 or less, nor when the current task is cancelled.
  static std::vector<Excerpt> excerpts(const std::vector<Source>& sources, const std::optional<std::string>& question,
                                       int64_t limit);

  // Up to six words two texts share, ascending, when they share at least two and enough of
  // their words (12 % of the geometric mean of their word counts); otherwise nothing.
  static std::vector<std::string> sharedTerms(const std::string& a, const std::string& b);
};

}  // namespace quorvane
