// The archive's record of a revision, and its compact form in the read cache.
#include "core/openjournal/archived_header.h"

#include <bit>
#include <cctype>
#include <stdexcept>

#include "core/common/url.h"
#include "core/journal/journal_links.h"
#include "core/openjournal/open_journal_names.h"
#include "core/vault/read_cache.h"
#include "markdown/markdown.h"

namespace quorvane {

namespace {

// Whether the text holds a link that the rendering rewrites (to another note or a memo). A link
// destination may be written with backslash escapes or character references ("quorvane\\://",
// "quorvane&#58;//"), so only a text without any of these and without "quorvane:" (schemes
// compare without regard to case) is known to hold none without parsing it.
bool hasJournalLinks(const std::string& text) {
  bool mayHold = text.find_first_of("&\\") != std::string::npos;
  constexpr std::string_view name = "quorvane";
  for (size_t colon = text.find(':'); !mayHold && colon != std::string::npos; colon = text.find(':', colon + 1)) {
    // A colon nearer the start than the length of the name cannot end it. For a colon at index 12,
    // the loop below compares characters 4 to 11. The cast to unsigned char is needed because
    // std::tolower is undefined for negative values.
    if (colon < name.size()) continue;
    size_t k = 0;
    while (k < name.size() &&
           std::tolower(static_cast<unsigned char>(text[colon - name.size() + k])) == name[k]) {
      ++k;
    }
    mayHold = k == name.size();
  }
  if (!mayHold) return false;
  // The scan above only rules texts out. A mention of the scheme in running prose reaches this
  // point but counts only if the parser sees a link whose URL names a note or a memo.
  for (const MarkdownPresentation::Link& link : MarkdownPresentation(text).links) {
    const std::optional<Url> url = Url::parse(link.url);
    if (url && (JournalNoteLink::target(*url) || JournalMemoLink::target(*url))) return true;
  }
  return false;
}

}  // namespace

ArchivedRevision ArchivedRevision::of(const JournalEntry& header) {
  ArchivedRevision out;
  out.id = header.id;
  out.createdAt = header.createdAt;
  out.deletedAt = header.deletedAt;
  // Must be set before isFolder() is asked below, which reads it.
  out.document = header.document;
  if (header.openSource) out.sourcePath = header.openSource->path;
  if (out.isFolder()) {
    out.nameText = header.text;
  } else {
    // Only a wholly empty line is skipped; no trimming is done here.
    for (std::string_view line : openTextLines(header.text)) {
      if (!line.empty()) {
        out.nameText = line;
        break;
      }
    }
  }
  const bool knowledgeAssets =
      header.knowledge && (header.knowledge->board || header.knowledge->pdfMarkup || header.knowledge->savedView);
  // The link test comes last because it may parse the whole text; media or a knowledge asset
  // settles the answer without it.
  out.selfContained = !header.hasMedia() && !knowledgeAssets && !hasJournalLinks(header.text);
  return out;
}

// A header without supersedes and one with an empty list give the same result.
ArchivedHeader ArchivedHeader::of(const JournalEntry& header) {
  ArchivedHeader out{ArchivedRevision::of(header), header.supersedes.value_or(std::vector<std::string>{}),
                     header.openSource ? header.openSource->fingerprint : std::nullopt};
  return out;
}

namespace archived_header {

namespace {

// Changed whenever the fields below, or what they are worked out from, change, so that a payload
// of an older form is decoded again from its revision rather than misread.
constexpr int64_t kForm = 3;

// Writes two integers even for an absent date, which keeps the layout fixed. The bit pattern of
// the double is stored, so a date comes back exactly equal, without rounding.
void putDate(ReadCache::Writer& out, const std::optional<Date>& date) {
  out.integer(date.has_value()).integer(date ? std::bit_cast<int64_t>(date->secondsSince1970) : 0);
}

// Reads both integers before looking at the flag; returning earlier would leave the reader in the
// middle of the date and shift every later field.
std::optional<Date> takeDate(ReadCache::Reader& in) {
  const bool present = in.integer() != 0;
  const int64_t bits = in.integer();
  if (!present) return std::nullopt;
  return Date::fromSeconds(std::bit_cast<double>(bits));
}

// The flag keeps an empty string (1 and "") apart from no string (0 and "").
void putText(ReadCache::Writer& out, const std::optional<std::string>& text) {
  out.integer(text.has_value()).text(text.value_or(""));
}

std::optional<std::string> takeText(ReadCache::Reader& in) {
  const bool present = in.integer() != 0;
  std::string text = in.text();
  if (!present) return std::nullopt;
  return text;
}

Uuid takeUuid(ReadCache::Reader& in) {
  const std::string_view bytes = in.textView();
  // This exception type is the one decode catches, so an identifier of the wrong length makes the
  // whole payload count as damaged.
  if (bytes.size() != 16) throw std::out_of_range("archived header");
  std::array<uint8_t, 16> raw{};
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(bytes[i]);
  return Uuid(raw);
}

// Returns a view of the identifier's bytes, not a copy, so it must be used while the identifier is
// alive.
std::string_view uuidBytes(const Uuid& id) {
  return std::string_view(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size());
}

}  // namespace

std::optional<std::string> encode(const JournalEntry& header) {
  // Media is refused in this overload only; the one that takes an ArchivedHeader has no media left
  // to see.
  if (header.hasMedia()) return std::nullopt;
  return encode(ArchivedHeader::of(header));
}

// The order of the writes is the format. decode reads the same fields in the same order, so both
// must change together, along with kForm.
std::string encode(const ArchivedHeader& header) {
  const ArchivedRevision& revision = header.revision;
  ReadCache::Writer out;
  out.integer(kForm).text(uuidBytes(revision.id));
  putDate(out, revision.createdAt);
  putDate(out, revision.deletedAt);
  out.integer(revision.document.has_value());
  if (revision.document) {
    out.integer(static_cast<int64_t>(revision.document->kind));
    out.integer(static_cast<int64_t>(revision.document->folders.size()));
    for (const Uuid& folder : revision.document->folders) out.text(uuidBytes(folder));
    out.integer(revision.document->position.has_value()).integer(revision.document->position.value_or(0));
  }
  putText(out, revision.sourcePath);
  out.text(revision.nameText).integer(revision.selfContained);
  out.texts(header.supersedes);
  putText(out, header.fingerprint);
  return out.take();
}

std::optional<ArchivedHeader> decode(std::string_view payload) {
  try {
    ReadCache::Reader in(payload);
    // The form is the first field, so a payload of another form is refused before its other fields
    // are interpreted.
    if (in.integer() != kForm) return std::nullopt;
    ArchivedHeader header;
    ArchivedRevision& revision = header.revision;
    revision.id = takeUuid(in);
    const std::optional<Date> createdAt = takeDate(in);
    // putDate can express an absent date, but a revision must have a creation date, so its absence
    // means damage.
    if (!createdAt) return std::nullopt;
    revision.createdAt = *createdAt;
    revision.deletedAt = takeDate(in);
    if (in.integer() != 0) {
      JournalDocument& document = revision.document.emplace();
      const int64_t kind = in.integer();
      // Checked before the cast, so that no value outside the range reaches the enum.
      if (kind < 0 || kind > static_cast<int64_t>(JournalDocument::Kind::folder)) return std::nullopt;
      document.kind = static_cast<JournalDocument::Kind>(kind);
      const int64_t folders = in.integer();
      // Bounds the loop below, so a damaged count cannot make it run on.
      if (folders < 0 || folders > static_cast<int64_t>(JournalDocument::maximumFolders)) return std::nullopt;
      for (int64_t i = 0; i < folders; ++i) document.folders.push_back(takeUuid(in));
      const bool hasPosition = in.integer() != 0;
      const int64_t position = in.integer();
      // The integer has been read either way; the flag only decides whether it is kept.
      if (hasPosition) document.position = position;
    }
    revision.sourcePath = takeText(in);
    revision.nameText = in.text();
    const int64_t selfContained = in.integer();
    // Stricter than the other flags, which accept any non-zero value as true.
    if (selfContained != 0 && selfContained != 1) return std::nullopt;
    revision.selfContained = selfContained != 0;
    header.supersedes = in.texts();
    header.fingerprint = takeText(in);
    // Data left over after the last field means that the payload does not match this layout.
    if (!in.atEnd()) return std::nullopt;
    return header;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace archived_header
}  // namespace quorvane
