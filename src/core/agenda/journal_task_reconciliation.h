// JournalTaskReconciliation: for one calendar collection, what must happen so that the journal's
// task notes and their to-dos on the server agree again: objects to write from the notes
// (pushes), server changes to read into the notes (pulls), server objects to delete (drops), and
// notes left alone because their history has branched. A pure decision; gathering its inputs
// and carrying it out belong to the caller.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/agenda/journal_task_links.h"
#include "core/common/uuid.h"

namespace quorvane {

struct JournalTaskReconciliation {
  JournalTaskReconciliation() = delete;

  // One journal note in its present state.
  struct Note {
    Uuid id;
    std::vector<std::string> heads;  // none: nothing to do; two or more: branched history
    bool isTask = false;
    bool hasReview = false;
    std::string digest;  // of the task object as the head would write it now
    std::optional<std::string> reviewDigest;

    friend bool operator==(const Note&, const Note&) = default;
  };

  // One object of the collection, found in the remote map under its UID.
  struct Remote {
    std::string objectPath;
    std::optional<std::string> etag;
    std::string digest;

    friend bool operator==(const Remote&, const Remote&) = default;
  };

  struct Push {
    Uuid noteID;
    std::string revision;  // the head to project from
    std::string uid;
    std::string objectPath;
    std::optional<std::string> etag;  // absent for a creation
    bool isCreation = false;
    bool isReview = false;

    friend bool operator==(const Push&, const Push&) = default;
  };

  struct Pull {
    Uuid noteID;
    std::string base;  // the revision of the link: the last state note and object shared
    std::string objectPath;
    bool isReview = false;

    friend bool operator==(const Pull&, const Pull&) = default;
  };

  struct Drop {
    Uuid noteID;
    std::string objectPath;
    std::optional<std::string> etag;

    friend bool operator==(const Drop&, const Drop&) = default;
  };

  struct Plan {
    std::vector<Push> pushes;
    std::vector<Pull> pulls;
    std::vector<Drop> drops;
    std::vector<Uuid> branched;

    friend bool operator==(const Plan&, const Plan&) = default;
  };

  // Pushes, pulls and branched follow the order of `notes`, a note's task object before its
  // review object; drops too, then the orphans in ascending UID order. A server object changed
  // since the link wins over a changed note: it is pulled, with the link's revision as base.
  // An orphan (a task or review UID of a note not in the list) is dropped only when the links
  // record that very object for its note: to-dos of another vault, or of notes not yet
  // synchronised here, are never deleted. `collection` only names new objects. Never fails.
  static Plan plan(const std::vector<Note>& notes, const std::map<std::string, Remote>& remote,
                   const JournalTaskLinks& links, const std::string& collection);
};

}  // namespace quorvane
