// The reply of a synchronisation action: a run's outcome worded for the user, or the question
// (or refusal) when the remote folder holds another vault.
#pragma once

#include <string>
#include <string_view>

#include "bridge/network_records.h"
#include "core/sync/sync_outcome.h"

namespace quorvane {

// The summary line and one line per anomaly, or the vault conflict's question; `service` is
// "Nextcloud" (named in the question) or "dossier".
NetworkReply syncReply(const SyncOutcome& outcome, std::string_view service);

// One anomaly as its line of the summary.
std::string anomalyLine(const SyncAnomaly& anomaly);

}  // namespace quorvane
