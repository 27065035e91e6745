// List-preview throughput against cmark-gfm's own parse and plain-text render of the
// same texts, with the same options and extensions, printed as a ratio
// (processor time of preview over processor time of cmark-gfm, best of several alternating rounds). The corpus is made
// here: realistic journal entries with headings, long paragraphs, links, emphasis, lists, task lists, quotes, code and
// (in about a third of them) tables. Aim: a ratio of at most 2.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "markdown/markdown.h"

namespace {

// Many words hold accented letters, so the texts contain multi-byte UTF-8 throughout. Table rows
// index this list directly, up to entry 10, so it must not shrink below eleven words.
const char* const kWords[] = {
    "journée", "matin",    "soir",    "réunion", "projet", "écrire", "lire",     "marcher", "café",  "équipe",
    "idée",    "été",      "demain",  "hier",    "très",   "bien",   "vraiment", "avec",    "pour",  "dans",
    "notre",   "leur",     "ville",   "forêt",   "pluie",  "soleil", "voyage",   "train",   "livre", "musique",
    "photo",   "fenêtre",  "jardin",  "cuisine", "repas",  "ami",    "famille",  "travail", "pause", "nuit",
    "rêve",    "question", "réponse", "détail",  "liste",  "tâche",  "plan",     "semaine", "mois"};

// `hasTable[i]` describes `texts[i]`, so the two vectors must grow together; `bytes` is the summed
// size of the texts.
struct Corpus {
  std::vector<std::string> texts;
  std::vector<bool> hasTable;
  size_t bytes = 0;
};

// Builds 6 to 18 words, each with a 5 in 20 chance of markup: bold, emphasis, link, code or bare
// URL. A sentence of 12 words thus carries about three decorated ones.
std::string sentence(std::mt19937& random) {
  // The distribution includes its upper bound, hence the minus one.
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> length(6, 18), decoration(0, 19);
  std::string out;
  const int n = length(random);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    const std::string w = kWords[word(random)];
    switch (decoration(random)) {
      case 0:
        out += "**" + w + "**";
        break;
      case 1:
        out += "*" + w + "*";
        break;
      case 2:
        out += "[" + w + "](Notes/" + w + ".md)";
        break;
      case 3:
        out += "`" + w + "`";
        break;
      case 4:
        // A bare address, with no brackets, gives the autolink extension something to find.
        out += "https://example.org/" + w;
        break;
      default:
        out += w;
    }
  }
  // Only the first byte is changed, so a sentence opening with markup or an accented letter stays
  // as it is. The cast matters because toupper is undefined for negative char values.
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out + ".";
}

// Writes a heading followed by 4 to 14 random blocks, each closed by a blank line so that it does
// not run into the next.
std::string entry(std::mt19937& random, bool withTable) {
  std::uniform_int_distribution<int> blocks(4, 14), kind(0, 9), items(2, 6), sentences(2, 6), rows(2, 8);
  std::string text = "# " + sentence(random) + "\n\n";
  const int n = blocks(random);
  // Starts true when no table is wanted, which keeps the forced placement below from firing.
  bool tablePlaced = !withTable;
  for (int b = 0; b < n; ++b) {
    int k = kind(random);
    // With n = 5 the block at index 2 is forced to be a table, even if chance already produced one
    // earlier.
    if (!tablePlaced && b >= n / 2) {
      k = 9;  // every entry meant to hold a table gets at least one, halfway down
      tablePlaced = true;
    }
    // Turning the table kind into a paragraph keeps tables out of these entries, so `hasTable`
    // stays exact and the subsets in main do not mix.
    if (k == 9 && !withTable) k = 0;
    switch (k) {
      case 0:
      case 1:
      case 2:
      case 3: {  // long paragraph
        const int s = sentences(random);
        for (int i = 0; i < s; ++i) text += sentence(random) + (i + 1 < s ? " " : "\n\n");
        break;
      }
      case 4: {  // bullet list
        const int m = items(random);
        for (int i = 0; i < m; ++i) text += "- " + sentence(random) + "\n";
        text += "\n";
        break;
      }
      case 5: {  // task list, sometimes nested
        const int m = items(random);
        for (int i = 0; i < m; ++i) {
          // Six items come out as open, done, nested done, done, open, nested done; a list of two
          // has no nested item.
          text += (i % 3 == 2 ? "  - [x] " : i % 2 ? "- [x] " : "- [ ] ") + sentence(random) + "\n";
        }
        text += "\n";
        break;
      }
      case 6:
        text += "> " + sentence(random) + "\n> " + sentence(random) + "\n\n";
        break;
      case 7:
        text += "```txt\nligne de code\nautre ligne\n```\n\n";
        break;
      case 8:
        text += "## " + sentence(random) + "\n\n1. un\n2. deux\n\n";
        break;
      case 9: {  // table
        // The delimiter row sets left, centred and right alignment, one for each column.
        text += "| Jour | Activité | Durée |\n|:-----|:--------:|------:|\n";
        const int r = rows(random);
        for (int i = 0; i < r; ++i) {
          // The escaped pipe must stay inside its cell instead of starting a new one. Row 2 reads:
          // lundi 2, then soir, a literal pipe and an emphasised écrire, then 30 min.
          text += "| lundi " + std::to_string(i) + " | " + kWords[i % 40] + " \\| *" + kWords[i + 3] + "* | " +
                  std::to_string(i * 15) + " min |\n";
        }
        text += "\n";
        break;
      }
    }
  }
  return text;
}

