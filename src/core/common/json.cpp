/*
 * Turns values into JSON text and reads parsed JSON back with errors that say where in the
 * document they arose. A whole value goes through write, which recurses over it; StreamWriter
 * instead takes a document piece by piece, keeps a stack of open containers for the commas, and
 * hands strings and finished subtrees to the same Writer, so both give the same escaping. Parsing
 * checks nesting and NUL bytes before the library sees the text. A Reader then walks the result,
 * extending its path at each member or element, and any mismatch it meets is thrown with that
 * path.
 */
#include "core/common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/common/base64.h"
#include "core/common/utf8.h"

namespace quorvane::json {

// The three flags are, in order, pretty, sortedKeys and escapeSlashes.
const Style Style::prettySorted{true, true, false};
const Style Style::compactEscaped{false, false, true};
const Style Style::compactSorted{false, true, false};
const Style Style::compactSortedEscaped{false, true, true};

namespace {

const char* kindName(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::typeMismatch: return "typeMismatch";
    case DecodingError::Kind::valueNotFound: return "valueNotFound";
    case DecodingError::Kind::keyNotFound: return "keyNotFound";
    case DecodingError::Kind::dataCorrupted: return "dataCorrupted";
  }
  // Reached only for a kind outside the enumerators.
  return "dataCorrupted";
}

// Appends to the caller's string and never clears it. When a value is refused halfway, what was
// written before it stays in that string.
class Writer {
 public:
  Writer(const Style& style, std::string& out) : style_(style), out_(out) {}

  // The depth counts the containers around the value and matters only for the indentation of the
  // pretty style.
  void value(const Object& v, int depth) {
    switch (v.type()) {
      case Object::value_t::null: out_ += "null"; break;
      case Object::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
      case Object::value_t::number_integer: integer(v.get<int64_t>()); break;
      case Object::value_t::number_unsigned: integer(v.get<uint64_t>()); break;
      case Object::value_t::number_float: floating(v.get<double>()); break;
      case Object::value_t::string: string(v.get_ref<const std::string&>()); break;
      case Object::value_t::array: array(v, depth); break;
      case Object::value_t::object: object(v, depth); break;
      case Object::value_t::binary:
      case Object::value_t::discarded: throw EncodingError("EncodingError.invalidValue(binary)");
    }
  }

  template <class Int>
  void integer(Int n) {
    // The longest 64-bit numbers take 20 characters, such as -9223372036854775808, so the
    // conversion cannot run out of room and ec needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    out_.append(buffer, end);
  }

  void floating(double d) {
    // JSON has no notation for infinity or NaN, so these are refused before anything of the number
    // is written.
    if (!std::isfinite(d)) throw EncodingError("EncodingError.invalidValue(non-finite number)");
    // The longest shortest-form double takes 24 characters, such as -2.2250738585072014e-308.
    char buffer[32];
    // Shortest text that reads back to the same double; integral values come out without a
    // fraction ("3", not "3.0").
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    out_.append(buffer, end);
  }

  void string(std::string_view s) {
    // The whole text is checked before the opening quote goes out, so a refused string leaves no
    // half-written literal.
    if (!isValidUTF8(s)) throw EncodingError("EncodingError.invalidValue(string that is not UTF-8)");
    static constexpr char hex[] = "0123456789abcdef";
    out_.push_back('"');
    // Characters written as they are go out in runs: a listing's texts are mostly such runs, and
    // copying them byte by byte was most of the writing.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Bytes from 0x80 up pass here too, so non-ASCII text is written as plain UTF-8. For a,
      // newline, b the loop stops at index 1, appends the run "a", moves run to 2 and writes the
      // escape; the append after the loop adds "b".
      if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !style_.escapeSlashes)) continue;
      out_.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '/': out_ += "\\/"; break;
        default:
          out_ += "\\u00";
          out_.push_back(hex[c >> 4]);
          out_.push_back(hex[c & 15]);
      }
    }
    out_.append(s.data() + run, s.size() - run);
    out_.push_back('"');
  }

 private:
  void newline(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  // In the pretty style an empty container spans a blank line: the bracket, two line breaks, the
  // indentation of its own depth, then the closing bracket.
  void emptyContainer(char open, char close, int depth) {
    out_.push_back(open);
    if (style_.pretty) {
      out_ += "\n";
      newline(depth);
    }
    out_.push_back(close);
  }

  void array(const Object& v, int depth) {
    if (v.empty()) return emptyContainer('[', ']', depth);
    out_.push_back('[');
    bool first = true;
    for (const auto& element : v) {
      if (!first) out_.push_back(',');
      first = false;
      if (style_.pretty) newline(depth + 1);
      value(element, depth + 1);
    }
    if (style_.pretty) newline(depth);
    out_.push_back(']');
  }

  void object(const Object& v, int depth) {
    if (v.empty()) return emptyContainer('{', '}', depth);
    // Sorting moves pointers rather than members, so neither keys nor subtrees are copied and the
    // value itself keeps its order. Without sortedKeys the members go out in the object's
    // iteration order.
    std::vector<std::pair<const std::string*, const Object*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    if (style_.sortedKeys) {
      // std::string compares as unsigned bytes, which is UTF-8 byte order.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out_.push_back(',');
      first = false;
      if (style_.pretty) newline(depth + 1);
      string(*key);
      out_ += style_.pretty ? " : " : ":";
      value(*member, depth + 1);
    }
    if (style_.pretty) newline(depth);
    out_.push_back('}');
  }

  const Style& style_;
  std::string& out_;
};

}  // namespace

