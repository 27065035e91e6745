// A bounded randomized run over the XML reader and the multistatus parser: mutated server
// answers and random soups of markup must give a tree or a typed error, never a crash, a hang
// or a sanitizer report. Fixed seeds keep every run the same.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/remote/xml_scanner.h"
#include "support/memory_limit.h"

namespace quorvane {
namespace {

const char* const kSeedBodies[] = {
    R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:oc="http://owncloud.org/ns"><d:response><d:href>/remote.php/dav/files/a/Q/</d:href><d:propstat><d:prop><d:getetag>W/"5f-2"</d:getetag><d:resourcetype><d:collection/></d:resourcetype><oc:checksums><oc:checksum>SHA1:aa MD5:bb</oc:checksum></oc:checksums></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response><d:sync-token>t</d:sync-token></d:multistatus>)",
    "<a x='1' y=\"&amp;&#x41;\"><!-- c --><?pi?><![CDATA[<x>]]>text&lt;<b/></a>",
    "<r>\u00e9\u0301<\u0301 \r\n\u2028&#233;</r>",
};

const std::vector<std::string> kFragments = {
    "<", ">", "/", "=", "'", "\"", "&", ";", "#", "x", "<!--", "-->", "<?", "?>", "<![CDATA[", "]]>", "<!DOCTYPE",
    "</", "/>", "&amp;", "&#0;", "&#x10FFFF;", "&#xD800;", "d:", "href", "response", "multistatus", "propstat",
    "status", "HTTP/1.1 200 OK", "HTTP/1.1 404", "%2F", "%zz", "..", "\u0301", "\r\n", " ", "\t", "\xff", "\xc3",
    "\xe2\x80\xa8", "getetag", "W/\"", "collection", "resourcetype", "prop", "<d:response><d:href>/a</d:href>",
};

void exercise(const std::string& body) {
  try {
    const XMLNode root = XMLScanner::parse(body);
    (void)root.hasDescendant({"response", "propstat", "prop"});
  } catch (const XMLParseError&) {
  }
  try {
    const WebDAVMultistatus result = WebDAVMultistatusParser::parse(body, "/remote.php/dav/files/a");
    for (const WebDAVEntry& entry : result.entries) {
      EXPECT_TRUE(WebDAVMultistatusParser::isUsablePath(entry.path)) << entry.path;
      (void)entry.filename();
    }
  } catch (const XMLParseError&) {
  } catch (const SyncError&) {
  }
}

TEST(XMLFuzz, MutatedAndRandomBodiesNeverCrash) {
  std::mt19937 random(20240517);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  while (runs < 20000 && std::chrono::steady_clock::now() < deadline) {
    std::string body;
    if (runs % 2 == 0) {
      body = kSeedBodies[random() % std::size(kSeedBodies)];
      const int mutations = 1 + static_cast<int>(random() % 6);
      for (int m = 0; m < mutations && !body.empty(); ++m) {
        const size_t at = random() % body.size();
        switch (random() % 4) {
          case 0: body.erase(at, 1 + random() % 8); break;
          case 1: body.insert(at, kFragments[random() % kFragments.size()]); break;
          case 2: body[at] = static_cast<char>(random() % 256); break;
          case 3: body = body.substr(0, at); break;
        }
      }
    } else {
      const int pieces = static_cast<int>(random() % 40);
      for (int p = 0; p < pieces; ++p) body += kFragments[random() % kFragments.size()];
    }
    exercise(body);
    ++runs;
  }
  EXPECT_GT(runs, 100);
}

TEST(XMLFuzz, HostileShapesAreRefusedCheaply) {
  // Deep nesting, long references, huge attribute lists and a long run of markup-free text.
  exercise(std::string(100000, '<'));
  exercise("<a>" + std::string(100000, '&') + "</a>");
  std::string attributes = "<a";
  for (int i = 0; i < 20000; ++i) attributes += " k" + std::to_string(i) + "='v'";
  exercise(attributes + "/>");
  exercise("<a>" + std::string(1 << 20, 'x') + "</a>");
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "<d:response>";
  exercise("<d:multistatus>" + nested);
}

std::string repeated(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// A node takes some two hundred bytes: bodies of many small elements once took about fifty times
// their size (16 MB of "<b/>" peaked at 724 MB). Each shape, 1 MiB, must be read or refused
// within twenty-four times its size and a few seconds.
TEST(XMLFuzz, ManySmallElementsStayWithinASmallMultipleOfTheBody) {
  constexpr size_t kBody = 1 << 20;
  const std::vector<std::pair<std::string, bool>> shapes = {
      {"<a>" + repeated("<b/>", kBody) + "</a>", false},
      {"<d:multistatus>" + repeated("<d:x/>", kBody) + "</d:multistatus>", false},
      // Just within the bound: one element per 16 bytes.
      {"<a>" + repeated("<bbbbbbbbbbbbb/>", kBody) + "</a>", true},
      // Elements the byte count cannot see (behind a "<!--" in an attribute value) are still counted.
      {"<a x='<!--'>" + repeated("<b/>", kBody) + "<c y='-->'/></a>", false},
      {"<a>" + repeated("<b><c/></b>", kBody) + "</a>", false},
      {"<a" + repeated(" k='v'", kBody / 2) + "/>", true},
      {"<a>" + repeated("x&amp;", kBody) + "</a>", true},
  };
  for (const auto& [body, readable] : shapes) {
    SCOPED_TRACE(body.substr(0, 40));
    const auto start = std::chrono::steady_clock::now();
    bool parsed = false;
    try {
      parsed = !XMLScanner::parse(body).name.empty();
    } catch (const XMLParseError& error) {
      EXPECT_EQ(error, XMLParseError::malformed("trop d'éléments pour la taille du document"));
    }
    EXPECT_EQ(parsed, readable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (testing::kAddressSpaceLimitWorks) {
      EXPECT_TRUE(testing::runsWithinAddressSpace(24 * body.size(), [&] {
        try {
          (void)XMLScanner::parse(body);
        } catch (const XMLParseError&) {
        }
      }));
    }
  }
  // A real listing of many short resources stays readable.
  std::string listing = "<d:multistatus xmlns:d='DAV:'>";
  for (int i = 0; i < 5000; ++i) {
    listing += "<d:response><d:href>/remote.php/dav/files/a/Q/" + std::to_string(i) +
               "</d:href><d:propstat><d:prop><d:resourcetype/><oc:checksums/><d:getetag/></d:prop>"
               "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>";
  }
  EXPECT_EQ(XMLScanner::parse(listing + "</d:multistatus>").children.size(), 5000u);
}

}  // namespace
}  // namespace quorvane
