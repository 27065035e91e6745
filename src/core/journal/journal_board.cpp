/*
 * Keeps a board of cards and directed edges consistent and converts it to and from JSON. connect()
 * and remove() edit the board without breaking its edge rules, whereas the public vectors can be
 * filled with anything, as can a decoded board. validate() is what checks the whole, and it throws
 * at the first rule broken.
 */
#include "core/journal/journal_board.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/journal/journal_entry_error.h"

namespace quorvane {

// Compares with the names from rawValue(), so a new colour must be added both there and to
// allColors to be readable.
std::optional<JournalBoard::Color> JournalBoard::colorFromRawValue(std::string_view text) {
  for (Color color : allColors) {
    if (text == rawValue(color)) return color;
  }
  return std::nullopt;
}

const char* JournalBoard::rawValue(Color color) {
  switch (color) {
    case Color::yellow: return "yellow";
    case Color::pink: return "pink";
    case Color::blue: return "blue";
    case Color::green: return "green";
    case Color::violet: return "violet";
  }
  return "yellow";
}

std::optional<JournalLinkedContent> JournalBoard::Card::link() const {
  if (note) return JournalLinkedContent::note(*note);
  if (memo) return JournalLinkedContent::memo(*memo);
  return std::nullopt;
}

void JournalBoard::validate() const {
  std::unordered_set<Uuid> ids;
  // A repeated id leaves the set smaller than the list, which is how duplicates show. The set is
  // used again below to check that edges end on existing cards.
  for (const Card& card : cards) ids.insert(card.id);
  if (cards.size() > maximumCards || ids.size() < cards.size()) throw JournalEntryError::invalidEntry();

  if (edges.size() > maximumEdges) throw JournalEntryError::invalidEntry();
  std::set<std::pair<Uuid, Uuid>> seen;
  for (const Edge& edge : edges) {
    // Pairs are ordered, so A to B and B to A may both exist, but A to B only once.
    if (!seen.insert({edge.from, edge.to}).second) throw JournalEntryError::invalidEntry();
  }

  const auto onBoard = [](double v) { return v >= 0 && v <= extent; };  // false for NaN
  for (const Card& card : cards) {
    if (card.text.size() > maximumTextBytes || !onBoard(card.x) || !onBoard(card.y) || (card.note && card.memo)) {
      throw JournalEntryError::invalidEntry();
    }
  }
  for (const Edge& edge : edges) {
    if (edge.from == edge.to || !ids.count(edge.from) || !ids.count(edge.to)) throw JournalEntryError::invalidEntry();
  }
}

// Applies the same edge rules as validate(), but ignores a refused edge instead of throwing.
// Callers that need to know must compare the edges themselves.
void JournalBoard::connect(const Uuid& from, const Uuid& to) {
  if (from == to || edges.size() >= maximumEdges) return;
  if (std::any_of(edges.begin(), edges.end(), [&](const Edge& e) { return e.from == from && e.to == to; })) return;
  const auto hasCard = [this](const Uuid& id) {
    return std::any_of(cards.begin(), cards.end(), [&](const Card& c) { return c.id == id; });
  };
  if (!hasCard(from) || !hasCard(to)) return;
  edges.push_back({from, to});
}

void JournalBoard::remove(const Uuid& id) {
  std::erase_if(cards, [&](const Card& c) { return c.id == id; });
  // Edges left behind would name a card that is gone, and validate() would then refuse the board.
  std::erase_if(edges, [&](const Edge& e) { return e.from == id || e.to == id; });
}

json::Object JournalBoard::Card::encode() const {
  json::Object o = json::Object::object();
  o["id"] = json::uuidValue(id);
  o["text"] = text;
  o["x"] = x;
  o["y"] = y;
  o["color"] = rawValue(color);
  // Absent links are left out rather than written as null.
  if (note) o["note"] = json::uuidValue(*note);
  if (memo) o["memo"] = memo->encode();
  return o;
}

JournalBoard::Card JournalBoard::Card::decode(const json::Reader& reader) {
  const json::Reader colorReader = reader.member("color");
  auto color = colorFromRawValue(colorReader.string());
  // The dereference of color below relies on corrupted() not returning.
  if (!color) colorReader.corrupted("cannot initialize Color from invalid String value " + colorReader.string());
  Card card(reader.member("id").uuid(), reader.member("text").string(), reader.member("x").number(),
            reader.member("y").number(), *color, reader.optional("note", [](const json::Reader& r) { return r.uuid(); }));
  // Set afterwards because the constructor takes only a note. A card with both links still
  // decodes; validate() refuses it.
  card.memo = reader.optional("memo", MemoID::decode);
  return card;
}

json::Object JournalBoard::Edge::encode() const {
  json::Object o = json::Object::object();
  o["from"] = json::uuidValue(from);
  o["to"] = json::uuidValue(to);
  return o;
}

JournalBoard::Edge JournalBoard::Edge::decode(const json::Reader& reader) {
  return {reader.member("from").uuid(), reader.member("to").uuid()};
}

json::Object JournalBoard::encode() const {
  json::Object o = json::Object::object();
  // Created before the loop so that a board without cards still writes an empty array.
  o["cards"] = json::Object::array();
  for (const Card& card : cards) o["cards"].push_back(card.encode());
  o["edges"] = json::Object::array();
  for (const Edge& edge : edges) o["edges"].push_back(edge.encode());
  return o;
}

JournalBoard JournalBoard::decode(const json::Reader& reader) {
  return JournalBoard(reader.member("cards").array(Card::decode), reader.member("edges").array(Edge::decode));
}

}  // namespace quorvane
