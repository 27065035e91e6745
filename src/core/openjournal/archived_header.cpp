// The compact form of an archived revision header.
#include "core/openjournal/archived_header.h"

#include <bit>
#include <stdexcept>

#include "core/vault/read_cache.h"

namespace quorvane {
namespace archived_header {

namespace {

// Changed whenever the fields below change, so that a payload of an older form is decoded again
// from its revision rather than misread.
constexpr int64_t kForm = 2;

void putDate(ReadCache::Writer& out, const std::optional<Date>& date) {
  out.integer(date.has_value()).integer(date ? std::bit_cast<int64_t>(date->secondsSince1970) : 0);
}

std::optional<Date> takeDate(ReadCache::Reader& in) {
  const bool present = in.integer() != 0;
  const int64_t bits = in.integer();
  if (!present) return std::nullopt;
  return Date::fromSeconds(std::bit_cast<double>(bits));
}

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
  const std::string bytes = in.text();
  if (bytes.size() != 16) throw std::out_of_range("archived header");
  std::array<uint8_t, 16> raw{};
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(bytes[i]);
  return Uuid(raw);
}

std::string uuidBytes(const Uuid& id) {
  return std::string(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size());
}

void putNumber(ReadCache::Writer& out, const std::optional<double>& value) {
  out.integer(value.has_value()).integer(value ? std::bit_cast<int64_t>(*value) : 0);
}

std::optional<double> takeNumber(ReadCache::Reader& in) {
  const bool present = in.integer() != 0;
  const int64_t bits = in.integer();
  if (!present) return std::nullopt;
  return std::bit_cast<double>(bits);
}

// Tags and a place are common in a real journal: a form without them would leave most of its
// revisions to be decoded from their files on every pass.
bool fitsTheForm(const JournalEntry& header) { return !header.hasMedia() && !header.knowledge; }

}  // namespace

std::optional<std::string> encode(const JournalEntry& header) {
  if (!fitsTheForm(header)) return std::nullopt;
  ReadCache::Writer out;
  out.integer(kForm).integer(header.schemaVersion).text(uuidBytes(header.id));
  putDate(out, header.createdAt);
  out.text(header.text);
  out.integer(header.document.has_value());
  if (header.document) {
    out.integer(static_cast<int64_t>(header.document->kind));
    out.integer(static_cast<int64_t>(header.document->folders.size()));
    for (const Uuid& folder : header.document->folders) out.text(uuidBytes(folder));
    out.integer(header.document->position.has_value()).integer(header.document->position.value_or(0));
  }
  putDate(out, header.updatedAt);
  out.integer(header.supersedes.has_value());
  if (header.supersedes) out.texts(*header.supersedes);
  putDate(out, header.deletedAt);
  out.integer(header.openSource.has_value());
  if (header.openSource) {
    putText(out, header.openSource->path);
    out.text(header.openSource->properties);
    putText(out, header.openSource->fingerprint);
  }
  out.integer(header.organization.has_value());
  if (header.organization) out.texts(header.organization->tags()).texts(header.organization->collections());
  out.integer(header.place.has_value());
  if (header.place) {
    out.text(header.place->name);
    putNumber(out, header.place->latitude);
    putNumber(out, header.place->longitude);
  }
  std::string payload = out.take();
  // A field this form does not know of would be lost silently: such a header is not kept.
  const std::optional<JournalEntry> readBack = decode(payload);
  if (!readBack || !(*readBack == header)) return std::nullopt;
  return payload;
}

std::optional<JournalEntry> decode(std::string_view payload) {
  try {
    ReadCache::Reader in(payload);
    if (in.integer() != kForm) return std::nullopt;
    const int64_t schemaVersion = in.integer();
    const Uuid id = takeUuid(in);
    const std::optional<Date> createdAt = takeDate(in);
    if (!createdAt) return std::nullopt;
    std::string text = in.text();
    std::optional<JournalDocument> document;
    if (in.integer() != 0) {
      JournalDocument& value = document.emplace();
      const int64_t kind = in.integer();
      if (kind < 0 || kind > static_cast<int64_t>(JournalDocument::Kind::folder)) return std::nullopt;
      value.kind = static_cast<JournalDocument::Kind>(kind);
      const int64_t folders = in.integer();
      if (folders < 0 || folders > static_cast<int64_t>(JournalDocument::maximumFolders)) return std::nullopt;
      for (int64_t i = 0; i < folders; ++i) value.folders.push_back(takeUuid(in));
      const bool hasPosition = in.integer() != 0;
      const int64_t position = in.integer();
      if (hasPosition) value.position = position;
    }
    const std::optional<Date> updatedAt = takeDate(in);
    std::optional<std::vector<std::string>> supersedes;
    if (in.integer() != 0) supersedes = in.texts();
    const std::optional<Date> deletedAt = takeDate(in);
    std::optional<OpenJournalSource> openSource;
    if (in.integer() != 0) {
      OpenJournalSource& source = openSource.emplace();
      source.path = takeText(in);
      source.properties = in.text();
      source.fingerprint = takeText(in);
    }
    std::optional<JournalOrganization> organization;
    if (in.integer() != 0) {
      std::vector<std::string> tags = in.texts();
      organization = JournalOrganization::unnormalized(std::move(tags), in.texts());
    }
    std::optional<JournalPlace> place;
    if (in.integer() != 0) {
      JournalPlace& value = place.emplace();
      value.name = in.text();
      value.latitude = takeNumber(in);
      value.longitude = takeNumber(in);
    }
    if (!in.atEnd()) return std::nullopt;
    JournalEntry header(id, *createdAt, std::move(text),
                        {.place = std::move(place), .document = std::move(document),
                         .organization = std::move(organization)},
                        {.updatedAt = updatedAt, .supersedes = std::move(supersedes), .deletedAt = deletedAt});
    header.schemaVersion = schemaVersion;
    header.openSource = std::move(openSource);
    return header;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace archived_header
}  // namespace quorvane
