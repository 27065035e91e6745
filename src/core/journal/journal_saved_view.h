// JournalSavedView: a saved filter of the journal list (query, tag, status, period and flags),
// kept in an entry's knowledge block. Applying it is the front end's business.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/journal/journal_knowledge_status.h"

namespace quorvane {

struct JournalSavedView {
  enum class Period { week, month, year };
  static constexpr std::array<Period, 3> allPeriods{Period::week, Period::month, Period::year};
  static constexpr size_t maximumQueryBytes = 512;
  static constexpr size_t maximumNameBytes = 120;

  std::string query;
  std::string tag;
  std::optional<JournalKnowledgeStatus> status;
  bool audioOnly = false;
  std::optional<std::string> collection;
  std::optional<Period> period;
  std::optional<bool> projectsOnly;
  std::optional<bool> unlinkedOnly;

  JournalSavedView(std::string query, std::string tag, std::optional<JournalKnowledgeStatus> status, bool audioOnly,
                   std::optional<std::string> collection)
      : query(std::move(query)), tag(std::move(tag)), status(status), audioOnly(audioOnly),
        collection(std::move(collection)) {}

  static std::optional<Period> periodFromRawValue(std::string_view text);
  static const char* rawValue(Period period);

  // JournalEntryError::invalidEntry for a query over 512 bytes, a tag or collection over 120.
  void validate() const;

  json::Object encode() const;
  static JournalSavedView decode(const json::Reader& reader);

  friend bool operator==(const JournalSavedView&, const JournalSavedView&) = default;
};

}  // namespace quorvane
