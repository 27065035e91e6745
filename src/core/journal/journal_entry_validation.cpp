// The checks a journal revision passes before it is written and after it is read. They run in
// a fixed order and the first failure decides the error, so callers and peers see the same
// case for the same record.
#include <cmath>
#include <unordered_set>

#include "core/common/unicode_text.h"
#include "core/common/utf8.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_entry_file.h"

namespace quorvane {

namespace {

// Refuses NaN and both infinities; the range of years is not looked at.
bool isValidDate(Date date) { return std::isfinite(date.secondsSince1970); }

bool isLineBreak(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Every line-break character starts a character (grapheme cluster) of its own, CR LF included,
// so looking for the code points is the same as looking at the start of each character.
bool containsLineBreak(std::string_view text) {
  // Decodes instead of scanning bytes, because U+0085, U+2028 and U+2029 take more than one byte
  // in UTF-8.
  for (size_t i = 0; i < text.size();) {
    const auto [codePoint, length] = decodeUTF8(text, i);
    if (isLineBreak(codePoint)) return true;
    i += length;
  }
  return false;
}

bool hasBoardCard(const std::optional<JournalKnowledge>& knowledge) {
  return knowledge && knowledge->board && !knowledge->board->cards.empty();
}

bool isJPEG(const std::string& photo) {
  // The lower bound must precede the byte reads: for a one-byte photo, size() - 2 would wrap
  // around. Only the opening FF D8 and closing FF D9 are examined, not what lies between.
  if (static_cast<int64_t>(photo.size()) > JournalEntry::maximumPhotoBytes || photo.size() < 4) return false;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(photo[i]); };
  return byte(0) == 0xFF && byte(1) == 0xD8 && byte(photo.size() - 2) == 0xFF && byte(photo.size() - 1) == 0xD9;
}

}  // namespace

void JournalEntry::validate() const {
  validate(false, audio ? std::optional<double>(audio->duration) : std::nullopt);
}

void JournalEntry::validate(bool detachedMedia, std::optional<double> transcriptDuration) const {
  const auto invalid = [] { return JournalEntryError::invalidEntry(); };
  const bool isFolder = document && document->kind == JournalDocument::Kind::folder;

  if (schemaVersion < 1 || schemaVersion > 3) throw invalid();
  const bool hasKnowledge = knowledge && !knowledge->isEmpty();
  // Version 3 and a non-empty knowledge block require each other: version 2 with knowledge fails,
  // and so does version 3 with an empty block.
  if ((schemaVersion == 3) != hasKnowledge) throw invalid();
  if (!isValidDate(createdAt)) throw invalid();
  if (text.size() > maximumTextBytes) throw invalid();

  // A page may be blank, and so may a journal revision that supersedes others. A folder never may:
  // since the folder rules below forbid media and knowledge, it needs a name in its text.
  const bool contentRuleApplies =
      isFolder || ((!document || document->kind == JournalDocument::Kind::journal) && !supersedes);
  if (contentRuleApplies) {
    const bool hasContent = !trimmingWhitespaceAndNewlines(text).empty() || handwriting || audio || photo || (attachments && !attachments->empty()) ||
                            hasBoardCard(knowledge) || detachedMedia;
    if (!hasContent) throw invalid();
  }

  // Version 3 alone does not tell a first revision from a later one, so there the presence of
  // supersedes decides. Version 2 always counts as later, and fails below when updatedAt or
  // supersedes is missing.
  const bool laterRevision = schemaVersion == 2 || (schemaVersion == 3 && supersedes);
  if (!laterRevision) {
    if (updatedAt || supersedes || deletedAt) throw invalid();
  } else {
    if (!updatedAt || !isValidDate(*updatedAt)) throw invalid();
    if (!supersedes || supersedes->empty() || supersedes->size() > maximumSupersededNames) throw invalid();
    // Duplicates collapse in the set: the names a, b, a leave two against three in the list.
    if (std::unordered_set<std::string>(supersedes->begin(), supersedes->end()).size() != supersedes->size()) {
      throw invalid();
    }
    if (deletedAt && !isValidDate(*deletedAt)) throw invalid();
    for (const std::string& name : *supersedes) {
      // A malformed name makes the constructor throw invalidFilename; invalidEntry is for a
      // well-formed name that belongs to another entry.
      if (JournalEntryFile(name, "").id() != id) throw invalid();
    }
  }

  if (openSource) openSource->validate();
  if (document) document->validate(id);
  if (organization) organization->validate();

  if (isFolder) {
    // The limit counts UTF-8 bytes, not characters, so 200 bytes hold only 100 two-byte letters.
    if (text.size() > maximumFolderNameBytes || containsLineBreak(text) || detachedMedia) throw invalid();
    if (photo || extraPhotos || attachments || knowledge || audio || handwriting || place) throw invalid();
  }

  JournalAttachment::validate(attachments ? *attachments : std::vector<JournalAttachment>{});
  if (knowledge) knowledge->validate(transcriptDuration);
  if (place) place->validate();
  if (audio) audio->validate();

  if (handwriting && (handwriting->empty() || static_cast<int64_t>(handwriting->size()) > maximumHandwritingBytes)) {
    throw JournalEntryError::tooLarge();
  }

  if (photo && !isJPEG(*photo)) throw JournalEntryError::invalidPhoto();
  if (extraPhotos) {
    // The format is checked before the count, so a bad extra photo reports invalidPhoto even when
    // the main photo is missing or there are more than nine extras.
    for (const std::string& extra : *extraPhotos) {
      if (!isJPEG(extra)) throw JournalEntryError::invalidPhoto();
    }
    if (!photo || extraPhotos->empty() || extraPhotos->size() > maximumExtraPhotos) throw invalid();
  }
}

}  // namespace quorvane
