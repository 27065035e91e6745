// JournalContent: what an entry holds beside its text, the same in a saved revision and in a
// draft: its photos, attachments, place, handwriting, recording and structured blocks. Every
// part is optional; designated initialisers name only what is given:
// {.photo = …, .document = …}.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/journal/journal_attachment.h"
#include "core/journal/journal_audio.h"
#include "core/journal/journal_document.h"
#include "core/journal/journal_knowledge.h"
#include "core/journal/journal_organization.h"
#include "core/journal/journal_place.h"

namespace quorvane {

struct JournalContent {
  std::optional<std::string> photo = std::nullopt;
  std::optional<std::vector<std::string>> extraPhotos = std::nullopt;
  std::optional<std::vector<JournalAttachment>> attachments = std::nullopt;
  std::optional<JournalKnowledge> knowledge = std::nullopt;
  std::optional<JournalPlace> place = std::nullopt;
  std::optional<std::string> handwriting = std::nullopt;
  std::optional<JournalAudio> audio = std::nullopt;
  std::optional<JournalDocument> document = std::nullopt;
  std::optional<JournalOrganization> organization = std::nullopt;

  // Empty extra-photo and attachment lists and an empty knowledge block become absent: the one
  // form in which revisions and drafts keep them.
  void dropEmptyParts() {
    if (extraPhotos && extraPhotos->empty()) extraPhotos.reset();
    if (attachments && attachments->empty()) attachments.reset();
    if (knowledge && knowledge->isEmpty()) knowledge.reset();
  }

  friend bool operator==(const JournalContent&, const JournalContent&) = default;
};

}  // namespace quorvane
