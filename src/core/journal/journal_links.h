// Links of the journal's own URL scheme: "quorvane://note/<entry id>", "quorvane://memo/<ULID>"
// and source links, a note link whose fragment names one revision's attachment (with an
// optional page) or an instant of its audio. Writers give the canonical text; readers take a
// parsed URL, its components as written, and give nothing for what is not a link of their
// kind. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/common/url.h"
#include "core/common/uuid.h"
#include "core/journal/journal_entry_file.h"
#include "core/vault/memo_id.h"

namespace quorvane {

// A linked journal entry or voice memo. A note and a memo never compare equal.
class JournalLinkedContent {
 public:
  static JournalLinkedContent note(const Uuid& id) { return JournalLinkedContent(id); }
  static JournalLinkedContent memo(const MemoID& id) { return JournalLinkedContent(id); }

  bool isNote() const { return value_.index() == 0; }
  const Uuid* noteID() const { return std::get_if<Uuid>(&value_); }
  const MemoID* memoID() const { return std::get_if<MemoID>(&value_); }

  friend bool operator==(const JournalLinkedContent&, const JournalLinkedContent&) = default;

 private:
  explicit JournalLinkedContent(std::variant<Uuid, MemoID> value) : value_(std::move(value)) {}
  std::variant<Uuid, MemoID> value_;
};

struct JournalNoteLink {
  JournalNoteLink() = delete;
  // "quorvane://note/" and the identifier in lower case.
  static std::string destination(const Uuid& id);
  // The entry a link names. A link with a fragment names an entry only when it is a valid
  // source link.
  static std::optional<Uuid> target(const Url& url);
};

struct JournalMemoLink {
  JournalMemoLink() = delete;
  static std::string destination(const MemoID& id);
  static std::optional<MemoID> target(const Url& url);
};

class JournalSourceLink {
 public:
  static constexpr int64_t maximumPage = 100'000;
  static constexpr double maximumSeconds = 1200;

  struct Attachment {
    Uuid id;
    std::optional<int64_t> page;  // 1 to 100,000
    friend bool operator==(const Attachment&, const Attachment&) = default;
  };
  struct Audio {
    double seconds = 0;  // 0 to 1,200
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  using Position = std::variant<Attachment, Audio>;

  // Plain construction, no checks.
  JournalSourceLink(JournalEntryFile revision, Position position)
      : revision_(std::move(revision)), position_(std::move(position)) {}

  // A link read back from URL text; the revision it gives lies in the store folder (empty
  // directory), since links carry only the file name.
  static std::optional<JournalSourceLink> fromURL(const Url& url);

  const JournalEntryFile& revision() const { return revision_; }
  const Position& position() const { return position_; }

  // The canonical text; also the link's identity.
  std::string destination() const;
  std::string id() const { return destination(); }

  friend bool operator==(const JournalSourceLink&, const JournalSourceLink&) = default;

 private:
  JournalEntryFile revision_;
  Position position_;
};

// Seconds as a source link writes them: the shortest text that reads back as the same double,
// always with a fraction ("12.0", "12.5"), and the exponent form below 0.0001 ("1e-05").
std::string journalAudioSecondsText(double seconds);

}  // namespace quorvane

template <>
struct std::hash<quorvane::JournalLinkedContent> {
  size_t operator()(const quorvane::JournalLinkedContent& c) const noexcept {
    if (const auto* note = c.noteID()) return std::hash<quorvane::Uuid>()(*note) * 2;
    return std::hash<quorvane::MemoID>()(*c.memoID()) * 2 + 1;
  }
};
