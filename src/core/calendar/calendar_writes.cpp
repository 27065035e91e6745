// Writing one calendar object: a conditional PUT or DELETE, and the server's copy on a conflict.
#include "core/calendar/calendar_feed.h"
#include "core/calendar/calendar_pending_write.h"
#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"

namespace quorvane {
namespace {

// The version a condition names travels in a header: a tag holding a line break or NUL cannot,
// and it can only have come from the server's listing.
void requireSendableETag(const std::optional<std::string>& etag, const std::string& path) {
  if (etag && etag->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw SyncError::malformedResponse("étiquette de version invalide : " + path);
  }
}

std::optional<std::string> normalizedETag(const HTTPResponse& response) {
  const auto etag = response.header("ETag");
  if (!etag) return std::nullopt;
  return WebDAVMultistatusParser::normalizeETag(*etag);
}

}  // namespace

CalendarFeed::WriteOutcome CalendarFeed::conflicted(const std::string& path, bool isUpdate, Outcome& outcome) const {
  WriteOutcome result{WriteOutcome::Case::conflicted, std::nullopt, std::nullopt};
  const auto request = requests_.get(path);
  if (!request) return result;
  try {
    const HTTPResponse response = send(*request, outcome);
    if (response.isSuccess()) {
      result.serverCopy = response.body;
      result.etag = normalizedETag(response);
    } else if (response.status == 404 || response.status == 410) {
      // Servers refuse If-Match on a missing resource with 412: the object is gone, and a
      // conflict with nothing to choose from would leave the user stuck.
      result.outcomeCase = isUpdate ? WriteOutcome::Case::vanished : WriteOutcome::Case::removed;
    }
  } catch (const std::exception&) {
    // The copy only helps the user choose; without it the conflict still stands.
  }
  return result;
}

CalendarFeed::WriteOutcome CalendarFeed::send(const CalendarPendingWrite& write, Outcome& outcome) const {
  if (write.intent == CalendarPendingWrite::Intent::save) {
    if (!write.icalendar) throw SyncError::malformedResponse("écriture sans contenu : " + write.objectPath);
    if (!write.isCreation) requireSendableETag(write.baseETag, write.objectPath);
    const auto request = requests_.put(write.objectPath, *write.icalendar,
                                       write.isCreation ? std::nullopt : write.baseETag, write.isCreation);
    if (!request) throw SyncError::malformedResponse("chemin hors du serveur : " + write.objectPath);
    const HTTPResponse response = send(*request, outcome);
    if (response.isSuccess()) return {WriteOutcome::Case::written, normalizedETag(response), std::nullopt};
    if (response.status == 404 && !write.isCreation) return {WriteOutcome::Case::vanished, std::nullopt, std::nullopt};
    if (response.status == 412) return conflicted(write.objectPath, !write.isCreation, outcome);
    throw SyncError::from(response.status, "envoi d'un objet de calendrier");
  }
  requireSendableETag(write.baseETag, write.objectPath);
  const auto request = requests_.delete_(write.objectPath, write.baseETag);
  if (!request) throw SyncError::malformedResponse("chemin hors du serveur : " + write.objectPath);
  const HTTPResponse response = send(*request, outcome);
  if (response.isSuccess() || response.status == 404) return {WriteOutcome::Case::removed, std::nullopt, std::nullopt};
  if (response.status == 412) return conflicted(write.objectPath, false, outcome);
  throw SyncError::from(response.status, "suppression d'un objet de calendrier");
}

}  // namespace quorvane
