// The network actions' rules that need no server: the origin rule of pairing, and the wording
// of a synchronisation's outcome.
#include <gtest/gtest.h>

#include "bridge/network_bridge.h"
#include "bridge/sync_reply.h"
#include "core/common/json.h"

namespace quorvane {
namespace {

TEST(NetworkBridge, SameOriginKeepsSchemeHostAndPort) {
  const Url base = *Url::parse("https://cloud.example.org/nextcloud");
  const struct {
    const char* candidate;
    bool same;
  } cases[] = {
      {"https://cloud.example.org/index.php/login/v2/poll", true},
      {"HTTPS://Cloud.Example.ORG/login", true},          // scheme and host case
      {"https://cloud.example.org:443/poll", true},       // the default port written out
      {"https://cloud.example.org/autre?x=1#y", true},     // paths and queries do not count
      {"https://cloud.example.org:8443/poll", false},
      {"http://cloud.example.org/poll", false},
      {"https://evil.example.org/poll", false},
      {"https://cloud.example.org.evil.example/poll", false},
      {"https://moi@cloud.example.org/poll", false},
      {"https://moi:secret@cloud.example.org/poll", false},
      {"https://@cloud.example.org/poll", false},
      {"mailto:cloud.example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkBridge::sameOrigin(base, *Url::parse(c.candidate)), c.same) << c.candidate;
  EXPECT_TRUE(NetworkBridge::sameOrigin(*Url::parse("https://h:8443"), *Url::parse("https://h:8443/p")));
  EXPECT_FALSE(NetworkBridge::sameOrigin(*Url::parse("https://h:8443"), *Url::parse("https://h/p")));
}

std::string encoded(const NetworkReply& reply) { return json::write(reply.encode(), json::Style::compactEscaped); }

TEST(SyncReply, SummaryCountsMemosAndEntriesAndListsAnomalies) {
  const MemoID a = MemoID::fromRawValue("01JP9E0Y3W0123456789ABCDEF").value();
  SyncOutcome outcome;
  outcome.uploadedAudio = {a, a, a};
  outcome.uploadedJournalEntries = 2;
  outcome.downloaded = {a};
  EXPECT_EQ(encoded(syncReply(outcome, "Nextcloud")),
            R"({"message":"Synchronisation terminée. 5 souvenir(s) envoyé(s), 1 reçu(s).","warning":false})");

  outcome.anomalies = {SyncAnomaly::actionFailed("envoi refusé", 404), SyncAnomaly::actionFailed("lecture", std::nullopt),
                       SyncAnomaly::audioMismatch(a, 12, 10), SyncAnomaly::audioMismatch(a, 12, std::nullopt),
                       SyncAnomaly::audioUnreadable(a, "/memos/a \"b\"\\c\td\ne\rf.m4a"),
                       SyncAnomaly::checksumMismatch(a, "/memos/x.m4a"), SyncAnomaly::remoteLoss(a),
                       SyncAnomaly::audioUnavailable(a), SyncAnomaly::conflictPreserved(a),
                       SyncAnomaly::passLimitReached(4), SyncAnomaly::differentVault()};
  const NetworkReply reply = syncReply(outcome, "dossier");
  EXPECT_EQ(*reply.message,
            "Synchronisation terminée. 5 souvenir(s) envoyé(s), 1 reçu(s).\n"
            "envoi refusé (HTTP 404)\n"
            "lecture\n"
            "audioMismatch(01JP9E0Y3W0123456789ABCDEF, localByteCount: 12, remoteByteCount: Optional(10))\n"
            "audioMismatch(01JP9E0Y3W0123456789ABCDEF, localByteCount: 12, remoteByteCount: nil)\n"
            "audioUnreadable(01JP9E0Y3W0123456789ABCDEF, path: \"/memos/a \\\"b\\\"\\\\c\\td\\ne\\rf.m4a\")\n"
            "checksumMismatch(01JP9E0Y3W0123456789ABCDEF, path: \"/memos/x.m4a\")\n"
            "remoteLoss(01JP9E0Y3W0123456789ABCDEF)\n"
            "audioUnavailable(01JP9E0Y3W0123456789ABCDEF)\n"
            "conflictPreserved(01JP9E0Y3W0123456789ABCDEF)\n"
            "passLimitReached(4)\n"
            "differentVault");
  EXPECT_EQ(reply.warning, true);
  EXPECT_FALSE(reply.remoteID || reply.canJoin);

  SyncOutcome stopped;
  stopped.stoppedAtVaultSettings = true;
  EXPECT_EQ(encoded(syncReply(stopped, "dossier")), R"({"message":"Synchronisation suspendue.","warning":true})");
}

TEST(SyncReply, AVaultConflictAsksOrRefusesWithoutAnomalies) {
  SyncOutcome outcome;
  outcome.vaultConflict = VaultConflict{"LOCAL", "REMOTE", true, "/Q"};
  outcome.anomalies = {SyncAnomaly::differentVault()};
  EXPECT_EQ(encoded(syncReply(outcome, "Nextcloud")),
            R"({"message":"Ce dossier contient déjà un coffre. Relier le coffre local vide à ce coffre Nextcloud ?",)"
            R"("warning":true,"remoteID":"REMOTE","canJoin":true})");
  EXPECT_EQ(*syncReply(outcome, "dossier").message,
            "Ce dossier contient déjà un coffre. Relier le coffre local vide à ce coffre ?");
  outcome.vaultConflict->canJoin = false;
  EXPECT_EQ(encoded(syncReply(outcome, "dossier")),
            R"({"message":"Ce dossier contient un autre coffre. Pour y accéder, choisissez un coffre local vide.",)"
            R"("warning":true,"remoteID":"REMOTE","canJoin":false})");
}

TEST(NetworkReply, MembersKeepTheirOrder) {
  NetworkReply reply;
  reply.canJoin = false;
  reply.remoteID = "R";
  reply.pending = true;
  reply.password = "p";
  reply.login = "l";
  reply.server = "https://s";
  reply.token = "t";
  reply.poll = "https://p";
  reply.loginURL = "https://u";
  reply.warning = false;
  reply.message = "m";
  EXPECT_EQ(encoded(reply), R"({"message":"m","warning":false,"loginURL":"https:\/\/u","poll":"https:\/\/p",)"
                            R"("token":"t","server":"https:\/\/s","login":"l","password":"p","pending":true,)"
                            R"("remoteID":"R","canJoin":false})");
}

}  // namespace
}  // namespace quorvane
