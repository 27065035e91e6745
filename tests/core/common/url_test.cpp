#include "core/common/url.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

struct ComponentsCase {
  const char* text;
  const char* scheme;
  std::optional<std::string> userInfo;
  std::optional<std::string> host;
  std::optional<int> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(Url, ComponentsAreReadAsWritten) {
  const ComponentsCase cases[] = {
      {"https://cloud.example.org/remote.php/dav/files/anne/", "https", {}, "cloud.example.org", {},
       "/remote.php/dav/files/anne/", {}, {}},
      {"https://cloud.example.org", "https", {}, "cloud.example.org", {}, "", {}, {}},
      {"HTTPS://Cloud.Example.ORG:8443/a%20b?x=1&y=%C3%A9#frag", "HTTPS", {}, "Cloud.Example.ORG", 8443,
       "/a%20b", "x=1&y=%C3%A9", "frag"},
      {"https://anne:s%3Acret@host/dav", "https", "anne:s%3Acret", "host", {}, "/dav", {}, {}},
      {"https://[::1]:8080/p", "https", {}, "::1", 8080, "/p", {}, {}},
      {"https://127.0.0.1:/p?", "https", {}, "127.0.0.1", {}, "/p", "", {}},
      {"https://h/p/with@at/", "https", {}, "h", {}, "/p/with@at/", {}, {}},
      {"file:///tmp/a%20b", "file", {}, "", {}, "/tmp/a%20b", {}, {}},
      {"mailto:anne@example.org", "mailto", {}, {}, {}, "anne@example.org", {}, {}},
      {"https://h/a?b?c#d?e", "https", {}, "h", {}, "/a", "b?c", "d?e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->string(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->userInfo(), c.userInfo);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
  }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  for (const char* text : {"", "/relative/path", "relative", "//host/p", "https://h/a b", "https://h/é",
                           "https://h:65536/", "https://h:99999999999/", "https://[::1/", "https://h/%zz",
                           "ht tp://h/", "https://h/\n", "1https://h/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Url::parse(text));
  }
  EXPECT_FALSE(Url::parse(std::string_view("https://h/a\0b", 13)));
  EXPECT_EQ(Url::parse("https://h:65535/")->port(), 65535);
}

TEST(Url, UserAndPasswordSplitAtTheFirstColon) {
  const auto both = Url::parse("https://anne:pa:ss@h/");
  EXPECT_EQ(both->user(), "anne");
  EXPECT_EQ(both->password(), "pa:ss");
  const auto userOnly = Url::parse("https://anne@h/");
  EXPECT_EQ(userOnly->user(), "anne");
  EXPECT_EQ(userOnly->password(), std::nullopt);
  const auto none = Url::parse("https://h/");
  EXPECT_EQ(none->user(), std::nullopt);
  EXPECT_EQ(none->password(), std::nullopt);
}

TEST(Url, ResolvesReferencesAgainstABase) {
  const auto base = Url::parse("https://h:8443/dav/files/anne/Journal/?q=1");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"2024/entry.md", "https://h:8443/dav/files/anne/Journal/2024/entry.md"},
      {"../Memos/", "https://h:8443/dav/files/anne/Memos/"},
      {"/remote.php/dav/files/anne/a%20b", "https://h:8443/remote.php/dav/files/anne/a%20b"},
      {"//other.example/x", "https://other.example/x"},
      {"?page=2", "https://h:8443/dav/files/anne/Journal/?page=2"},
      {"#top", "https://h:8443/dav/files/anne/Journal/?q=1#top"},
      {"", "https://h:8443/dav/files/anne/Journal/?q=1"},
      {"../../../../../../x", "https://h:8443/x"},
      {"./a/./b/../c", "https://h:8443/dav/files/anne/Journal/a/c"},
      {"http://elsewhere/p", "http://elsewhere/p"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    const auto resolved = base->resolving(reference);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->string(), expected);
  }
  EXPECT_FALSE(base->resolving("a b"));
  EXPECT_FALSE(base->resolving("%zz"));
}

TEST(Url, EncodingInvalidCharactersInsteadOfRefusing) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/Médias/a b", "https://h/M%C3%A9dias/a%20b"},
      {"https://h/100%/a%20b", "https://h/100%25/a%20b"},
      {"https://h/\"<x>\"?q={1}|^`\\", "https://h/%22%3Cx%3E%22?q=%7B1%7D%7C%5E%60%5C"},
      {"https://h/a#b#c", "https://h/a#b%23c"},
      {"https://h/%4", "https://h/%254"},
      {"https://h/ok", "https://h/ok"},
      {"https://[::1]:8443/a[1]?b=[2]", "https://[::1]:8443/a%5B1%5D?b=%5B2%5D"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto url = Url::parseEncodingInvalidCharacters(text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->string(), expected);
  }
  EXPECT_FALSE(Url::parseEncodingInvalidCharacters(""));
  EXPECT_FALSE(Url::parseEncodingInvalidCharacters("no scheme here"));
}

TEST(Url, RemovingUserInfoKeepsEverythingElse) {
  EXPECT_EQ(Url::parse("https://anne:secret@h:8443/p@x?q#f")->removingUserInfo().string(), "https://h:8443/p@x?q#f");
  EXPECT_EQ(Url::parse("https://h/p")->removingUserInfo().string(), "https://h/p");
}

