/*
 * Compares, for each journal note, its present state, the link recorded at the last exchange and
 * the object the server holds, and turns the differences into a plan of pushes, pulls and drops.
 * The link is the common base: a digest that departs from it shows which side moved. A first pass
 * over the notes settles the task object, then the review object. A second pass over the server's
 * objects looks for those whose note was not in the list, so it relies on the UIDs the first pass
 * gathered. Nothing is written here.
 */
#include "core/agenda/journal_task_reconciliation.h"

#include <set>

#include "core/agenda/journal_task_projection.h"
#include "core/calendar/caldav_requests.h"

namespace quorvane {
namespace {

using Plan = JournalTaskReconciliation::Plan;
using Remote = JournalTaskReconciliation::Remote;

const Remote* find(const std::map<std::string, Remote>& remote, const std::string& uid) {
  const auto found = remote.find(uid);
  return found == remote.end() ? nullptr : &found->second;
}

void decideTask(const JournalTaskReconciliation::Note& note, const std::string& head,
                const std::optional<JournalTaskLink>& link, const Remote* server, const std::string& uid,
                const std::string& collection, Plan& plan) {
  auto push = [&](std::string path, std::optional<std::string> etag, bool isCreation) {
    plan.pushes.push_back({note.id, head, uid, std::move(path), std::move(etag), isCreation, false});
  };
  // Without a link there is no base to tell which side changed, so the note wins: an object
  // already under this UID is overwritten using its current etag, otherwise one is created.
  if (!link) {
    if (server) {
      push(server->objectPath, server->etag, false);
    } else {
      push(CalDAVRequests::objectPath(collection, uid), std::nullopt, true);
    }
    return;
  }
  // An object that vanished from the server is created again at its recorded path; its absence
  // does not end the task.
  if (!server) return push(link->objectPath, std::nullopt, true);
  // The server is tested first, so it wins when both sides moved. With link digest A, server B is
  // pulled even if the head went from r1 to r2; server A with head r2 is pushed.
  if (server->digest != link->digest) {
    plan.pulls.push_back({note.id, link->revision, server->objectPath, false});
  } else if (head != link->revision || note.digest != link->digest) {
    push(server->objectPath, server->etag, false);
  }
}

void decideReview(const JournalTaskReconciliation::Note& note, const std::string& head,
                  const std::optional<JournalTaskLink>& link, const Remote* server, const std::string& uid,
                  const std::string& collection, Plan& plan) {
  // A link can exist for the task alone, so the review counts as linked only once its own path is
  // recorded.
  const bool linked = link && link->reviewPath;
  if (!note.hasReview) {
    if (linked) plan.drops.push_back({note.id, *link->reviewPath, link->reviewETag});
    return;
  }
  auto push = [&](std::string path, std::optional<std::string> etag, bool isCreation) {
    plan.pushes.push_back({note.id, head, uid, std::move(path), std::move(etag), isCreation, true});
  };
  if (!linked || !link->reviewDigest) {
    if (server) {
      push(server->objectPath, server->etag, false);
    } else {
      push(CalDAVRequests::objectPath(collection, uid), std::nullopt, true);
    }
    return;
  }
  if (!server) return push(*link->reviewPath, std::nullopt, true);
  if (server->digest != *link->reviewDigest) {
    plan.pulls.push_back({note.id, link->revision, server->objectPath, true});
  } else if (head != link->revision || (note.reviewDigest && note.reviewDigest != link->reviewDigest)) {
    push(server->objectPath, server->etag, false);
  }
}

// The note id behind a task or review UID, when the part before the suffix is a UUID.
std::optional<Uuid> projectedNote(const std::string& uid, bool& isReview) {
  for (const auto& [suffix, review] : {std::pair{JournalTaskProjection::taskSuffix, false},
                                       std::pair{JournalTaskProjection::reviewSuffix, true}}) {
    if (uid.ends_with(suffix)) {
      isReview = review;
      return Uuid::parse(std::string_view(uid).substr(0, uid.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

}  // namespace

Plan JournalTaskReconciliation::plan(const std::vector<Note>& notes, const std::map<std::string, Remote>& remote,
                                     const JournalTaskLinks& links, const std::string& collection) {
  Plan plan;
  std::set<std::string> seen;
  for (const Note& note : notes) {
    const std::string taskUID = JournalTaskProjection::uid(note.id);
    const std::string reviewUID = JournalTaskProjection::reviewUID(note.id);
    // Both UIDs are recorded before any early exit, so a note passed over for missing or branched
    // heads never has its objects taken for orphans below.
    seen.insert(taskUID);
    seen.insert(reviewUID);
    const std::optional<JournalTaskLink> link = links.link(note.id);
    if (note.heads.empty()) continue;
    if (note.heads.size() > 1) {
      plan.branched.push_back(note.id);
      continue;
    }
    const std::string& head = note.heads.front();
    // A note that stopped being a task loses its review object too, even if it still has a review
    // date.
    if (!note.isTask) {
      if (link) {
        plan.drops.push_back({note.id, link->objectPath, link->etag});
        if (link->reviewPath) plan.drops.push_back({note.id, *link->reviewPath, link->reviewETag});
      }
      continue;
    }
    decideTask(note, head, link, find(remote, taskUID), taskUID, collection, plan);
    decideReview(note, head, link, find(remote, reviewUID), reviewUID, collection, plan);
  }

  // std::map walks its keys in ascending byte order, which is the UIDs' text order.
  for (const auto& [uid, server] : remote) {
    if (seen.count(uid)) continue;
    bool isReview = false;
    const std::optional<Uuid> noteID = projectedNote(uid, isReview);
    if (!noteID) continue;
    // Only an object this vault wrote and still records may go: the same UID on the server can
    // belong to a copy of the note in another vault, or to a note not synchronised here yet.
    const std::optional<JournalTaskLink> link = links.link(*noteID);
    if (!link) continue;
    const std::optional<std::string>& recorded = isReview ? link->reviewPath : std::optional(link->objectPath);
    // An unrecorded review path is an empty optional, which equals no string, so that object
    // stays.
    if (recorded != server.objectPath) continue;
    plan.drops.push_back({*noteID, server.objectPath, server.etag});
  }
  return plan;
}

}  // namespace quorvane
