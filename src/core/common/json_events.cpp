/*
 * Turns the parser's stream of events into filled slots, then reads those slots back through
 * checked accessors. parseInto runs the checks on the raw bytes and lets the parser drive a
 * Router, which keeps a stack with one frame per open container and asks the top frame where the
 * next value goes. A scalar is stored on arrival, while an opening object or array records its
 * type and pushes a frame that decides how its contents are routed. Type and presence errors arise
 * later, when the captured Scalars are read through member and Field.
 */
#include "core/common/json_events.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/base64.h"

namespace quorvane::json {
namespace {

using Type = Scalar::Type;

Scalar scalarOf(Type type) {
  Scalar s;
  s.type = type;
  return s;
}

// Puts all members back to absent, so a repeated key leaves nothing of its earlier object. A value
// that is not an object is kept as the type in self alone.
void resetFields(Fields& fields, Type type) {
  fields.self = scalarOf(type);
  fields.members.assign(fields.keys ? fields.keys->size() : 0, Scalar{});
}

// Moves the text out, so a string Scalar is spent afterwards except for its type. Null takes the
// default branch; containers do not come here, since begin builds them.
Value treeValue(Scalar& s) {
  switch (s.type) {
    case Type::boolean: return s.flag;
    case Type::integer: return s.integer;
    case Type::unsignedInteger: return s.unsignedInteger;
    case Type::floating: return s.floating;
    case Type::string: return std::move(s.text);
    default: return nullptr;
  }
}

// Receives nlohmann's events and routes each value to its slot.
class Router {
 public:
  explicit Router(SlotTable& root) : root_(root) {}

  Type rootType() const { return rootType_; }

  bool null() { return scalar(scalarOf(Type::null)); }
  bool boolean(bool value) {
    Scalar s = scalarOf(Type::boolean);
    s.flag = value;
    return scalar(std::move(s));
  }
  bool number_integer(int64_t value) {
    Scalar s = scalarOf(Type::integer);
    s.integer = value;
    return scalar(std::move(s));
  }
  bool number_unsigned(uint64_t value) {
    Scalar s = scalarOf(Type::unsignedInteger);
    s.unsignedInteger = value;
    return scalar(std::move(s));
  }
  bool number_float(double value, const std::string&) {
    Scalar s = scalarOf(Type::floating);
    s.floating = value;
    return scalar(std::move(s));
  }
  bool string(std::string& value) {
    Scalar s = scalarOf(Type::string);
    s.text = std::move(value);
    return scalar(std::move(s));
  }
  bool binary(Value::binary_t&) { return scalar(scalarOf(Type::null)); }  // the JSON parser never sends one

