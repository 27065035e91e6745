// What a killed synchronisation run leaves in its state folder: scratch files and folders of the
// downloads and checks it was making, and the hidden temporaries of its state writes. The next
// run removes them before it starts, so that they never pile up.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/common/file_system.h"

namespace quorvane {

// Whether a name in the scratch folder is one that a run gives its scratch files and folders.
bool isRunScratchName(std::string_view name);

// Removes, in `stateFolder` and its "scratch" folder, what earlier runs left there under the
// names runs use (isRunScratchName, the hidden temporaries of atomic writes), last changed
// before this process started. A link is removed as itself, never followed; a failure leaves
// the item for the next run.
void removeRunLeftovers(FileSystem& fileSystem, const std::filesystem::path& stateFolder);

}  // namespace quorvane
