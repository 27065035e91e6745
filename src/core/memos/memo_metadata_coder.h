// The bytes of a memo metadata file, schema 1. Every reader and writer of these files (the memo
// store, the export, synchronisation) goes through here, so that a file written on one device
// reads identically on another and fingerprints agree byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/memos/memo_metadata.h"

namespace quorvane {

struct MemoMetadataCoder {
  // The writer settings: pretty-printed, keys sorted by UTF-8 bytes, "/" unescaped, ISO 8601
  // dates with the fraction of a second dropped.
  static const json::Style& makeEncoder() { return json::Style::prettySorted; }

  // The file's bytes; absent fields leave their key out, never null. json::EncodingError when
  // the writer refuses a value (a date outside the years 0001 to 9999, text that is not UTF-8).
  static std::string encode(const MemoMetadata& metadata);

  // Strict reading: one JSON object, required keys present and non-null with their types,
  // integers within 64 bits, ISO 8601 dates, a valid identifier. Unknown keys are dropped;
  // `capsule` of any non-null type is present. `audio.file` must be one plain path component,
  // because it is joined to folders to move and delete files. json::DecodingError otherwise.
  // Decoded from the parser's events, with no tree in between; the same value or error as
  // decodeTree(json::Reader(json::parse(bytes))).
  static MemoMetadata decode(std::string_view bytes);

  // The same rules for the parts that other records share.
  static json::Object encodeTree(const MemoMetadata& metadata);
  static MemoMetadata decodeTree(const json::Reader& reader);
  static json::Object encodeMarkers(const std::vector<Marker>& markers);
  static std::vector<Marker> decodeMarkers(const json::Reader& reader);
  static json::Object encodeLocation(const MemoLocation& location);
  static MemoLocation decodeLocation(const json::Reader& reader);

  // MemoFields follow the same rules with their five keys.
  static std::string encode(const MemoFields& fields);
  static MemoFields decodeFields(std::string_view bytes);
};

}  // namespace quorvane