StreamWriter::StreamWriter(const Style& style, std::string& out) : style_(style), out_(out) {
  // The levels record what commas need, not line breaks or indentation, so a pretty style is
  // refused at once.
  if (style.pretty) throw EncodingError("EncodingError.invalidValue(pretty style written piece by piece)");
}

// Must run before a new level is pushed, because it looks at the container the value goes into.
// Inside an object it does nothing, since key has already written the comma.
void StreamWriter::beforeValue() {
  if (levels_.empty() || levels_.back().isObject) return;  // the root, or a member after its key
  if (!levels_.back().first) out_.push_back(',');
  levels_.back().first = false;
}

void StreamWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  levels_.push_back(Level{true, true, {}});
}

// Needs a matching beginObject: the level popped here is the one that call pushed, and the
// enclosing container carries on with its own comma state.
void StreamWriter::endObject() {
  out_.push_back('}');
  levels_.pop_back();
}

void StreamWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  levels_.push_back(Level{false, true, {}});
}

void StreamWriter::endArray() {
  out_.push_back(']');
  levels_.pop_back();
}

// Call it only while an object is the innermost open container, and follow it with exactly one
// value. With sortedKeys the caller must supply keys in strictly ascending byte order, since what
// is already written cannot be reordered: after "b", both "a" and a second "b" are refused.
void StreamWriter::key(std::string_view key) {
  Level& level = levels_.back();
  if (!level.first) {
    if (style_.sortedKeys && !(std::string_view(level.lastKey) < key)) {
      throw EncodingError("EncodingError.invalidValue(keys out of order)");
    }
    out_.push_back(',');
  }
  level.first = false;
  // Kept as a copy, because the caller's view need not outlive this call.
  if (style_.sortedKeys) level.lastKey.assign(key);
  Writer(style_, out_).string(key);
  out_.push_back(':');
}

void StreamWriter::string(std::string_view text) {
  beforeValue();
  Writer(style_, out_).string(text);
}

// Writes a complete subtree. Objects inside it are sorted by Writer itself, so the ascending-key
// rule binds only keys passed to key.
void StreamWriter::value(const Object& value) {
  beforeValue();
  Writer(style_, out_).value(value, static_cast<int>(levels_.size()));
}

// The base class is built first, so the text is composed from codingPath and message before they
// are moved into the members.
DecodingError::DecodingError(Kind kind, std::string codingPath, std::string message)
    : Error(std::string(kindName(kind)) + "(codingPath: \"" + codingPath + "\", " + message + ")"),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      message_(std::move(message)) {}

void appendString(std::string& out, std::string_view text, const Style& style) { Writer(style, out).string(text); }

std::string write(const Object& value, const Style& style) {
  std::string out;
  Writer(style, out).value(value, 0);
  return out;
}

// The deepest nesting of arrays and objects in the text, strings skipped. Checked before
// parsing rather than through the parser's callback, whose bookkeeping walks every member of an
// object each time one of its children ends: quadratic on an object of many objects, such as a
// state file listing every note of a vault.
static int nestingDepth(std::string_view bytes) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// A depth equal to the limit passes: with maxDepth 2, [[1]] is accepted and [[[1]]] refused. A
// bare scalar has depth 0.
void checkBeforeParsing(std::string_view bytes, int maxDepth) {
  if (nestingDepth(bytes) > maxDepth) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "",
                        "the JSON nests deeper than " + std::to_string(maxDepth) + " levels");
  }
  // The parser takes a NUL byte for the end of its input and would accept whatever follows it;
  // JSON has no place for a raw NUL, inside strings or out.
  if (bytes.find('\0') != std::string_view::npos) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "", "the given data was not valid JSON: a NUL byte");
  }
}

