// JournalBoard: a canvas of coloured cards, each with a short text and an optional link to an
// entry or a memo, and directed edges between cards. It lives in an entry's knowledge block.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/uuid.h"
#include "core/journal/journal_links.h"
#include "core/vault/memo_id.h"

namespace quorvane {

class JournalBoard {
 public:
  static constexpr size_t maximumCards = 120;
  static constexpr size_t maximumEdges = 360;
  static constexpr size_t maximumTextBytes = 4096;
  static constexpr double extent = 6000.0;

  enum class Color { yellow, pink, blue, green, violet };
  static constexpr std::array<Color, 5> allColors{Color::yellow, Color::pink, Color::blue, Color::green,
                                                  Color::violet};
  static std::optional<Color> colorFromRawValue(std::string_view text);
  static const char* rawValue(Color color);

  struct Card {
    Uuid id;
    std::string text;
    double x = 0;
    double y = 0;
    Color color = Color::yellow;
    std::optional<Uuid> note;
    std::optional<MemoID> memo;

    Card(Uuid id, std::string text, double x, double y, Color color, std::optional<Uuid> note = std::nullopt)
        : id(id), text(std::move(text)), x(x), y(y), color(color), note(note) {}

    // The note when one is set, else the memo, else nothing.
    std::optional<JournalLinkedContent> link() const;

    json::Object encode() const;
    static Card decode(const json::Reader& reader);
    friend bool operator==(const Card&, const Card&) = default;
  };

  struct Edge {
    Uuid from;
    Uuid to;
    json::Object encode() const;
    static Edge decode(const json::Reader& reader);
    friend bool operator==(const Edge&, const Edge&) = default;
  };

  JournalBoard() = default;
  JournalBoard(std::vector<Card> cards, std::vector<Edge> edges) : cards(std::move(cards)), edges(std::move(edges)) {}

  std::vector<Card> cards;
  std::vector<Edge> edges;

  // JournalEntryError::invalidEntry: over 120 cards or a shared card id; over 360 edges or a
  // repeated edge; a card text over 4,096 bytes, a coordinate outside 0 to 6,000 (or NaN), or a
  // card with both a note and a memo; an edge from a card to itself or naming no card here.
  void validate() const;

  // Appends the edge unless it joins a card to itself, the board is full, the edge exists or a
  // card is missing; the board is then unchanged.
  void connect(const Uuid& from, const Uuid& to);

  // Removes the cards with this id and every edge that mentions it; the rest keeps its order.
  void remove(const Uuid& id);

  json::Object encode() const;
  static JournalBoard decode(const json::Reader& reader);

  friend bool operator==(const JournalBoard&, const JournalBoard&) = default;
};

}  // namespace quorvane
