// Binary property lists ("bplist00") through libplist, made safe for bytes from other devices
// and deterministic for bytes we write.
//
// libplist's binary reader follows object references by recursion and expands every shared
// object into a copy of its own. It notices a reference cycle and a count past the end, but a
// few kilobytes nesting arrays a hundred thousand deep overflow the stack, and a few hundred
// bytes where each level holds the one below twice expand to 2^30 copies. So the reader first
// walks the whole structure itself, within fixed limits on depth and on the expanded size, and
// hands libplist only bytes that passed that walk.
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