TEST(Url, AddressWithoutUserInfoNeverShowsAPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://anne:secret@cloud.example.org/dav", "https://cloud.example.org/dav"},
      {"http://anne:secret@h", "http://h"},
      {"https://anne:se cret@h/p", "https://h/p"},     // not a URL: a space in the password
      {"https://anne:se/cret@h/p", "https://h/p"},     // not a URL: a slash in the password
      {"anne:secret@h/p", "h/p"},                      // no scheme separator at all
      {"https://h/files/a@b.org/", "https://h/files/a@b.org/"},
      {"https://h/p?mail=a@b", "https://h/p?mail=a@b"},
      {"adresse contenant des identifiants", "adresse contenant des identifiants"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(addressWithoutUserInfo(text), expected);
  }
}

// Every part of the joined URL must be what parsing the joined text gives, or the shortcut
// refuses and the caller parses.
TEST(Url, AppendingToPathIsParsingTheJoinedText) {
  const char* bases[] = {"https://h", "https://h/", "HTTPS://Cloud.Example:8443/nc", "https://[::1]:8080/p",
                         "https://127.0.0.1:/x", "https://h/remote.php/dav/files/jean%20dupont@x.org",
                         "https://h/a@b/", "file:///tmp"};
  const char* suffixes[] = {"/a", "/", "//", "/a/b/", "/M%C3%A9dias/a%20b%231%3F.m4a", "/!$&'()*+,;=:@-._~",
                            "/a%2Fb", "/..", "/%7e", "//host/p", "/:8080"};
  for (const char* base : bases) {
    for (const char* suffix : suffixes) {
      SCOPED_TRACE(std::string(base) + " + " + suffix);
      const std::optional<Url> joined = Url::parse(base)->appendingToPath(suffix);
      const std::optional<Url> parsed = Url::parse(std::string(base) + suffix);
      ASSERT_TRUE(joined);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(joined->string(), parsed->string());
      EXPECT_EQ(joined->scheme(), parsed->scheme());
      EXPECT_EQ(joined->userInfo(), parsed->userInfo());
      EXPECT_EQ(joined->host(), parsed->host());
      EXPECT_EQ(joined->port(), parsed->port());
      EXPECT_EQ(joined->path(), parsed->path());
      EXPECT_EQ(joined->query(), parsed->query());
      EXPECT_EQ(joined->fragment(), parsed->fragment());
    }
  }
  // What could reach past the path, or is no URL text at all, is refused.
  const std::pair<const char*, const char*> refused[] = {
      {"https://h", ""},          {"https://h", "x"},          {"https://h", "/a b"},  {"https://h", "/é"},
      {"https://h", "/a?b"},      {"https://h", "/a#b"},       {"https://h", "/%"},    {"https://h", "/%4"},
      {"https://h", "/%zz"},      {"https://h", "/a\\b"},      {"https://h", "/[x]"},  {"https://h", "/a\nb"},
      {"https://h/p?q", "/a"},    {"https://h/p#f", "/a"},     {"mailto:x@y", "/a"},
  };
  for (const auto& [base, suffix] : refused) {
    SCOPED_TRACE(std::string(base) + " + " + suffix);
    EXPECT_FALSE(Url::parse(base)->appendingToPath(suffix));
  }
  EXPECT_FALSE(Url::parse("https://h")->appendingToPath(std::string_view("/a\0b", 4)));
}

TEST(PercentEncoding, EncodesEveryByteOutsideTheKeptSet) {
  struct Case {
    const char* text;
    std::string_view keep;
    const char* expected;
  };
  const Case cases[] = {
      {"Médias", kPathSegmentCharacters, "M%C3%A9dias"},
      {"a b/c:d;e%f", kPathSegmentCharacters, "a%20b%2Fc%3Ad%3Be%25f"},
      {"!$&'()*+,-.=@_~", kPathSegmentCharacters, "!$&'()*+,-.=@_~"},
      {"token=a+b/c~d", kUnreservedCharacters, "token%3Da%2Bb%2Fc~d"},
      {"AZaz09-._~", kUnreservedCharacters, "AZaz09-._~"},
      {"", kUnreservedCharacters, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentEncode(c.text, c.keep), c.expected);
  }
  // Bytes that are not UTF-8 are still encoded one by one, never dropped.
  EXPECT_EQ(percentEncode(std::string_view("\xFF\0", 2)), "%FF%00");
}

TEST(PercentEncoding, DecodesOnlyCleanEscapesToUtf8) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"M%C3%A9dias", "Médias"},
      {"a%2fb%2Fc", "a/b/c"},
      {"a+b", "a+b"},
      {"plain", "plain"},
      {"", ""},
      {"100%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"%FF", std::nullopt},      // not UTF-8
      {"%C3", std::nullopt},      // truncated sequence
      {"%ED%A0%80", std::nullopt}, // a surrogate
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(percentDecode(text), expected);
  }
  EXPECT_EQ(percentDecode(percentEncode("é / ü?", kPathSegmentCharacters)), "é / ü?");
}

}  // namespace
}  // namespace quorvane
