/*
 * Converts a saved filter to and from JSON and limits the length of its texts. Optional fields are
 * left out when absent, so absent and false stay distinct through a round trip.
 */
#include "core/journal/journal_saved_view.h"

#include "core/journal/journal_entry_error.h"

namespace quorvane {

// Searches allPeriods through rawValue, so the texts are spelled in one place; a new period must
// be added to both. The match is exact: "Week" gives nothing.
std::optional<JournalSavedView::Period> JournalSavedView::periodFromRawValue(std::string_view text) {
  for (Period period : allPeriods) {
    if (text == rawValue(period)) return period;
  }
  return std::nullopt;
}

const char* JournalSavedView::rawValue(Period period) {
  switch (period) {
    case Period::week: return "week";
    case Period::month: return "month";
    case Period::year: return "year";
  }
  return "week";
}

void JournalSavedView::validate() const {
  // Sizes are in bytes, and empty texts pass.
  if (query.size() > maximumQueryBytes || tag.size() > maximumNameBytes ||
      (collection && collection->size() > maximumNameBytes)) {
    throw JournalEntryError::invalidEntry();
  }
}

json::Object JournalSavedView::encode() const {
  json::Object o = json::Object::object();
  o["query"] = query;
  o["tag"] = tag;
  // Qualified because the member rawValue, which takes a Period, hides the namespace's function
  // for a status.
  if (status) o["status"] = quorvane::rawValue(*status);
  o["audioOnly"] = audioOnly;
  if (collection) o["collection"] = *collection;
  if (period) o["period"] = rawValue(*period);
  if (projectsOnly) o["projectsOnly"] = *projectsOnly;
  if (unlinkedOnly) o["unlinkedOnly"] = *unlinkedOnly;
  return o;
}

JournalSavedView JournalSavedView::decode(const json::Reader& reader) {
  JournalSavedView view(reader.member("query").string(), reader.member("tag").string(),
                        reader.optional("status", decodeJournalKnowledgeStatus), reader.member("audioOnly").boolean(),
                        reader.optional("collection", json::asString));
  view.period = reader.optional("period", [](const json::Reader& r) {
    const std::string text = r.string();
    auto period = periodFromRawValue(text);
    // An unknown period is reported as corrupt, not read as absent; the dereference below relies
    // on this call not returning.
    if (!period) r.corrupted("cannot initialize Period from invalid String value " + text);
    return *period;
  });
  const auto flag = [](const json::Reader& r) { return r.boolean(); };
  view.projectsOnly = reader.optional("projectsOnly", flag);
  view.unlinkedOnly = reader.optional("unlinkedOnly", flag);
  return view;
}

}  // namespace quorvane
