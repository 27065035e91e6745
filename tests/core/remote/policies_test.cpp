/*
 * Feeds hand-written values to the capability parser, the cellular allowance and its JSON forms,
 * and the certificate decision, then compares the results with exact expectations, with no network
 * involved. Capability cases reach the parser as complete HTTP responses, so status handling and
 * body decoding are exercised together. Allowance cases pass the date and time zone explicitly,
 * which keeps month changes independent of the machine's clock. Most groups are tables in which a
 * row's inputs sit beside the expected outcome, so a new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include "core/common/json.h"
#include "core/http/sync_error.h"
#include "core/remote/cellular_policy.h"
#include "core/remote/certificate_trust_policy.h"
#include "core/remote/nextcloud_capabilities.h"

namespace quorvane {
namespace {

HTTPResponse ok(const std::string& body) { return HTTPResponse(200, {}, body); }

// The data text is spliced in unescaped, so it must itself be valid JSON.
std::string document(const std::string& data) { return R"({"ocs":{"meta":{},"data":)" + data + "}}"; }

TEST(NextcloudCapabilities, RequestCarriesTheAccountHeadersAndAccept) {
  const NextcloudEndpoints endpoints(*Url::parse("https://h/nc"), "jean");
  const HTTPRequest request = NextcloudCapabilities::request(endpoints, {endpoints, "pw"}, "UA");
  EXPECT_EQ(request.url.string(), "https://h/nc/ocs/v2.php/cloud/capabilities?format=json");
  EXPECT_EQ(request.method, HTTPRequest::Method::get);
  // Pinning the count makes an added or lost header fail here, even one not checked by name below.
  EXPECT_EQ(request.headers.size(), 4u);
  EXPECT_EQ(request.headers.at("Accept"), "application/json");
  EXPECT_EQ(request.headers.at("OCS-APIRequest"), "true");
}

TEST(NextcloudCapabilities, ReadsTheDocumentLeniently) {
  const auto full = NextcloudCapabilities::parse(ok(document(R"({
    "version":{"major":29,"string":"29.0.1"},
    "capabilities":{"files":{"chunking":"1.0"},"files_sharing":{"public":{"enabled":true}},
      "checksums":{"supportedTypes":["SHA1","Adler32"]},"dav":{"checksums":["sha1","MD5"]}}})")));
  // The two checksum lists merge in reading order, lower-cased and without repeats: SHA1, Adler32,
  // then sha1, MD5 gives sha1, adler32, md5.
  EXPECT_EQ(full, (NextcloudCapabilities{29, "29.0.1", true, {"sha1", "adler32", "md5"}, true}));
  EXPECT_TRUE(full.isSupported());
  EXPECT_EQ(full.preferredChecksumAlgorithm(), "sha1");

  const auto bare = NextcloudCapabilities::parse(ok(document("{}")));
  EXPECT_EQ(bare, NextcloudCapabilities{});
  // An unknown major version counts as supported; a known one has to reach 28, as the loop below
  // shows.
  EXPECT_TRUE(bare.isSupported());
  EXPECT_EQ(bare.preferredChecksumAlgorithm(), std::nullopt);

  // Either block is enough to enable chunking. A string counts unless it is empty or "0", so even
  // "false" enables it; true and the number 2 count as well, but an array does not.
  const std::pair<std::string, bool> chunking[] = {
      {R"({"files":{"chunking":"0"}})", false},          {R"({"dav":{"chunking":true}})", true},
      {R"({"files":{"chunking":"false"}})", true},        {R"({"files":{"chunking":0},"dav":{"chunking":2}})", true},
      {R"({"files":{"chunking":""},"dav":{"chunking":[1]}})", false},
  };
  for (const auto& [capabilities, expected] : chunking)
    EXPECT_EQ(NextcloudCapabilities::parse(ok(document(R"({"capabilities":)" + capabilities + "}"))).supportsChunking,
              expected)
        << capabilities;

  // A value of the wrong type costs its own field or list element, not the whole document: the
  // string "30" is not converted to a number, and the 1 among the checksums is dropped while its
  // neighbour stays. Unknown algorithm names such as "x" are kept.
  const auto mistyped = NextcloudCapabilities::parse(ok(document(
      R"({"version":{"major":"30","string":5},"capabilities":{"checksums":{"supportedTypes":["sha256",1]},"dav":{"checksums":["SHA256","x"]},"files_sharing":{"public":{"enabled":"yes"}}}})")));
  EXPECT_EQ(mistyped.majorVersion, std::nullopt);
  EXPECT_EQ(mistyped.versionString, "inconnue");
  EXPECT_EQ(mistyped.checksumAlgorithms, (std::vector<std::string>{"sha256", "x"}));
  EXPECT_FALSE(mistyped.supportsPublicLinks);
  EXPECT_EQ(mistyped.preferredChecksumAlgorithm(), "sha256");

  for (int64_t major : {27, 28, 29}) {
    NextcloudCapabilities capabilities;
    capabilities.majorVersion = major;
    EXPECT_EQ(capabilities.isSupported(), major >= 28);
  }
  // The algorithm is upper-cased for the header, while the digest keeps its case.
  EXPECT_EQ(NextcloudCapabilities::checksumHeaderValue("ab12", "sha256"), "SHA256:ab12");
}

TEST(NextcloudCapabilities, Failures) {
  // Statuses are judged before the body, which is empty in the first three rows. Valid JSON that
  // is not an object, such as [], gives the same error as broken JSON, and an ocs.data of the
  // wrong type is reported as absent.
  const std::pair<HTTPResponse, SyncError> cases[] = {
      {HTTPResponse(401, {}, ""), SyncError::credentialsRevoked()},
      {HTTPResponse(507, {}, ""), SyncError::quotaExceeded()},
      {HTTPResponse(500, {}, ""), SyncError::unexpectedStatus(500, "capacités du serveur")},
      {ok("[]"), SyncError::malformedResponse("capacités : JSON illisible")},
      {ok("{"), SyncError::malformedResponse("capacités : JSON illisible")},
      {ok("{}"), SyncError::malformedResponse("capacités : bloc « ocs.data » absent")},
      {ok(R"({"ocs":{"data":[]}})"), SyncError::malformedResponse("capacités : bloc « ocs.data » absent")},
  };
  for (const auto& [response, expected] : cases) {
    SCOPED_TRACE(response.body);
    try {
      NextcloudCapabilities::parse(response);
      // Reached when parse returns normally, so a missing exception fails the row.
      ADD_FAILURE();
    } catch (const SyncError& error) {
      EXPECT_EQ(error, expected);
    }
  }
}

// 2024-01-31T23:30:00Z: still January in London, already February in Paris.
const Date kEndOfJanuary = dateFromUTC(2024, 1, 31, 23, 30);
const Date kMarch = dateFromUTC(2024, 3, 10);

TEST(CellularAllowance, AnswersFollowThePolicyAndTheMonth) {
  EXPECT_EQ(CellularAllowance::month(kEndOfJanuary, "Europe/London"), "2024-01");
  EXPECT_EQ(CellularAllowance::month(kEndOfJanuary, "Europe/Paris"), "2024-02");

  struct Case {
    CellularPolicy policy;
    int64_t used;
    // No value means no limit, which is different from 0, nothing left.
    std::optional<int64_t> remaining;
    bool allows, reached;
  };
  // The cap is reached at equality: 99 of 100 leaves 1, 100 leaves 0, and 500 still gives 0
  // instead of -400. Wi-Fi only refuses cellular without reporting a reached cap, so the two flags
  // are not opposites of each other.
  const Case cases[] = {
      {CellularPolicy::capped(0), 0, 0, false, true},
      {CellularPolicy::capped(100), 99, 1, true, false},
      {CellularPolicy::capped(100), 100, 0, false, true},
      {CellularPolicy::capped(100), 500, 0, false, true},
      {CellularPolicy::wifiOnly(), 0, 0, false, false},
      {CellularPolicy::unlimited(), 10, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    CellularAllowance allowance(c.policy, CellularUsage{"2024-03", c.used}, "UTC");
    EXPECT_EQ(allowance.used(kMarch), c.used);
    EXPECT_EQ(allowance.remaining(kMarch), c.remaining);
    EXPECT_EQ(allowance.allowsCellular(kMarch), c.allows);
    EXPECT_EQ(allowance.capReached(kMarch), c.reached);
  }
  // Last month's count is this month's zero.
  const CellularAllowance old(CellularPolicy::capped(100), CellularUsage{"2024-02", 100}, "UTC");
  // The stored month is compared on reading, so the count restarts without a call to record.
  EXPECT_EQ(old.used(kMarch), 0);
  EXPECT_EQ(old.remaining(kMarch), 100);
}

TEST(CellularAllowance, RecordingRollsTheMonthOverAndNeverOverflows) {
  CellularAllowance allowance(CellularPolicy::capped(100), std::nullopt, "UTC");
  EXPECT_EQ(allowance.usage(), (CellularUsage{"", 0}));
  EXPECT_EQ(allowance.used(kMarch), 0);
  allowance.record(40, kMarch);
  // A negative amount adds nothing, so the total stays at 40.
  allowance.record(-5, kMarch);
  EXPECT_EQ(allowance.usage(), (CellularUsage{"2024-03", 40}));
  // Even an amount that adds nothing moves the usage to the new month, at zero.
  allowance.record(-5, dateFromUTC(2024, 4, 1));
  EXPECT_EQ(allowance.usage(), (CellularUsage{"2024-04", 0}));
  // Any different month restarts the count, including an earlier one: going back to March gives 7,
  // not 47.
  allowance.record(7, kMarch);
  EXPECT_EQ(allowance.usage(), (CellularUsage{"2024-03", 7}));
  // 7 + INT64_MAX would overflow, so the sum stops at the maximum.
  allowance.record(INT64_MAX, kMarch);
  EXPECT_EQ(allowance.usage().bytes, INT64_MAX);

  // Subtracting INT64_MIN from the cap would overflow; a negative stored count leaves the whole
  // cap available instead.
  const CellularAllowance negative(CellularPolicy::capped(INT64_MAX), CellularUsage{"2024-03", INT64_MIN}, "UTC");
  EXPECT_EQ(negative.remaining(kMarch), INT64_MAX);
}

TEST(CellularPolicy, JSONForms) {
  EXPECT_EQ(json::write(CellularPolicy::capped(5).toJSON(), json::Style::compactSorted), R"({"capped":{"bytesPerMonth":5}})");
  EXPECT_EQ(json::write(CellularPolicy::wifiOnly().toJSON(), json::Style::compactSorted), R"({"wifiOnly":{}})");
  // Exactly one known key must be present, and its value must be an object. Unknown keys are
  // ignored beside it and inside it, but a cap needs a whole number of bytes.
  const std::pair<const char*, std::optional<CellularPolicy>> cases[] = {
      {R"({"unlimited":{"x":1},"other":3})", CellularPolicy::unlimited()},
      {R"({"capped":{"bytesPerMonth":9}})", CellularPolicy::capped(9)},
      {R"({})", std::nullopt},
      {R"({"wifiOnly":{},"unlimited":{}})", std::nullopt},
      {R"({"capped":{}})", std::nullopt},
      {R"({"wifiOnly":true})", std::nullopt},
      {R"({"capped":{"bytesPerMonth":1.5}})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const json::Value value = json::parse(text);
    if (expected) {
      EXPECT_EQ(CellularPolicy::fromJSON(json::Reader(value)), *expected);
    } else {
      EXPECT_THROW(CellularPolicy::fromJSON(json::Reader(value)), json::DecodingError);
    }
  }
  // The table already requires {} to throw; this checks the wording.
  try {
    CellularPolicy::fromJSON(json::Reader(json::parse("{}")));
  } catch (const json::DecodingError& error) {
    EXPECT_EQ(error.message(), "Invalid number of keys found, expected one.");
  }
  const CellularUsage usage{"2024-03", 12};
  EXPECT_EQ(CellularUsage::fromJSON(json::Reader(json::parse(json::write(usage.toJSON(), json::Style::compactSorted)))), usage);
  EXPECT_THROW(CellularUsage::fromJSON(json::Reader(json::parse(R"({"month":"x"})"))), json::DecodingError);
}

TEST(CertificateTrust, NormalisedAndDisplayForms) {
  // Only hexadecimal digits survive, in lower case, so separators, line breaks and "zz" vanish.
  EXPECT_EQ(CertificateTrustSettings::normalize("AB:CD ef\n12:zz"), "abcdef12");
  // Digits are paired from the left, and an odd last digit stands alone.
  EXPECT_EQ(CertificateTrustSettings::display("abcde"), "AB:CD:E");
  EXPECT_EQ(CertificateTrustSettings::display("zz"), "");
  const CertificateTrustSettings built({"AA:BB"}, {"Cc Dd", "xyz"});
  EXPECT_EQ(built.acceptedAuthorities, std::vector<std::string>{"aabb"});
  // "xyz" has no hexadecimal digit, yet its entry stays as an empty string instead of being
  // dropped.
  EXPECT_EQ(built.pinnedPublicKeys, (std::vector<std::string>{"ccdd", ""}));
  const CertificateTrustSettings read =
      CertificateTrustSettings::fromJSON(json::Reader(json::parse(R"({"acceptedAuthorities":["AA:BB"],"pinnedPublicKeys":[]})")));
  // Reading JSON keeps the text as stored, unlike the constructor above.
  EXPECT_EQ(read.acceptedAuthorities, std::vector<std::string>{"AA:BB"});
  EXPECT_FALSE(read.isPinned());
  // Pinning depends on the list having an entry, even an empty one.
  EXPECT_TRUE(CertificateTrustSettings({}, {""}).isPinned());
  EXPECT_THROW(CertificateTrustSettings::fromJSON(json::Reader(json::parse(R"({"acceptedAuthorities":[]})"))), json::DecodingError);
}

TEST(CertificateTrust, Decisions) {
  using Decision = CertificateTrustDecision;
  const CertificateTrustSettings pinned({}, {"ab:cd"});
  const CertificateTrustSettings none;
  struct Case {
    // Held by reference, so the settings above must outlive the table.
    const CertificateTrustSettings& settings;
    std::optional<std::string> key;
    bool trusted;
    std::vector<std::string> chain;
    Decision expected;
  };
  // With pins, the key is checked first: a missing or different key is rejected even when the
  // chain is trusted. A matching key does not replace chain trust; an untrusted chain still leads
  // to a question about its last entry, normalised from "AA:BB" to "aabb", or to a rejection when
  // the chain is empty.
  const Case cases[] = {
      {pinned, std::nullopt, true, {"x"}, Decision::reject()},
      {pinned, "ffff", true, {"x"}, Decision::reject()},
      {pinned, "AB CD", true, {}, Decision::trust()},
      {pinned, "abcd", false, {}, Decision::reject()},
      {pinned, "abcd", false, {"11", "AA:BB"}, Decision::askUser("aabb")},
      {none, std::nullopt, true, {}, Decision::trust()},
      {none, std::nullopt, false, {}, Decision::reject()},
      {none, "x", false, {"0A"}, Decision::askUser("0a")},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(CertificateTrustPolicy::decide({c.trusted, false, c.chain, c.key}, c.settings), c.expected);
  }
  // The second flag, false throughout the table, is enough for trust when nothing is pinned,
  // despite an untrusted and empty chain.
  EXPECT_EQ(CertificateTrustPolicy::decide({false, true, {}, std::nullopt}, none), Decision::trust());
  // An empty pinned entry never lets a key without digits through.
  EXPECT_EQ(CertificateTrustPolicy::decide({true, false, {}, "zz"}, CertificateTrustSettings({}, {""})), Decision::reject());
}

}  // namespace
}  // namespace quorvane
