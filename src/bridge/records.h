// The wire format between the front end and this process: one Request read from standard
// input, one Reply written to standard output, and the rows and attachments inside a reply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// The members of one listing row as the reply lays them out, from whatever holds them: an Item,
// or a row still in the read cache's bytes. `tags` and `collections` write their arrays'
// elements, so that cached rows need not be decoded into vectors first.
struct ItemRow {
  std::string_view id;
  const std::optional<Uuid>& entryID;
  std::string_view group, title;
  std::function<void(json::StreamWriter&)> tags, collections;
  Date date;
  bool deleted;
  const std::optional<std::string>& audio;
  bool conflict;
  std::string_view search;
  bool photo;
  std::string_view preview;

  void write(json::StreamWriter& writer) const;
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
  // A listing too large to be held as Items: written in their place, row by row, calling
  // `afterEach` after every row. Its rows are checked before the reply is handed over, so that
  // writing them cannot fail.
  std::function<void(json::StreamWriter& writer, const std::function<void()>& afterEach)> rows;

  // Every member but the items when `withItems` is false.
  json::Object encodeObject(bool withItems = true) const;
  // Compact, "/" escaped, nothing after the closing brace. json::EncodingError when a value
  // cannot be written (a non-finite number, a date outside the years 0001 to 9999).
  std::string encode() const;
  // The same bytes, handed to `sink` in pieces of about `pieceBytes` as they are written, so that a
  // long listing is never whole in memory. A failure of `sink` passes through; an encoding failure
  // after the first piece can only come from `items`, which are not checked beforehand.
  void write(const std::function<void(std::string_view)>& sink, size_t pieceBytes = 65536) const;
};

}  // namespace quorvane
