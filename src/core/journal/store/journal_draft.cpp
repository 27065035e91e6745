/*
 * Turns a journal draft into JSON bytes and back, with its dates written as plain numbers.
 * Encoding and decoding name the same keys, so a field added to one needs its counterpart in the
 * other. The knowledge block takes a detour on both sides: its own encoder and decoder work with
 * ISO 8601 text, and the helpers here swap that for numbers. Building a draft drops empty parts,
 * while decoding fills the fields directly and keeps what the bytes say.
 */
#include "core/journal/store/journal_draft.h"

#include "core/common/json.h"

namespace quorvane {
namespace {

constexpr double referenceDate2001 = 978'307'200;  // 2001-01-01T00:00:00Z in seconds since 1970
// Pairs by position with the cases of knowledgeDate: index 0 is dueAt in both. Reordering one
// alone would store a date under another date's key.
constexpr const char* knowledgeDateKeys[] = {"dueAt", "reviewedAt", "reviewAt"};

// Gives a pointer to a member, so one loop can read or set the three dates. An index above 1 gives
// reviewAt; the loops here stay within 0 to 2.
std::optional<Date> JournalKnowledge::*knowledgeDate(int index) {
  switch (index) {
    case 0: return &JournalKnowledge::dueAt;
    case 1: return &JournalKnowledge::reviewedAt;
    default: return &JournalKnowledge::reviewAt;
  }
}

// Keys sorted at every level: the writer's sorted style sorts nested objects too.
json::Object knowledgeObject(const JournalKnowledge& knowledge) {
  json::Object object = knowledge.encode();
  for (int i = 0; i < 3; ++i) {
    // Assigning to the same key replaces the text that encode() wrote with the number. An absent
    // date adds no key.
    if (const auto& date = knowledge.*knowledgeDate(i)) object[knowledgeDateKeys[i]] = secondsSince2001(*date);
  }
  return object;
}

// The knowledge block's reader takes ISO 8601 text; the draft's dates are numbers, read here and
// put back exactly, fractions included.
JournalKnowledge decodeKnowledge(const json::Reader& reader) {
  reader.requireObject();
  json::Value copy = reader.value();
  std::optional<Date> dates[3];
  for (int i = 0; i < 3; ++i) {
    if (auto member = reader.optionalMember(knowledgeDateKeys[i])) {
      dates[i] = dateFromSecondsSince2001(member->number());
      // A valid date text stands in for the number in the copy, only to satisfy the block's
      // decoder. Its value is not kept: the last loop overwrites all three dates.
      copy[knowledgeDateKeys[i]] = "2001-01-01T00:00:00Z";
    }
  }
  JournalKnowledge knowledge = JournalKnowledge::decode(json::Reader(copy, reader.codingPath()));
  for (int i = 0; i < 3; ++i) knowledge.*knowledgeDate(i) = dates[i];
  return knowledge;
}

}  // namespace

// 2001-01-02T00:00:00Z is 978,393,600 seconds since 1970 and becomes 86,400; a date before 2001
// becomes negative.
double secondsSince2001(Date date) { return date.secondsSince1970 - referenceDate2001; }
Date dateFromSecondsSince2001(double seconds) { return Date{seconds + referenceDate2001}; }

JournalDraft::JournalDraft(Uuid id, std::optional<std::string> sourceFilename, Date createdAt, std::string text,
                           Content content)
    : JournalContent(std::move(content)),
      kind(currentKind),
      id(id),
      sourceFilename(std::move(sourceFilename)),
      createdAt(createdAt),
      text(std::move(text)) {
  dropEmptyParts();
}

std::string JournalDraft::encode() const {
  json::Object o = json::Object::object();
  o["kind"] = kind;
  o["id"] = json::uuidValue(id);
  if (sourceFilename) o["sourceFilename"] = *sourceFilename;
  o["createdAt"] = secondsSince2001(createdAt);
  o["text"] = text;
  if (photo) o["photo"] = json::dataValue(*photo);
  // A list that is present but empty is written as [], which keeps it distinct from an absent one.
  if (extraPhotos) {
    o["extraPhotos"] = json::Object::array();
    for (const std::string& extra : *extraPhotos) o["extraPhotos"].push_back(json::dataValue(extra));
  }
  if (attachments) {
    o["attachments"] = json::Object::array();
    for (const JournalAttachment& attachment : *attachments) o["attachments"].push_back(attachment.encode());
  }
  if (knowledge) o["knowledge"] = knowledgeObject(*knowledge);
  if (place) o["place"] = place->encode();
  if (handwriting) o["handwriting"] = json::dataValue(*handwriting);
  if (audio) o["audio"] = audio->encode();
  if (document) o["document"] = document->encode();
  if (organization) o["organization"] = organization->encode();
  return json::write(o, json::Style::compactSortedEscaped);
}

JournalDraft JournalDraft::decode(std::string_view bytes) {
  const json::Value document = json::parse(bytes);
  const json::Reader r(document);
  r.requireObject();
  JournalDraft draft;
  // Taken as it stands, even when it differs from currentKind; JournalDraftStore refuses other
  // kinds in validate.
  draft.kind = r.member("kind").string();
  draft.id = r.member("id").uuid();
  draft.sourceFilename = r.optional("sourceFilename", json::asString);
  draft.createdAt = dateFromSecondsSince2001(r.member("createdAt").number());
  draft.text = r.member("text").string();
  draft.photo = r.optional("photo", [](const json::Reader& m) { return m.data(); });
  draft.extraPhotos = r.optional("extraPhotos", [](const json::Reader& m) {
    return m.array([](const json::Reader& e) { return e.data(); });
  });
  draft.attachments = r.optional("attachments", [](const json::Reader& m) { return m.array(JournalAttachment::decode); });
  draft.knowledge = r.optional("knowledge", decodeKnowledge);
  draft.place = r.optional("place", JournalPlace::decode);
  draft.handwriting = r.optional("handwriting", [](const json::Reader& m) { return m.data(); });
  draft.audio = r.optional("audio", JournalAudio::decode);
  draft.document = r.optional("document", JournalDocument::decode);
  draft.organization = r.optional("organization", JournalOrganization::decode);
  return draft;
}

}  // namespace quorvane
