// The one JSON layer: a strict reader over nlohmann-json and one writer with the styles the
// system's files and replies use.
//
// Reading gives a `json::Value` tree and a `json::Reader` that walks it with a coding path,
// so that every decoding failure names where it happened. Writing takes a `json::Object`
// tree (member order kept) and renders it in one `json::Style`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/date.h"
#include "core/common/error.h"
#include "core/common/uuid.h"

namespace quorvane::json {

using Value = nlohmann::json;           // what the reader gives
using Object = nlohmann::ordered_json;  // what the writer takes: members keep their order

// Deep enough for every document of the system, shallow enough that a hostile peer cannot
// exhaust the stack of whatever walks the tree.
constexpr int kDefaultMaxDepth = 128;

struct Style {
  bool pretty = false;
  bool sortedKeys = false;
  bool escapeSlashes = false;

  // Vault files: two-space indent, "key" : value, sorted keys, "/" as is.
  static const Style prettySorted;
  // Replies and compact unsorted files: no white space, members in their order, "/" as "\/".
  static const Style compactEscaped;
  static const Style compactSorted;
  static const Style compactSortedEscaped;
};

class EncodingError : public Error {
 public:
  using Error::Error;
};

class DecodingError : public Error {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  DecodingError(Kind kind, std::string codingPath, std::string message);

  Kind kind() const { return kind_; }
  const std::string& codingPath() const { return codingPath_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string codingPath_;
  std::string message_;
};

// Renders a tree. EncodingError for a non-finite number or a string that is not UTF-8.
std::string write(const Object& value, const Style& style);
// Appends one string value to `out` as `write` renders it, for writers of large documents that
// lay out their own records. EncodingError for a string that is not UTF-8.
void appendString(std::string& out, std::string_view text, const Style& style);

// Writes one compact document piece by piece, for documents too large to build as a tree
// first (a tree's member lookup is linear, so building one of n members costs n²). Members come
// out in the order given: with a sorted style each key must follow the one before it at its level
// in byte order, so callers hand them over from an already sorted map. The bytes are those
// `write` gives for the same tree. EncodingError for a pretty style, for keys out of order, and
// for the values `write` refuses.
class StreamWriter {
 public:
  StreamWriter(const Style& style, std::string& out);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view key);
  void string(std::string_view text);
  void value(const Object& value);  // a whole small tree, written as `write` would

 private:
  struct Level {
    bool isObject;
    bool first = true;
    std::string lastKey;
  };
  void beforeValue();

  const Style& style_;
  std::string& out_;
  std::vector<Level> levels_;
};

// Parses one JSON document. DecodingError (dataCorrupted) for anything that is not exactly one
// JSON value in UTF-8, and for nesting deeper than maxDepth.
Value parse(std::string_view bytes, int maxDepth = kDefaultMaxDepth);

// The checks parse makes before the parser sees the bytes: the depth limit and NUL bytes.
void checkBeforeParsing(std::string_view bytes, int maxDepth);

// Writer helpers for the system's own value types.
Object dateValue(Date date);  // ISO 8601; EncodingError outside the years 0001 to 9999
Object dataValue(std::string_view bytes);  // Base64
inline Object uuidValue(const Uuid& uuid) { return uuid.upperString(); }

// A view of one value of a parsed tree at its coding path. Every accessor checks the JSON type
// and throws DecodingError naming the path.
class Reader {
 public:
  explicit Reader(const Value& value, std::string codingPath = "") : value_(&value), path_(std::move(codingPath)) {}

  const Value& value() const { return *value_; }
  const std::string& codingPath() const { return path_; }
  bool isNull() const { return value_->is_null(); }

  std::string string() const;
  bool boolean() const;
  double number() const;
  int64_t int64() const;  // a number that is a whole value within the signed 64-bit range
  Date date() const;      // ISO 8601 text
  Uuid uuid() const;      // canonical UUID text, either letter case
  std::string data() const;  // Base64 text

  // Object members. `member` requires the key (keyNotFound) and a non-null value
  // (valueNotFound); `optionalMember` gives nothing for an absent or null member.
  void requireObject() const;
  Reader member(std::string_view key) const;
  std::optional<Reader> optionalMember(std::string_view key) const;

  // Array elements, each with its index in the coding path.
  std::vector<Reader> elements() const;

  template <class Decode>
  auto array(Decode decode) const {
    std::vector<decltype(decode(std::declval<Reader>()))> out;
    for (const Reader& element : elements()) out.push_back(decode(element));
    return out;
  }

  template <class Decode>
  auto optional(std::string_view key, Decode decode) const -> std::optional<decltype(decode(std::declval<Reader>()))> {
    if (auto m = optionalMember(key)) return decode(*m);
    return std::nullopt;
  }

  [[noreturn]] void fail(DecodingError::Kind kind, std::string message) const;
  [[noreturn]] void corrupted(std::string message) const { fail(DecodingError::Kind::dataCorrupted, std::move(message)); }

 private:
  [[noreturn]] void mismatch(const char* expected) const;

  const Value* value_;
  std::string path_;
};

// Convenience decoders for `Reader::array` and `Reader::optional`.
inline std::string asString(const Reader& r) { return r.string(); }

}  // namespace quorvane::json
