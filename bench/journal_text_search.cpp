// The journal's word index on French prose: 10,000 entries written from Debian's French word
// list (wfrench), words drawn with a Zipf law so that common words are common and most are
// rare. The index is built once and answers 1,000 queries of one or two words, whole or cut to
// a prefix. Beside them, the floor: `grep -ci` of one query word over the same texts (one entry
// a line), a single pass reading every text. The same queries on an index of a tenth of the
// entries show how query time grows with the journal.
//
// Usage: bench_journal_text_search [entries=10000] [word list=/usr/share/dict/french]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/organization/journal_text_search.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Draws ranks 0 … n − 1 with probability proportional to 1 / (rank + 1).
class Zipf {
 public:
  explicit Zipf(size_t n) : cumulative_(n) {
    double sum = 0;
    for (size_t k = 0; k < n; ++k) cumulative_[k] = sum += 1.0 / static_cast<double>(k + 1);
  }
  size_t operator()(std::mt19937& random) const {
    const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
    return static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

std::string capitalized(const std::string& word) {
  std::string out = word;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string entryText(const std::vector<std::string>& words, const Zipf& zipf, std::mt19937& random) {
  static const char* const ends[] = {".", ".", ".", " !", " ?", "…"};
  std::string text;
  const int sentences = 6 + static_cast<int>(random() % 14);
  for (int s = 0; s < sentences; ++s) {
    const int length = 6 + static_cast<int>(random() % 14);
    for (int w = 0; w < length; ++w) {
      const std::string& word = words[zipf(random)];
      if (w == 0) {
        text += capitalized(word);
      } else {
        text += random() % 9 == 0 ? ", " : " ";
        if (random() % 15 == 0) text += "l\xE2\x80\x99";  // l’ before a word, as French writes it
        text += word;
      }
    }
    text += ends[random() % 6];
    text += random() % 5 == 0 ? "\n\n" : " ";
  }
  return text;
}

double timeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) < 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds(start);
}

double queriesPerSecond(const JournalTextSearch& index, const std::vector<std::string>& queries, size_t& found) {
  found = 0;
  const auto start = Clock::now();
  for (const std::string& query : queries) found += index.matches(query).size();
  return seconds(start) / static_cast<double>(queries.size());
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const std::string listPath = argc > 2 ? argv[2] : "/usr/share/dict/french";
  std::vector<std::string> words;
  {
    std::ifstream list(listPath);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) words.push_back(line);
    }
  }
  if (words.size() < 1000) {
    std::fprintf(stderr, "the word list %s is missing or too short (package wfrench)\n", listPath.c_str());
    return 1;
  }
  std::mt19937 random(20261217);
  std::shuffle(words.begin(), words.end(), random);
  const Zipf zipf(words.size());

  std::vector<std::string> texts;
  texts.reserve(entries);
  size_t textBytes = 0;
  for (size_t i = 0; i < entries; ++i) {
    texts.push_back(entryText(words, zipf, random));
    textBytes += texts.back().size();
  }
  std::vector<std::string> queries;
  std::vector<std::string> grepWords;
  for (int q = 0; q < 1000; ++q) {
    std::string query;
    const int count = 1 + static_cast<int>(random() % 2);
    for (int w = 0; w < count; ++w) {
      std::string word = words[zipf(random)];
      // Every third word typed in part, as a search field sees it while the user types.
      if (q % 3 == 0 && word.size() > 4) word = word.substr(0, 3 + random() % (word.size() - 3));
      query += (w ? " " : "") + word;
      if (w == 0 && grepWords.size() < 20 && word.find('\'') == std::string::npos) grepWords.push_back(word);
    }
    queries.push_back(std::move(query));
  }

  // The same texts, one entry a line, for grep.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qv-text-search-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "entries.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::string text : texts) {
      std::replace(text.begin(), text.end(), '\n', ' ');
      out << text << '\n';
    }
  }
  timeCommand("cat '" + file.string() + "' > /dev/null");  // page cache warm for grep
  std::vector<double> greps;
  size_t grepFound = 0;
  for (const std::string& word : grepWords) {
    const auto grepStart = Clock::now();
    FILE* pipe = ::popen(("LC_ALL=C.UTF-8 grep -ci -- '" + word + "' '" + file.string() + "'").c_str(), "r");
    unsigned long count = 0;
    if (!pipe || std::fscanf(pipe, "%lu", &count) != 1) std::fprintf(stderr, "grep failed for %s\n", word.c_str());
    if (pipe) ::pclose(pipe);
    greps.push_back(seconds(grepStart));
    grepFound += count;
  }
  std::sort(greps.begin(), greps.end());
  const double grepPass = greps[greps.size() / 2];
  std::filesystem::remove_all(folder);

  const long memoryBefore = peakKilobytes();
  auto start = Clock::now();
  const JournalTextSearch index(static_cast<int64_t>(entries), [&](int64_t i) { return std::vector<std::string>{texts[static_cast<size_t>(i)]}; });
  const double build = seconds(start);
  const long memoryAfter = peakKilobytes();

  const size_t tenth = std::max<size_t>(1, entries / 10);
  const JournalTextSearch small(static_cast<int64_t>(tenth), [&](int64_t i) { return std::vector<std::string>{texts[static_cast<size_t>(i)]}; });

  size_t found = 0, foundSmall = 0;
  queriesPerSecond(index, queries, found);  // warm
  const double query = queriesPerSecond(index, queries, found);
  const double querySmall = queriesPerSecond(small, queries, foundSmall);

  std::printf("entries: %zu, text: %.1f MB, distinct words indexed: %zu, word list: %zu words\n", entries,
              static_cast<double>(textBytes) / 1e6, index.terms().size(), words.size());
  std::printf("floor, one pass of grep -ci over the texts (median of %zu words, %.1f lines found a word): %.2f ms\n",
              greps.size(), static_cast<double>(grepFound) / static_cast<double>(greps.size()), grepPass * 1e3);
  std::printf("index build: %.2f ms = %.2f x the floor (goal: at most 3)\n", build * 1e3, build / grepPass);
  std::printf("1,000 queries: %.1f us a query = 1/%.0f of a grep pass (goal: far below 1), %.1f documents found a query\n",
              query * 1e6, grepPass / query, static_cast<double>(found) / static_cast<double>(queries.size()));
  std::printf("same queries on %zu entries: %.1f us a query; %.0fx the entries cost %.2fx the time (goal: below %.0f)\n",
              tenth, querySmall * 1e6, static_cast<double>(entries) / static_cast<double>(tenth), query / querySmall,
              static_cast<double>(entries) / static_cast<double>(tenth));
  std::printf("peak memory grew by %.1f MB while building over %.1f MB of text\n",
              static_cast<double>(memoryAfter - memoryBefore) / 1e3, static_cast<double>(textBytes) / 1e6);
  return 0;
}
