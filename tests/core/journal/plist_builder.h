// Builds binary property lists byte by byte, with any offset and reference sizes, UTF-16
// strings and deliberately broken tables, to show what the reader accepts from other writers
// and what it refuses.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing_journal {

// Trailer values to write instead of the true ones; -1 keeps the true value.
struct PlistTrailer {
  int64_t top = -1;          // -1: the last object added
  int64_t objectCount = -1;  // -1: the real count (-2 writes 2^64 - 1)
  int64_t tableOffset = -1;  // -1: the real offset
};

class PlistBuilder {
 public:
  PlistBuilder(unsigned offsetSize, unsigned refSize) : offsetSize_(offsetSize), refSize_(refSize) {}

  static std::string bigEndian(uint64_t value, unsigned width) {
    std::string out(width, '\0');
    for (unsigned i = 0; i < width; ++i) out[width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  }

  static std::string marker(unsigned type, uint64_t length) {
    if (length < 15) return std::string(1, static_cast<char>(type << 4 | length));
    return std::string(1, static_cast<char>(type << 4 | 0xF)) + "\x13" + bigEndian(length, 8);
  }

  int add(std::string object) {
    objects_.push_back(std::move(object));
    return static_cast<int>(objects_.size()) - 1;
  }
  int data(const std::string& bytes) { return add(marker(0x4, bytes.size()) + bytes); }
  int ascii(const std::string& text) { return add(marker(0x5, text.size()) + text); }
  int utf16(const std::u16string& text) {
    std::string units;
    for (char16_t unit : text) units += bigEndian(unit, 2);
    return add(marker(0x6, text.size()) + units);
  }
  int real(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return add("\x23" + bigEndian(bits, 8));
  }
  int integer(uint64_t value) { return add("\x13" + bigEndian(value, 8)); }
  std::string ref(uint64_t index) const { return bigEndian(index, refSize_); }
  int array(const std::vector<int>& items) {
    std::string object = marker(0xA, items.size());
    for (int item : items) object += ref(static_cast<uint64_t>(item));
    return add(object);
  }
  int dict(const std::vector<std::pair<int, int>>& members) {
    std::string object = marker(0xD, members.size());
    for (const auto& m : members) object += ref(static_cast<uint64_t>(m.first));
    for (const auto& m : members) object += ref(static_cast<uint64_t>(m.second));
    return add(object);
  }
  // Replaces an object already added (to make references point forward or at themselves).
  void set(int index, std::string object) { objects_[static_cast<size_t>(index)] = std::move(object); }

  using Trailer = PlistTrailer;

  std::string build(Trailer trailer = {}) const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects_) {
      offsets.push_back(out.size());
      out += object;
    }
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) out += bigEndian(offset, offsetSize_);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize_);
    out += static_cast<char>(refSize_);
    out += bigEndian(trailer.objectCount == -1 ? objects_.size() : static_cast<uint64_t>(trailer.objectCount), 8);
    out += bigEndian(trailer.top < 0 ? objects_.size() - 1 : static_cast<uint64_t>(trailer.top), 8);
    out += bigEndian(trailer.tableOffset < 0 ? table : static_cast<uint64_t>(trailer.tableOffset), 8);
    return out;
  }

 private:
  unsigned offsetSize_;
  unsigned refSize_;
  std::vector<std::string> objects_;
};

}  // namespace quorvane::testing_journal