  bool start_object(std::size_t) { return begin(Type::object); }
  bool start_array(std::size_t) { return begin(Type::array); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(std::string& key) {
    // The key waits in its frame until the value event that follows, when slot or treeChild uses
    // it.
    frames_.back().key = std::move(key);
    return true;
  }

  // A template because the parser reports failures with more than one exception class. Throwing
  // ends the parse at once and keeps the concrete class, which parseInto catches by its base.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  enum class Kind { root, skip, fields, scalars, objects, keyedScalars, keyedObjects, tree };
  // The pointers used depend on kind. They stay valid while the frame is open because a list grows
  // only when its own frame is on top, that is, after the frame of its previous element was
  // popped.
  struct Frame {
    Kind kind;
    Fields* fields = nullptr;
    std::vector<Scalar>* scalars = nullptr;
    std::vector<Fields>* objects = nullptr;
    std::vector<std::pair<std::string, Scalar>>* keyedScalars = nullptr;
    std::vector<std::pair<std::string, Fields>>* keyedObjects = nullptr;
    const std::vector<std::string_view>* elementKeys = nullptr;
    Value* tree = nullptr;
    std::string key{};
    std::string_view prefix{};  // fields: the key of the object member whose members these are
  };

  // Whether `wanted` names member `key` of the object at `prefix` ("" for the record itself).
  static bool names(std::string_view wanted, std::string_view prefix, std::string_view key) {
    // Compares in place, without building the joined key. With prefix "meta" and key "size", the
    // wanted "meta.size" matches: 9 characters equal 4 + 1 + 4, and the dot stands at index 4.
    if (prefix.empty()) return wanted == key;
    return wanted.size() == prefix.size() + 1 + key.size() && wanted.substr(0, prefix.size()) == prefix &&
           wanted[prefix.size()] == '.' && wanted.substr(prefix.size() + 1) == key;
  }

  // Finds the target for the arriving value and, for the list kinds, appends its element, so it
  // must run exactly once per value. It also resets nested_, which begin therefore has to use
  // before the next call.
  Slot slot() {
    Frame& frame = frames_.back();
    nested_ = nullptr;
    switch (frame.kind) {
      case Kind::root: return root_.slotFor(frame.key);
      case Kind::fields: {
        // A record that receives an object with members needs its keys set: resetFields accepts a
        // null list, this lookup does not.
        const auto& keys = *frame.fields->keys;
        const auto it = std::find_if(keys.begin(), keys.end(),
                                     [&](std::string_view wanted) { return names(wanted, frame.prefix, frame.key); });
        if (it == keys.end()) return {};
        // Members of an object member, listed as "<its key>.<member>", go to the same record; a
        // later value of that key replaces what an earlier one left there.
        for (size_t index = 0; index < keys.size(); ++index) {
          const std::string_view wanted = keys[index];
          if (wanted.size() > it->size() && wanted.substr(0, it->size()) == *it && wanted[it->size()] == '.') {
            // Without this, {"meta":{"size":1},"meta":{}} would still show 1 for "meta.size" after
            // the second, empty object.
            frame.fields->members[index] = Scalar{};
            nested_ = frame.fields;
            nestedPrefix_ = *it;
          }
        }
        return Slot{.scalar = &frame.fields->members[static_cast<size_t>(it - keys.begin())]};
      }
      case Kind::scalars: return Slot{.scalar = &frame.scalars->emplace_back()};
      case Kind::objects: {
        // The element has no members yet; scalar or begin passes it to resetFields, which sizes
        // them. A stray scalar still takes a place, so [{}, 5] gives two elements and list indexes
        // match the document.
        Fields& element = frame.objects->emplace_back(frame.elementKeys);
        return Slot{.object = &element};
      }
      case Kind::keyedScalars: return Slot{.scalar = &frame.keyedScalars->emplace_back(std::move(frame.key), Scalar{}).second};
      case Kind::keyedObjects: {
        auto& member = frame.keyedObjects->emplace_back(std::move(frame.key), Fields(frame.elementKeys));
        return Slot{.object = &member.second};
      }
      case Kind::skip:
      case Kind::tree: return {};
    }
    return {};
  }

  // A later value of a member replaces what an earlier one left in its containers.
  static void clearContainers(const Slot& target) {
    if (target.scalars) target.scalars->clear();
    if (target.objects) target.objects->clear();
    if (target.keyedScalars) target.keyedScalars->clear();
    if (target.keyedObjects) target.keyedObjects->clear();
  }

  // Where a value goes inside a tree being kept whole: its member (the last of equal keys wins)
  // or its next element.
  Value& treeChild(Value v) {
    Frame& frame = frames_.back();
    if (frame.tree->is_object()) return (*frame.tree)[frame.key] = std::move(v);
    frame.tree->push_back(std::move(v));
    return frame.tree->back();
  }

  bool scalar(Scalar s) {
    // A scalar as the whole document has no frame and no slot, so its type is all that is kept.
    if (frames_.empty()) {
      rootType_ = s.type;
      return true;
    }
    if (frames_.back().kind == Kind::tree) {
      treeChild(treeValue(s));
      return true;
    }
    const Slot target = slot();
    // The tree is tested before the plain scalar because a tree slot carries both: the value goes
    // to the tree and the scalar gets just the type.
    if (target.tree) {
      target.scalar->type = s.type;
      *target.tree = treeValue(s);
    } else if (target.object) {
      resetFields(*target.object, s.type);
    } else if (target.scalar) {
      // For "a":[1,2] followed by "a":null this leaves an empty list beside the null type.
      clearContainers(target);
      *target.scalar = std::move(s);
    }
    return true;
  }

  bool begin(Type type) {
    if (frames_.empty()) {
      rootType_ = type;
      // An array as root gets a skip frame, so slotFor is never asked about its contents.
      frames_.push_back(Frame{.kind = type == Type::object ? Kind::root : Kind::skip});
      return true;
    }
    if (frames_.back().kind == Kind::tree) {
      Value& child = treeChild(type == Type::object ? Value::object() : Value::array());
      // The pointer to the child holds until the child closes, because its parent takes no further
      // element before then.
      frames_.push_back(Frame{.kind = Kind::tree, .tree = &child});
      return true;
    }
    const Slot target = slot();
    if (target.tree) {
      target.scalar->type = type;
      *target.tree = type == Type::object ? Value::object() : Value::array();
      frames_.push_back(Frame{.kind = Kind::tree, .tree = target.tree});
    } else if (target.object) {
      resetFields(*target.object, type);
      frames_.push_back(type == Type::object ? Frame{.kind = Kind::fields, .fields = target.object} : Frame{.kind = Kind::skip});
    } else if (target.scalar) {
      *target.scalar = scalarOf(type);
      clearContainers(target);
      if (type == Type::array && target.scalars) {
        frames_.push_back(Frame{.kind = Kind::scalars, .scalars = target.scalars});
      } else if (type == Type::array && target.objects) {
        frames_.push_back(Frame{.kind = Kind::objects, .objects = target.objects, .elementKeys = target.elementKeys});
      } else if (type == Type::object && target.keyedScalars) {
        frames_.push_back(Frame{.kind = Kind::keyedScalars, .keyedScalars = target.keyedScalars});
      } else if (type == Type::object && target.keyedObjects) {
        frames_.push_back(
            Frame{.kind = Kind::keyedObjects, .keyedObjects = target.keyedObjects, .elementKeys = target.elementKeys});
      } else if (type == Type::object && nested_) {
        // The nested object shares its parent's Fields and differs by the prefix alone. A key such
        // as "size" is then looked up as "meta.size" in the same list.
        frames_.push_back(Frame{.kind = Kind::fields, .fields = nested_, .prefix = nestedPrefix_});
      } else {
        frames_.push_back(Frame{.kind = Kind::skip});
      }
    } else {
      // Containers inside a skipped one also arrive here, as slot gives an empty Slot for a skip
      // frame.
      frames_.push_back(Frame{.kind = Kind::skip});
    }
    return true;
  }

  // Each container pushed one frame in begin, skipped ones included, so a single pop returns to
  // the parent.
  bool end() {
    frames_.pop_back();
    return true;
  }

  SlotTable& root_;
  Type rootType_ = Type::absent;
  std::vector<Frame> frames_;
  // The record whose "<key>.<member>" fields the value of the last slot's key holds, if any.
  Fields* nested_ = nullptr;
  std::string_view nestedPrefix_;
};

}  // namespace

// The key must be in keys, as a miss would index past the end. Members are also empty until the
// record's value has been met, so check self before reading them.
Scalar& Fields::operator[](std::string_view key) {
  const auto it = std::find(keys->begin(), keys->end(), key);
  return members[static_cast<size_t>(it - keys->begin())];
}

const char* typeName(Scalar::Type type) {
  switch (type) {
    case Type::absent:
    case Type::null: return "null";
    case Type::boolean: return "boolean";
    case Type::integer:
    case Type::unsignedInteger:
    case Type::floating: return "number";
    case Type::string: return "string";
    case Type::object: return "object";
    case Type::array: return "array";
  }
  return "null";
}

// Null is reported as a missing value, and other wrong types as a mismatch.
void Field::mismatch(const char* expected) const {
  if (value_->type == Type::null) {
    throw DecodingError(DecodingError::Kind::valueNotFound, path_, std::string("expected ") + expected + ", found null");
  }
  throw DecodingError(DecodingError::Kind::typeMismatch, path_,
                      std::string("expected ") + expected + ", found " + typeName(value_->type));
}

void Field::corrupted(std::string message) const {
  throw DecodingError(DecodingError::Kind::dataCorrupted, path_, std::move(message));
}

std::string Field::string() const {
  // A second read of the same Scalar passes the type check but no longer finds the text.
  if (value_->type != Type::string) mismatch("a string");
  return std::move(value_->text);
}

bool Field::boolean() const {
  if (value_->type != Type::boolean) mismatch("a boolean");
  return value_->flag;
}

double Field::number() const {
  switch (value_->type) {
    // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.
    case Type::integer: return static_cast<double>(value_->integer);
    case Type::unsignedInteger: return static_cast<double>(value_->unsignedInteger);
    case Type::floating: return value_->floating;
    default: mismatch("a number");
  }
}

int64_t Field::int64() const {
  switch (value_->type) {
    case Type::integer: return value_->integer;
    case Type::unsignedInteger: {
      // The parser sends non-negative integers as unsigned, so a plain 5 takes this branch and
      // negative ones the branch above.
      const uint64_t n = value_->unsignedInteger;
      if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
      corrupted("the number " + std::to_string(n) + " does not fit in a 64-bit integer");
    }
    case Type::floating: {
      const double d = value_->floating;
      // Accepts 1e3 as 1000 and refuses 1.5. The upper bound is exclusive because 2^63 is itself a
      // double but exceeds the largest int64_t, and casting it would be undefined.
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
      corrupted("the number " + Value(d).dump() + " does not fit in a 64-bit integer");
    }
    default: mismatch("an integer");
  }
}

Date Field::date() const {
  // Kept in a local because string empties the Scalar and the error message still needs the text.
  const std::string text = string();
  auto date = parseISO8601(text);
  if (!date) corrupted("expected date string to be ISO8601-formatted: " + text);
  return *date;
}

Uuid Field::uuid() const {
  const std::string text = string();
  auto uuid = Uuid::parse(text);
  if (!uuid) corrupted("attempted to decode UUID from invalid UUID string: " + text);
  return *uuid;
}

std::string Field::data() const {
  auto bytes = base64Decode(string());
  if (!bytes) corrupted("encountered Data is not valid Base64");
  return *bytes;
}

std::string memberPath(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

// Element 2 of "items" gets the path "items[2]".
std::string elementPath(const std::string& arrayPath, size_t index) {
  return arrayPath + "[" + std::to_string(index) + "]";
}

void requireObject(const Scalar& value, const std::string& codingPath) {
  // Field needs a mutable Scalar, so a stand-alone one is made; the type is all that mismatch
  // reads.
  Scalar copy = scalarOf(value.type);
  if (value.type != Type::object) Field(copy, codingPath).mismatch("an object");
}

void requireArray(const Scalar& value, const std::string& codingPath) {
  Scalar copy = scalarOf(value.type);
  if (value.type != Type::array) Field(copy, codingPath).mismatch("an array");
}

// With parent "memo" and key "title", an absent member is reported at "memo" and a null one at
// "memo.title".
Field member(Scalar& value, const std::string& parentPath, std::string_view key) {
  if (value.type == Type::absent) {
    throw DecodingError(DecodingError::Kind::keyNotFound, parentPath, "no value for the key \"" + std::string(key) + "\"");
  }
  const std::string path = memberPath(parentPath, key);
  if (value.type == Type::null) throw DecodingError(DecodingError::Kind::valueNotFound, path, "found null");
  return Field(value, path);
}

// Slots are filled as the parse runs, so after a syntax error they may hold values met before it
// and should be discarded.
Scalar::Type parseInto(std::string_view bytes, SlotTable& root, int maxDepth) {
  checkBeforeParsing(bytes, maxDepth);
  Router router(root);
  try {
    // The result can be ignored: the handlers return true, and a failure leaves by exception
    // through parse_error.
    Value::sax_parse(bytes.begin(), bytes.end(), &router);
  } catch (const Value::exception& e) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "", std::string("the given data was not valid JSON: ") + e.what());
  }
  return router.rootType();
}

}  // namespace quorvane::json
