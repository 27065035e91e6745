// Binary property lists ("bplist00") through libplist, made safe for bytes from other devices
// and deterministic for bytes we write.
//
// libplist's binary reader follows object references by recursion and expands shared objects
// into copies, so hostile bytes (deep nesting, a reference cycle, an object shared a million
// times, offsets or counts past the end) can exhaust the stack or memory before it notices
// anything. The reader therefore first walks the whole structure itself, within fixed limits,
// and hands libplist only bytes that passed that walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <plist/plist.h>

namespace quorvane {

struct PropertyListDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PropertyList = std::unique_ptr<void, PropertyListDeleter>;

struct BinaryPropertyListLimits {
  int maximumDepth = 32;
  // Objects and bytes of strings and data once every shared reference is expanded.
  uint64_t maximumExpandedObjects = 100'000;
  uint64_t maximumExpandedBytes = 100'663'296;  // 96 MiB
};

// The tree of one binary property list. JournalEntryError::invalidEntry for a wrong signature,
// a trailer, offset, count or reference outside the data, nesting deeper than the limit, a
// reference cycle, an expansion over the limits, a dictionary key that is not a string or
// appears twice, ill-formed text, or an object type the system never writes (sets, nulls,
// integers over 64 bits).
PropertyList readBinaryPropertyList(std::string_view bytes, const BinaryPropertyListLimits& limits = {});

// The bytes of a tree. Built the same way, a tree always gives the same bytes.
// JournalEntryError::tooLarge when libplist cannot write it.
std::string writeBinaryPropertyList(plist_t root);

}  // namespace quorvane