// The fixed seed gives the same corpus on each run of a given build, so results can be compared.
// Every third entry from index 0 gets a table: 200 of 600.
Corpus makeCorpus(size_t count) {
  std::mt19937 random(42);
  Corpus corpus;
  for (size_t i = 0; i < count; ++i) {
    const bool table = i % 3 == 0;
    corpus.texts.push_back(entry(random, table));
    corpus.hasTable.push_back(table);
    corpus.bytes += corpus.texts.back().size();
  }
  return corpus;
}

// cmark-gfm's own work: parse with the module's configuration, render plain text, free.
size_t cmarkPlain(const std::string& text) {
  // A static initialiser registers the extensions once per process. The warm-up call in main
  // triggers it, so no timed round pays for it.
  static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)registered;
  cmark_parser* parser = cmark_parser_new(0x4200);
  // Extensions are attached before any text is fed, since they take part in the parse. A name that
  // is not found is skipped.
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = cmark_parser_finish(parser);
  // Width 0 turns line wrapping off. The returned string belongs to the caller and is freed below,
  // as are the document and the parser.
  char* plain = cmark_render_plaintext(document, 0x4200, 0);
  const size_t length = plain == nullptr ? 0 : std::char_traits<char>::length(plain);
  std::free(plain);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return length;
}

// Has the same signature as cmarkPlain, so timeOnce can take either one as a plain function
// pointer.
size_t preview(const std::string& text) { return quorvane::JournalMarkdown::previewText(text).size(); }

// Processor time of this thread, in seconds: less disturbed by other work on the machine.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Makes one pass over the texts that `pick` accepts. The volatile sink uses each returned length,
// so the compiler cannot drop the work. The cost of calling `pick` falls on both sides alike.
double timeOnce(const Corpus& corpus, size_t (*work)(const std::string&), const std::function<bool(size_t)>& pick) {
  volatile size_t sink = 0;
  const double start = cpuSeconds();
  for (size_t i = 0; i < corpus.texts.size(); ++i) {
    if (pick(i)) sink = sink + work(corpus.texts[i]);
  }
  return cpuSeconds() - start;
}

// The best of several rounds of each, the two measured alternately, in seconds.
std::pair<double, double> best(const Corpus& corpus, const std::function<bool(size_t)>& pick, int rounds) {
  // Both start above any real time, so the first round replaces them. The minima are taken
  // separately and may come from different rounds.
  double base = 1e100, ours = 1e100;
  for (int r = 0; r < rounds; ++r) {
    base = std::min(base, timeOnce(corpus, cmarkPlain, pick));
    ours = std::min(ours, timeOnce(corpus, preview, pick));
  }
  return {base, ours};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 600;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const Corpus corpus = makeCorpus(count);
  (void)preview(corpus.texts[0]);  // first-use initialisations outside the timing
  (void)cmarkPlain(corpus.texts[0]);

  std::printf("corpus: %zu entries, %.1f KiB, a third with a table\n", corpus.texts.size(), corpus.bytes / 1024.0);
  std::printf("%-18s %11s %13s %12s %14s %7s\n", "texts", "cmark (ms)", "cmark (MiB/s)", "preview (ms)",
              "preview (MiB/s)", "ratio");
  // The predicates receive indexes into `corpus.texts`, and two of them hold the corpus by
  // reference, so it must outlive this array.
  const struct {
    const char* name;
    std::function<bool(size_t)> pick;
  } subsets[] = {
      {"all", [](size_t) { return true; }},
      {"with a table", [&](size_t i) { return static_cast<bool>(corpus.hasTable[i]); }},
      {"without a table", [&](size_t i) { return !corpus.hasTable[i]; }},
  };
  for (const auto& subset : subsets) {
    const auto [base, ours] = best(corpus, subset.pick, rounds);
    // Throughput counts only the texts of this subset. With 0.5 MiB, 10 ms for cmark and 15 ms for
    // the preview, the row shows 50.0 and 33.3 MiB/s and a ratio of 1.50; above 1 the preview is
    // the slower.
    double mebibytes = 0;
    for (size_t i = 0; i < corpus.texts.size(); ++i) {
      if (subset.pick(i)) mebibytes += static_cast<double>(corpus.texts[i].size()) / (1024.0 * 1024.0);
    }
    std::printf("%-18s %11.2f %13.1f %12.2f %14.1f %7.2f\n", subset.name, base * 1e3, mebibytes / base, ours * 1e3,
                mebibytes / ours, ours / base);
  }
  return 0;
}
