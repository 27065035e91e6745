// The word splitter of the text search: case and diacritics folded without locale, then split
// into runs of letters and digits. Folding works code point by code point through a table built
// lazily per block of 256 code points and shared by every thread: canonical decomposition, marks
// (Mn) dropped, full case folding, decomposition and marks again. The words are composed (NFC),
// so that documents, queries and excerpts compare as plain bytes.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/common/unicode_text.h"
#include "core/common/utf8.h"
#include "core/organization/journal_text_search.h"

namespace quorvane {
namespace {

enum class WordKind : uint8_t { none, word, mixed };

// The folded forms of 256 consecutive code points, one string with offsets, so that a block
// costs about two kilobytes however many blocks a text touches.
struct FoldingBlock {
  std::string folded;
  std::array<uint32_t, 257> offsets{};
  std::array<WordKind, 256> kinds{};

  std::string_view at(size_t k) const { return std::string_view(folded).substr(offsets[k], offsets[k + 1] - offsets[k]); }
};

bool isWordCodePoint(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

icu::UnicodeString withoutMarks(const icu::UnicodeString& text) {
  icu::UnicodeString out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    i += U16_LENGTH(c);
  }
  return out;
}

std::unique_ptr<FoldingBlock> buildBlock(char32_t base) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  auto block = std::make_unique<FoldingBlock>();
  for (size_t k = 0; k < 256; ++k) {
    const auto c = static_cast<UChar32>(base + k);
    icu::UnicodeString text;
    if (U_IS_SURROGATE(c)) {
      text = icu::UnicodeString(static_cast<UChar32>(0xFFFD));
    } else {
      status = U_ZERO_ERROR;
      text = withoutMarks(nfd->normalize(icu::UnicodeString(c), status));
      text.foldCase(U_FOLD_CASE_DEFAULT);
      status = U_ZERO_ERROR;
      text = withoutMarks(nfd->normalize(text, status));
    }
    bool anyWord = false, anyOther = false;
    for (int32_t i = 0; i < text.length();) {
      const UChar32 folded = text.char32At(i);
      (isWordCodePoint(folded) ? anyWord : anyOther) = true;
      i += U16_LENGTH(folded);
    }
    block->kinds[k] = anyWord && anyOther ? WordKind::mixed : anyWord ? WordKind::word : WordKind::none;
    block->offsets[k] = static_cast<uint32_t>(block->folded.size());
    text.toUTF8String(block->folded);
  }
  block->offsets[256] = static_cast<uint32_t>(block->folded.size());
  return block;
}

const FoldingBlock& foldingBlock(char32_t codePoint) {
  static std::array<std::atomic<const FoldingBlock*>, 0x110000 / 256> blocks{};
  static std::mutex building;
  std::atomic<const FoldingBlock*>& slot = blocks[codePoint >> 8];
  if (const FoldingBlock* block = slot.load(std::memory_order_acquire)) return *block;
  std::lock_guard lock(building);
  if (const FoldingBlock* block = slot.load(std::memory_order_relaxed)) return *block;
  // Kept for the life of the process, like ICU's own data.
  const FoldingBlock* block = buildBlock(codePoint & ~char32_t{0xFF}).release();
  slot.store(block, std::memory_order_release);
  return *block;
}

// The splitter itself; `word` is the caller's buffer, reused from one word to the next.
template <class Visit>
void tokenize(std::string_view text, std::string& word, Visit&& visit) {
  word.clear();
  bool composed = true;  // plain ASCII needs no composition
  const auto flush = [&] {
    if (word.empty()) return;
    if (composed) {
      visit(std::string_view(word));
    } else {
      const std::string normalized = nfc(word);
      visit(std::string_view(normalized));
    }
    word.clear();
    composed = true;
  };
  const auto appendFolded = [&](std::string_view folded) {
    for (char c : folded) {
      if (static_cast<unsigned char>(c) >= 0x80) composed = false;
    }
    word += folded;
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
        word += static_cast<char>(byte);
      } else if (byte >= 'A' && byte <= 'Z') {
        word += static_cast<char>(byte - 'A' + 'a');
      } else {
        flush();
      }
      ++i;
      continue;
    }
    const DecodedCodePoint cp = decodeUTF8(text, i);
    i += cp.length;
    const FoldingBlock& block = foldingBlock(cp.codePoint);
    const size_t k = cp.codePoint & 0xFF;
    const std::string_view folded = block.at(k);
    switch (block.kinds[k]) {
      case WordKind::word:
        appendFolded(folded);
        break;
      case WordKind::none:
        // A mark folds to nothing and leaves the word whole.
        if (!folded.empty()) flush();
        break;
      case WordKind::mixed:
        for (size_t j = 0; j < folded.size();) {
          const DecodedCodePoint part = decodeUTF8(folded, j);
          if (isWordCodePoint(static_cast<UChar32>(part.codePoint))) {
            appendFolded(folded.substr(j, part.length));
          } else {
            flush();
          }
          j += part.length;
        }
        break;
    }
  }
  flush();
}

}  // namespace

void forEachJournalTextToken(std::string_view text, const std::function<void(std::string_view)>& visit) {
  std::string word;
  tokenize(text, word, visit);
}

void JournalTextTokenizer::append(std::string_view text, std::string& words, std::vector<size_t>& starts) {
  tokenize(text, word_, [&](std::string_view word) {
    starts.push_back(words.size());
    words += word;
  });
}

std::vector<std::string> JournalTextSearch::tokens(std::string_view text) {
  std::vector<std::string> out;
  forEachJournalTextToken(text, [&](std::string_view token) { out.emplace_back(token); });
  return out;
}

}  // namespace quorvane
