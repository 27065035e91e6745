// Decoding JSON from the parser's events into the fields a record wants, with no value tree in
// between: for files read by the thousand (every memo and revision of a listing), building the
// tree costs more than the decode itself.
//
// A decoder declares where each member it knows goes (a `Slot`); everything else is skipped as
// it streams by. A later duplicate key replaces the earlier value, as in the tree. Nothing is
// checked while parsing: the decoder then reads its captured fields in the same order and with
// the same `Field` accessors as the tree decoder's `Reader`, so a document gives the same value
// or the same DecodingError either way, a syntax error anywhere first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/json.h"

namespace quorvane::json {

// One member or element as the parser met it: its JSON type and, for a scalar, its value.
struct Scalar {
  enum class Type : uint8_t { absent, null, boolean, integer, unsignedInteger, floating, string, object, array };
  Type type = Type::absent;
  bool flag = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double floating = 0;
  std::string text;

  bool isPresent() const { return type != Type::absent && type != Type::null; }
};

// An object read member by member: its own type, and one Scalar per key of `keys`, in that order.
// A key "<name>.<member>" reads a member of the object member <name> (which is listed too, for
// its type): a small record nested in a record read by the thousand needs no tree of its own.
struct Fields {
  explicit Fields(const std::vector<std::string_view>* keys = nullptr) : keys(keys) {}

  const std::vector<std::string_view>* keys;
  Scalar self;
  std::vector<Scalar> members;

  Scalar& operator[](std::string_view key);  // a key of `keys`
};

// Where the value of one member goes. A value of another JSON type than the slot reads member by
// member or element by element is kept as its type only, so that reading it fails as in the tree.
struct Slot {
  Scalar* scalar = nullptr;                // any value: a scalar whole, a container as its type
  Fields* object = nullptr;                // an object read member by member
  std::vector<Scalar>* scalars = nullptr;  // an array read element by element (with `scalar`)
  std::vector<Fields>* objects = nullptr;  // an array of objects (with `scalar`), keyed by `elementKeys`
  // An object whose keys are data (a map), read member by member in document order (with
  // `scalar`): each value whole, or each an object keyed by `elementKeys`. A key met twice is
  // listed twice; the reader keeps the last, as the tree does.
  std::vector<std::pair<std::string, Scalar>>* keyedScalars = nullptr;
  std::vector<std::pair<std::string, Fields>>* keyedObjects = nullptr;
  const std::vector<std::string_view>* elementKeys = nullptr;
  Value* tree = nullptr;                   // any value kept whole, for rarely present blocks (with `scalar`)
};

// The accessors of Reader on a captured value, with its messages, kinds and coding paths.
// Reading a string moves it out of the Scalar.
class Field {
 public:
  Field(Scalar& value, std::string codingPath) : value_(&value), path_(std::move(codingPath)) {}

  const std::string& codingPath() const { return path_; }
  std::string string() const;
  bool boolean() const;
  double number() const;
  int64_t int64() const;
  Date date() const;
  Uuid uuid() const;
  std::string data() const;

  [[noreturn]] void corrupted(std::string message) const;
  [[noreturn]] void mismatch(const char* expected) const;

 private:
  Scalar* value_;
  std::string path_;
};

std::string memberPath(const std::string& parent, std::string_view key);

// Reader::requireObject and the array check of Reader::elements on a captured value.
void requireObject(const Scalar& value, const std::string& codingPath);
void requireArray(const Scalar& value, const std::string& codingPath);

// Reader::member: keyNotFound for an absent member (at the parent's path), valueNotFound for null.
// The parent must have been checked to be an object.
Field member(Scalar& value, const std::string& parentPath, std::string_view key);

// The elements of a captured array with their coding paths, as Reader::elements gives them.
std::string elementPath(const std::string& arrayPath, size_t index);

// Where a record's decoder wants each member of the root object: an empty Slot skips it.
class SlotTable {
 public:
  virtual ~SlotTable() = default;
  virtual Slot slotFor(std::string_view key) = 0;
};

// Parses `bytes` with parse's own checks and errors (depth, NUL bytes, syntax, trailing bytes:
// DecodingError, dataCorrupted), sending each member of the root object to its slot. Returns the
// root's type: a root that is not an object sends nothing.
Scalar::Type parseInto(std::string_view bytes, SlotTable& root, int maxDepth = kDefaultMaxDepth);

// The JSON type names Reader's messages use.
const char* typeName(Scalar::Type type);

}  // namespace quorvane::json
