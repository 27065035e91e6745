// The wire format between the front end and this process: one Request read from standard
// input, one Reply written to standard output, and the rows and attachments inside a reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/network_records.h"
#include "core/common/date.h"
#include "core/common/json.h"
#include "core/common/uuid.h"
#include "core/journal/journal_transcript_segment.h"

namespace quorvane {

struct Request {
  std::string action;
  std::optional<std::string> id, text, title;
  std::optional<std::vector<std::string>> tags, collections;
  std::optional<std::string> path, photo;
  std::optional<Uuid> attachmentID;
  std::optional<int64_t> durationMs;
  std::optional<std::string> kind;
  std::optional<bool> trashed;
  std::optional<std::vector<std::string>> parents;
  std::optional<std::vector<JournalTranscriptSegment>> segments;
  std::optional<std::string> audioHash;
  std::optional<NetworkRequest> network;

  // Reads one JSON document. Only `action` is required; absent and null members are absent,
  // unknown members ignored, a wrong type fails the whole request with json::DecodingError.
  static Request decode(std::string_view bytes);
};

struct Item {
  std::string id;
  std::optional<Uuid> entryID;
  std::string group;
  std::string title;
  std::vector<std::string> tags;
  std::vector<std::string> collections;
  Date date;
  bool deleted = false;
  std::optional<std::string> audio;
  bool conflict = false;
  std::string search;
  bool photo = false;
  std::string preview;

  json::Object encode() const;
  // The same members in the same order, straight to a stream.
  void write(json::StreamWriter& writer) const;
};

struct Attachment {
  Uuid id;
  std::string filename;

  json::Object encode() const;
};

struct Reply {
  std::optional<std::vector<Item>> items;
  std::optional<Item> item;
  std::optional<std::string> text, preview;
  std::optional<std::vector<std::string>> photos;  // bytes of each photo, main photo first
  std::optional<std::vector<Attachment>> media;
  std::optional<bool> audio;
  std::optional<std::string> audioHash;
  std::optional<std::vector<JournalTranscriptSegment>> transcript;
  std::optional<std::string> path, message;
  std::optional<NetworkReply> network;

  // Every member but the items when `withItems` is false.
  json::Object encodeObject(bool withItems = true) const;
  // Compact, "/" escaped, nothing after the closing brace. json::EncodingError when a value
  // cannot be written (a non-finite number, a date outside the years 0001 to 9999).
  std::string encode() const;
};

}  // namespace quorvane
