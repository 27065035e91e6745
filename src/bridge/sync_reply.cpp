/*
 * Turns the outcome of a synchronisation run into the reply shown to the user. A vault conflict
 * takes precedence and yields a question or a refusal; otherwise the run is summed up in one line,
 * followed by one line per anomaly. The functions only read the outcome and build strings, so they
 * need no order of calls.
 */
#include "bridge/sync_reply.h"

#include <cstdint>

namespace quorvane {
namespace {

// Escapes byte by byte, so UTF-8 sequences and other control bytes pass through unchanged. The
// path a"b comes out as "a\"b", with the outer quotes included.
std::string quotedPath(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// The warning flag is set in both cases; canJoin tells the question from the refusal.
NetworkReply conflictReply(const VaultConflict& conflict, std::string_view service) {
  NetworkReply reply;
  if (conflict.canJoin) {
    reply.message = std::string("Ce dossier contient déjà un coffre. Relier le coffre local vide à ce coffre") +
                    (service == "Nextcloud" ? " Nextcloud" : "") + " ?";
  } else {
    reply.message = "Ce dossier contient un autre coffre. Pour y accéder, choisissez un coffre local vide.";
  }
  reply.warning = true;
  reply.remoteID = conflict.remoteID;
  reply.canJoin = conflict.canJoin;
  return reply;
}

NetworkReply summaryReply(const SyncOutcome& outcome) {
  std::string message;
  if (outcome.stoppedAtVaultSettings) {
    message = "Synchronisation suspendue.";
  } else {
    // Audio uploads are counted from their list and journal entries from a ready count: 2 audio
    // items and 3 entries read as 5 sent.
    const int64_t sent = static_cast<int64_t>(outcome.uploadedAudio.size()) + outcome.uploadedJournalEntries;
    const int64_t received = static_cast<int64_t>(outcome.downloaded.size()) + outcome.downloadedJournalEntries;
    message = "Synchronisation terminée. " + std::to_string(sent) + " souvenir(s) envoyé(s), " +
              std::to_string(received) + " reçu(s).";
  }
  // Also appended to a suspended run, whose message gives no totals.
  for (const SyncAnomaly& anomaly : outcome.anomalies) message += "\n" + anomalyLine(anomaly);
  NetworkReply reply;
  reply.message = std::move(message);
  reply.warning = outcome.stoppedAtVaultSettings || !outcome.isClean();
  return reply;
}

}  // namespace

NetworkReply syncReply(const SyncOutcome& outcome, std::string_view service) {
  // A conflict hides the totals and anomalies of the same outcome.
  if (outcome.vaultConflict) return conflictReply(*outcome.vaultConflict, service);
  return summaryReply(outcome);
}

std::string anomalyLine(const SyncAnomaly& anomaly) {
  // Without a memo the parentheses stay empty, as in "remoteLoss()".
  const std::string id = anomaly.memoID ? anomaly.memoID->rawValue() : "";
  switch (anomaly.kind) {
    case SyncAnomaly::Case::actionFailed:
      return anomaly.count ? anomaly.text + " (HTTP " + std::to_string(*anomaly.count) + ")" : anomaly.text;
    case SyncAnomaly::Case::remoteLoss: return "remoteLoss(" + id + ")";
    case SyncAnomaly::Case::audioMismatch:
      // A missing local count is written as 0, but a missing remote count as nil, so an unknown
      // remote size is not mistaken for an empty file.
      return "audioMismatch(" + id + ", localByteCount: " + std::to_string(anomaly.count.value_or(0)) +
             ", remoteByteCount: " +
             (anomaly.remoteByteCount ? "Optional(" + std::to_string(*anomaly.remoteByteCount) + ")" : "nil") + ")";
    case SyncAnomaly::Case::audioUnavailable: return "audioUnavailable(" + id + ")";
    case SyncAnomaly::Case::audioUnreadable: return "audioUnreadable(" + id + ", path: " + quotedPath(anomaly.text) + ")";
    case SyncAnomaly::Case::conflictPreserved: return "conflictPreserved(" + id + ")";
    case SyncAnomaly::Case::checksumMismatch:
      return "checksumMismatch(" + id + ", path: " + quotedPath(anomaly.text) + ")";
    case SyncAnomaly::Case::passLimitReached: return "passLimitReached(" + std::to_string(anomaly.count.value_or(0)) + ")";
    case SyncAnomaly::Case::differentVault: return "differentVault";
  }
  // Reached only by a value outside the cases above.
  return "differentVault";
}

}  // namespace quorvane
