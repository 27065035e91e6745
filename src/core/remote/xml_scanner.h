// XMLScanner: the system's own small XML reader, for the bodies WebDAV and CalDAV servers send.
//
// It reads one root element with attributes, nested elements, character data, CDATA sections,
// comments, processing instructions and the five named and the numeric character references.
// It refuses document type declarations (no entity expansion, no external fetches), resolves
// no namespaces (elements are found by local name), and reads the body as user-perceived
// characters: "<" followed by a combining mark is one character, not a tag opener.
//
// Hostile input is bounded: nesting deeper than kMaxXMLDepth levels, more elements than
// maximumXMLElements allows for the body's size and the reference "&#0;" are refused with
// XMLParseError, and apart from the tree it returns the reader keeps no per-character copy of
// the body. A node takes some two hundred bytes, so the element bound is what keeps the tree
// within a small multiple of the body (a body of empty elements would otherwise take some fifty
// times its size).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/remote/xml_node.h"
#include "core/remote/xml_parse_error.h"

namespace quorvane {

// Far deeper than any multistatus or calendar answer, shallow enough for any thread's stack.
inline constexpr int kMaxXMLDepth = 128;

// The most elements a body of that many bytes may hold: one per 16 bytes, beyond a first 1,024.
// Server answers hold one per twenty to forty bytes (a response of a dozen properties takes a
// few hundred bytes); a body of "<b/>" repeated holds one per four.
size_t maximumXMLElements(size_t bodyBytes);

struct XMLScanner {
  // Reads a whole document and returns its root element. The bytes must be UTF-8 (notUTF8
  // otherwise); a leading byte-order mark is dropped. Every other fault is an XMLParseError
  // with its French phrase (malformed("trop d'éléments pour la taille du document") past the
  // element bound); no partial tree is ever returned.
  static XMLNode parse(std::string_view bytes);
  // The same read, each child of the root handed to `take` as soon as it is complete; one that
  // `take` answers true for is left out of the root returned. A long answer of many small
  // elements (a listing of thousands of files) then never stands as one tree. When the document
  // turns out to be faulty after all, `take` has been handed some of its children: whatever it
  // made of them is the caller's to drop.
  static XMLNode parse(std::string_view bytes, const std::function<bool(XMLNode&)>& take);
};

}  // namespace quorvane
