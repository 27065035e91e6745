// The one French line a person reads for any failure, on standard error or inside a reply's
// message: the error's own user text when it has one, else a wording of what went wrong, always
// on a single line.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace quorvane {

// The user text of an error that has one, unchanged; else a French sentence built from the
// error's kind and values: a file-system failure by what the system refused and on which path, a
// file that does not decode by where it stopped making sense, a remote error by its plain
// description where that is already worded, memory exhaustion and stray exceptions by a sentence
// of their own. Never holds a line break (see `oneLine`); only std::bad_alloc can escape it.
std::string errorLine(const std::exception& error);

// The line for memory exhausted, a constant so that it can be written without allocating.
inline constexpr std::string_view outOfMemoryLine = "Mémoire insuffisante pour terminer la requête.";

// The line for something thrown that is not a std::exception.
std::string unknownErrorLine();

// The line for a request whose bytes did not decode, saying where they stopped making sense.
std::string unreadableRequestLine(const json::DecodingError& error);

// The line for a file whose bytes did not decode, naming it and where it stopped making sense.
std::string unreadableFileLine(const std::filesystem::path& file, const json::DecodingError& error);

// `text` with every control character (C0, DEL, C1), the Unicode line and paragraph separators
// and every byte that is not part of well-formed UTF-8 written as a visible escape ("\n", "\0",
// "\u{1B}", "\x{FF}"), so that a value from a file, a request or a peer can neither end the
// line nor put a raw NUL or broken UTF-8 before the reader. Text without such characters is
// returned byte for byte.
std::string oneLine(std::string_view text);

}  // namespace quorvane
