/*
 * Writes and reads the journal's links to notes, memos and source positions. Source links build on
 * note links: fromURL() first requires a valid note address and then takes the fragment apart,
 * while JournalNoteLink::target() hands every URL with a fragment to fromURL(). The readers are
 * stricter than a general URL reader and refuse queries, user info and ports. destination() puts
 * numbers into one canonical form, so a link read with an unusual spelling may be written back
 * differently.
 */
#include "core/journal/journal_links.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/common/text_pieces.h"

namespace quorvane {

namespace {

constexpr std::string_view kScheme = "quorvane";
constexpr std::string_view kNotePrefix = "quorvane://note/";
constexpr std::string_view kMemoPrefix = "quorvane://memo/";

// The path of a URL with an authority, when it is the root and one further component.
std::optional<std::string_view> singleComponent(const Url& url) {
  std::string_view path = url.path();
  // "/abc" gives "abc", while "/", "/abc/" and "/a/b" give nothing.
  if (path.size() < 2 || path[0] != '/' || path.find('/', 1) != std::string_view::npos) return std::nullopt;
  return path.substr(1);
}

// The entry a URL names by its scheme, host and single path component, fragment aside.
std::optional<Uuid> noteURLEntry(const Url& url) {
  if (url.scheme() != kScheme) return std::nullopt;
  if (url.host() != "note") return std::nullopt;
  auto component = singleComponent(url);
  if (!component) return std::nullopt;
  // The fragment is deliberately left unchecked here; each caller decides what its presence means.
  if (url.query() || url.userInfo()) return std::nullopt;
  if (url.port()) return std::nullopt;
  return Uuid::parse(*component);
}

// An optional sign and decimal digits, nothing else; nothing when out of [1, maximumPage].
std::optional<int64_t> parsePage(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The value stops growing once it passes the maximum, so it stays at or below 100,000 * 10 + 9
  // and can't overflow however many digits follow. The later characters are still checked to be
  // digits.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past the range already: the digits can only make it larger.
    if (value <= JournalSourceLink::maximumPage) value = value * 10 + (c - '0');
  }
  // The sign is applied before the range test, so "-5" and "-0" fail there, while "+7" and "007"
  // both give 7.
  if (negative) value = -value;
  if (value < 1 || value > JournalSourceLink::maximumPage) return std::nullopt;
  return value;
}

// The whole text as a double: no leading blank, nothing left over. One leading "+" is taken,
// as the usual text-to-double conversion does; "inf" and "nan" read but fail the range test.
std::optional<double> parseSeconds(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // std::from_chars takes a minus sign but no plus, so without this test "+-3" would be read as
    // -3 once the plus is gone.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for a double, such as "1e999", sets the error code, and "12s" stops before
  // the end; both give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string journalAudioSecondsText(double seconds) {
  char buffer[64];
  // Zero is kept out of the exponent form, so it is written as "0.0".
  const bool tiny = seconds != 0 && std::fabs(seconds) < 0.0001;
  const auto format = tiny ? std::chars_format::scientific : std::chars_format::fixed;
  // Without a precision, to_chars gives the shortest digits that restore the same double. Values
  // in an audio link's range of 0 to 1,200 fit the buffer easily.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, format);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Fixed form writes 12 as "12", which becomes "12.0" here; 12.5 already has its point.
  if (!tiny && text.find('.') == std::string::npos && std::isfinite(seconds)) text += ".0";
  return text;
}

std::string JournalNoteLink::destination(const Uuid& id) { return std::string(kNotePrefix) + id.lowerString(); }

std::optional<Uuid> JournalNoteLink::target(const Url& url) {
  if (url.fragment()) {
    auto source = JournalSourceLink::fromURL(url);
    if (!source) return std::nullopt;
    // fromURL() has already matched the revision's entry with the one in the path, so either would
    // give the same answer.
    return source->revision().id();
  }
  return noteURLEntry(url);
}

std::string JournalMemoLink::destination(const MemoID& id) { return std::string(kMemoPrefix) + id.rawValue(); }

std::optional<MemoID> JournalMemoLink::target(const Url& url) {
  if (url.scheme() != kScheme || url.host() != "memo") return std::nullopt;
  if (url.query() || url.fragment() || url.userInfo() || url.port()) return std::nullopt;
  const std::string& path = url.path();
  if (path.size() != 1 + MemoID::length || path[0] != '/') return std::nullopt;
  return MemoID::fromRawValue(std::string_view(path).substr(1));
}

std::optional<JournalSourceLink> JournalSourceLink::fromURL(const Url& url) {
  auto entry = noteURLEntry(url);
  if (!entry || !url.fragment()) return std::nullopt;
  // Accepted shapes are "<revision>/file/<id>", the same with "/<page>", and
  // "<revision>/audio/<seconds>". Empty pieces are kept so that a trailing slash counts:
  // "<revision>/file/<id>/" has four pieces and fails on its empty page.
  const auto pieces = splitKeepingEmpty(*url.fragment(), '/');
  if (pieces.size() != 3 && pieces.size() != 4) return std::nullopt;

  std::optional<JournalEntryFile> revision;
  // The file name comes from the link and may be malformed. The constructor reports that by
  // throwing, which is turned into an empty result here to keep the readers free of exceptions.
  try {
    revision.emplace(std::string(pieces[0]), "");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The entry is named twice, in the path and in the revision's file name. A link whose two names
  // disagree is refused.
  if (revision->id() != *entry) return std::nullopt;

  if (pieces[1] == "file") {
    auto attachment = Uuid::parse(pieces[2]);
    if (!attachment) return std::nullopt;
    std::optional<int64_t> page;
    if (pieces.size() == 4) {
      page = parsePage(pieces[3]);
      if (!page) return std::nullopt;
    }
    return JournalSourceLink(std::move(*revision), Attachment{*attachment, page});
  }
  if (pieces[1] == "audio") {
    if (pieces.size() != 3) return std::nullopt;
    auto seconds = parseSeconds(pieces[2]);
    // Written so that NaN fails as well.
    if (!seconds || !(*seconds >= 0 && *seconds <= maximumSeconds)) return std::nullopt;
    return JournalSourceLink(std::move(*revision), Audio{*seconds});
  }
  return std::nullopt;
}

std::string JournalSourceLink::destination() const {
  // The note address, "#" and the revision's file name come first, then the position in the shape
  // fromURL() splits at its slashes. A page read as "+7" is written as "7".
  std::string text = JournalNoteLink::destination(revision_.id()) + "#" + revision_.filename() + "/";
  if (const auto* attachment = std::get_if<Attachment>(&position_)) {
    text += "file/" + attachment->id.lowerString();
    if (attachment->page) text += "/" + std::to_string(*attachment->page);
  } else {
    text += "audio/" + journalAudioSecondsText(std::get<Audio>(position_).seconds);
  }
  return text;
}

}  // namespace quorvane