// The library's own exceptions are rethrown as dataCorrupted with an empty path, because no member
// has been reached yet.
Value parse(std::string_view bytes, int maxDepth) {
  checkBeforeParsing(bytes, maxDepth);
  try {
    return Value::parse(bytes.begin(), bytes.end());
  } catch (const Value::exception& e) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "",
                        std::string("the given data was not valid JSON: ") + e.what());
  }
}

Object dateValue(Date date) {
  auto text = iso8601(date);
  if (!text) throw EncodingError("EncodingError.invalidValue(date outside the years 0001 to 9999)");
  return *text;
}

// Bytes travel as Base64 text, which Reader::data decodes; Writer refuses the library's binary
// type.
Object dataValue(std::string_view bytes) { return base64Encode(bytes); }

// Reader

void Reader::fail(DecodingError::Kind kind, std::string message) const {
  throw DecodingError(kind, path_, std::move(message));
}

// Null is reported as a missing value rather than a wrong type. The typed getters rely on this
// never returning: int64 ends with it and has no return after it.
void Reader::mismatch(const char* expected) const {
  if (value_->is_null()) fail(DecodingError::Kind::valueNotFound, std::string("expected ") + expected + ", found null");
  fail(DecodingError::Kind::typeMismatch,
       std::string("expected ") + expected + ", found " + value_->type_name());
}

std::string Reader::string() const {
  if (!value_->is_string()) mismatch("a string");
  return value_->get<std::string>();
}

bool Reader::boolean() const {
  if (!value_->is_boolean()) mismatch("a boolean");
  return value_->get<bool>();
}

// Integers are accepted as well, and those beyond 2^53 may be rounded: 9007199254740993 reads as
// 9007199254740992.
double Reader::number() const {
  if (!value_->is_number()) mismatch("a number");
  return value_->get<double>();
}

int64_t Reader::int64() const {
  // The library counts unsigned numbers as integers too, hence the second test; unsigned ones need
  // the range check below before the cast.
  if (value_->is_number_integer() && !value_->is_number_unsigned()) return value_->get<int64_t>();
  if (value_->is_number_unsigned()) {
    const auto n = value_->get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
    corrupted("the number " + std::to_string(n) + " does not fit in a 64-bit integer");
  }
  if (value_->is_number_float()) {
    const double d = value_->get<double>();
    // A float passes when it is whole and in range: 3.0 gives 3, 1.5 is refused. The upper bound
    // is exclusive because 2^63 is a double but does not fit, while -2^63 does.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
    corrupted("the number " + value_->dump() + " does not fit in a 64-bit integer");
  }
  mismatch("an integer");
}

// A value that is not a string fails in string() as a mismatch; a string that does not parse is
// dataCorrupted.
Date Reader::date() const {
  const std::string text = string();
  auto date = parseISO8601(text);
  if (!date) corrupted("expected date string to be ISO8601-formatted: " + text);
  return *date;
}

Uuid Reader::uuid() const {
  const std::string text = string();
  auto uuid = Uuid::parse(text);
  if (!uuid) corrupted("attempted to decode UUID from invalid UUID string: " + text);
  return *uuid;
}

std::string Reader::data() const {
  auto bytes = base64Decode(string());
  if (!bytes) corrupted("encountered Data is not valid Base64");
  return *bytes;
}

void Reader::requireObject() const {
  if (!value_->is_object()) mismatch("an object");
}

// A missing key is reported at the path of the enclosing object, a null at the path of the member
// itself: for "title" under notes[2], that is notes[2] against notes[2].title.
Reader Reader::member(std::string_view key) const {
  requireObject();
  const auto it = value_->find(key);
  const std::string path = path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  if (it == value_->end()) {
    throw DecodingError(DecodingError::Kind::keyNotFound, path_, "no value for the key \"" + std::string(key) + "\"");
  }
  if (it->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, path, "found null");
  return Reader(*it, path);
}

// An absent key and a null both give nothing. A member of the wrong type is still returned and
// fails only when it is read.
std::optional<Reader> Reader::optionalMember(std::string_view key) const {
  requireObject();
  const auto it = value_->find(key);
  if (it == value_->end() || it->is_null()) return std::nullopt;
  return Reader(*it, path_.empty() ? std::string(key) : path_ + "." + std::string(key));
}

// Null elements are kept, so positions match the source array; reading one fails with its own
// path, such as tags[1].
std::vector<Reader> Reader::elements() const {
  if (!value_->is_array()) mismatch("an array");
  std::vector<Reader> out;
  out.reserve(value_->size());
  size_t index = 0;
  for (const auto& element : *value_) {
    out.emplace_back(element, path_ + "[" + std::to_string(index++) + "]");
  }
  return out;
}

}  // namespace quorvane::json
