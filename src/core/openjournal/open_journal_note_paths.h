// Which note path every published entry gets, and which entry every note path stands for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "core/common/checksum.h"
#include "core/common/uuid.h"
#include "core/openjournal/open_journal_archive.h"

namespace quorvane {

// The folder names of the archive's folder entries: the first untrashed folder head of each
// identifier, in head order.
std::map<Uuid, std::string> openFolderNames(const OpenJournalArchive& archive);

// Entry identifier → note path for every selected head that gets one. Imported entries keep
// their root and file name first; a contested path (same text after NFC and lower-casing) gets
// the entry's identifier prefix before its extension; a path that is not a note path (folders
// nested too deep) gives the entry no note. Never fails.
std::map<Uuid, std::string> pathsByID(const OpenJournalArchive& archive);
// The same from the archive's orderedHeads(), for a caller that needs them too. With
// `contested`, also the entries whose path was not simply their own: another head tried the path
// they took, or they tried one that was taken. Only for those does the order of the heads, and
// so a revision's file name, change the outcome.
std::map<Uuid, std::string> pathsByID(const std::vector<OpenJournalArchive::Head>& orderedHeads,
                                      std::set<Uuid>* contested = nullptr);

// The folder names of these heads, as openFolderNames gives them for the archive.
std::map<Uuid, std::string> openFolderNames(const std::vector<OpenJournalArchive::Head>& orderedHeads);

// The path a selected head asks for before any contest: its root, folders and name.
std::string openWantedPath(const ArchivedRevision& header, const std::map<Uuid, std::string>& folderNames);

// Note path → entry identifier: every published path, then every note read (its "quorvane-id",
// else the identifier derived from its path and bytes). An unparsable note changes nothing.
std::map<std::string, Uuid> openLinkIDs(const std::map<std::string, std::string>& notes,
                                        const OpenJournalArchive& archive, const ChecksumProvider& checksum);

}  // namespace quorvane
