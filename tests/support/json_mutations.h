// Hostile variants of a valid JSON document, for tests that hold two decoders of one format to
// the same results: values swapped for every JSON type, members dropped, unknown and duplicate
// keys, and raw byte damage. Deterministic for a given seed.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace quorvane::testing {

class JsonMutator {
 public:
  explicit JsonMutator(uint32_t seed) : random_(seed) {}

  // One variant of `document` (a JSON object) after one to three changes.
  std::string mutate(const std::string& document) {
    json::Value tree = json::Value::parse(document);
    const int changes = 1 + pick(3);
    std::string duplicate;
    for (int i = 0; i < changes; ++i) {
      switch (pick(6)) {
        case 0:
        case 1: replaceSomewhere(tree); break;
        case 2: removeSomewhere(tree); break;
        case 3: tree[pick(2) ? "unknownKey" : "x"] = sampleValue(); break;
        case 4: duplicate = duplicateOf(tree); break;
        default: break;
      }
    }
    std::string text = tree.dump(pick(2) ? -1 : 2);
    if (!duplicate.empty() && text.size() > 1) text.insert(1, duplicate);
    if (pick(4) == 0) damageBytes(text);
    return text;
  }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  json::Value sampleValue() {
    static const char* const samples[] = {
        "null", "true", "false", "0", "-7", "42", "1.5", "-0.0", "3.0", "1e300", "-1e300",
        "18446744073709551615", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "123456789012345678901234567890", R"("")", R"("text")", R"("é\u0000x")", R"("2026-03-02T14:03:07Z")",
        R"("2026-03-02T14:03:07.250Z")", R"("2026-03-02T14:03:07+02:00")", R"("2026-13-02T14:03:07Z")",
        R"("not a date")", R"("01JNB0Z8K3QW5E7R9T2Y4V6P8M")", R"("6F9619FF-8B86-D011-B42D-00C04FC964FF")",
        R"("6f9619ff-8b86-d011-b42d-00c04fc964ff")", R"("aGVsbG8=")", R"("aGVsbG8")", R"("a/b")", R"("..")",
        "[]", "{}", R"([1,"a",null])", R"(["a","b"])", R"([{"offsetMs":5}])", R"([{"offsetMs":null}])",
        R"({"x":1})", R"({"offsetMs":1})", R"([[],{}])"};
    return json::Value::parse(samples[pick(static_cast<int>(std::size(samples)))]);
  }

  // A random member or element, reached from the root by random steps.
  json::Value* somewhere(json::Value& tree) {
    json::Value* at = &tree;
    for (;;) {
      if (at->is_object() && !at->empty() && (at == &tree || pick(2))) {
        auto it = at->begin();
        std::advance(it, pick(static_cast<int>(at->size())));
        at = &*it;
      } else if (at->is_array() && !at->empty() && pick(2)) {
        at = &(*at)[static_cast<size_t>(pick(static_cast<int>(at->size())))];
      } else {
        return at;
      }
    }
  }

  void replaceSomewhere(json::Value& tree) {
    json::Value* at = somewhere(tree);
    if (at != &tree) *at = sampleValue();
  }

  void removeSomewhere(json::Value& tree) {
    json::Value* at = &tree;
    for (int depth = 0; depth < 4; ++depth) {
      if (!at->is_object() || at->empty()) return;
      auto it = at->begin();
      std::advance(it, pick(static_cast<int>(at->size())));
      if (!it->is_object() || pick(2)) {
        at->erase(it);
        return;
      }
      at = &*it;
    }
  }

  // `"key":value,` for a key the root already has: placed first, the later original wins.
  std::string duplicateOf(const json::Value& tree) {
    if (tree.empty()) return "";
    auto it = tree.begin();
    std::advance(it, pick(static_cast<int>(tree.size())));
    return json::Value(it.key()).dump() + ":" + sampleValue().dump() + ",";
  }

  void damageBytes(std::string& text) {
    static const char bytes[] = "{}[],:\"\\ 0a\x80\xff";
    const size_t at = static_cast<size_t>(pick(static_cast<int>(text.size())));
    switch (pick(3)) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, bytes[pick(static_cast<int>(sizeof bytes - 1))]); break;
      default: text[at] = bytes[pick(static_cast<int>(sizeof bytes - 1))]; break;
    }
  }

  std::mt19937 random_;
};

}  // namespace quorvane::testing
