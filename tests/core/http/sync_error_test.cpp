#include "core/http/sync_error.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(SyncError, FromStatusMapsCredentialAndQuotaStatuses) {
  EXPECT_EQ(SyncError::from(401, "rapport différentiel"), SyncError::credentialsRevoked());
  EXPECT_EQ(SyncError::from(403, ""), SyncError::credentialsRevoked());
  EXPECT_EQ(SyncError::from(507, "envoi"), SyncError::quotaExceeded());
  const SyncError notFound = SyncError::from(404, "rapport différentiel");
  EXPECT_EQ(notFound.errorCase(), SyncError::Case::unexpectedStatus);
  EXPECT_EQ(notFound.status(), 404);
  EXPECT_EQ(notFound.detail(), "rapport différentiel");
  EXPECT_EQ(SyncError::from(200, "liste"), SyncError::unexpectedStatus(200, "liste"));
}

TEST(SyncError, EqualityNeedsTheSameCaseAndPayload) {
  EXPECT_EQ(SyncError::unexpectedStatus(404, "a"), SyncError::unexpectedStatus(404, "a"));
  EXPECT_FALSE(SyncError::unexpectedStatus(404, "a") == SyncError::unexpectedStatus(405, "a"));
  EXPECT_FALSE(SyncError::unexpectedStatus(404, "a") == SyncError::unexpectedStatus(404, "b"));
  EXPECT_FALSE(SyncError::malformedResponse("x") == SyncError::unsupportedServer("x"));
  EXPECT_FALSE(SyncError::invalidServerURL("x") == SyncError::insecureServerURL("x"));
  EXPECT_FALSE(SyncError::cancelled() == SyncError::vaultChanged());
}

TEST(SyncError, PlainDescriptions) {
  const std::pair<SyncError, const char*> cases[] = {
      {SyncError::invalidServerURL("adresse contenant des identifiants"),
       "invalidServerURL(\"adresse contenant des identifiants\")"},
      {SyncError::insecureServerURL("http://cloud.example.org"), "insecureServerURL(\"http://cloud.example.org\")"},
      {SyncError::unexpectedStatus(404, "rapport différentiel"),
       "unexpectedStatus(404, detail: \"rapport différentiel\")"},
      {SyncError::malformedResponse("réponse \"vide\"\\"), "malformedResponse(\"réponse \\\"vide\\\"\\\\\")"},
      {SyncError::unsupportedServer("a\nb\tc\rd\x01" "e\x7F" "f\xC2\x85g\xE2\x80\xA8"),
       "unsupportedServer(\"a\\nb\\tc\\rd\\u{1}e\\u{7F}f\\u{85}g\xE2\x80\xA8\")"},
      {SyncError::malformedResponse(std::string("a\0b", 3)), "malformedResponse(\"a\\0b\")"},
      {SyncError::credentialsRevoked(), "credentialsRevoked"},
      {SyncError::quotaExceeded(), "quotaExceeded"},
      {SyncError::loginTimedOut(), "loginTimedOut"},
      {SyncError::cancelled(), "cancelled"},
      {SyncError::vaultChanged(), "vaultChanged"},
      {SyncError::unsafeVaultMerge(), "unsafeVaultMerge"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_STREQ(error.what(), expected);
    EXPECT_EQ(error.plainDescription(), expected);
    EXPECT_EQ(error.userText(), std::nullopt);
  }
}

TEST(SyncError, AddressErrorsNeverHoldOrDescribeAPassword) {
  const SyncError cases[] = {
      SyncError::invalidServerURL("https://anne:hunter2@cloud.example.org/dav"),
      SyncError::insecureServerURL("http://anne:hunter2@cloud.example.org"),
      SyncError::invalidServerURL("https://anne:hun ter2@cloud.example.org"),
  };
  for (const auto& error : cases) {
    EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
    EXPECT_EQ(error.text().find("anne"), std::string::npos) << error.text();
    EXPECT_NE(std::string(error.what()).find("cloud.example.org"), std::string::npos) << error.what();
  }
  EXPECT_STREQ(SyncError::insecureServerURL("http://anne:hunter2@h/p").what(), "insecureServerURL(\"http://h/p\")");
}

}  // namespace
}  // namespace quorvane
