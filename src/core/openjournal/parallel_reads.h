// The fan-out of independent reads moved to the common helpers, where the journal store's scan
// uses it too; kept here for the open journal's existing includes.
#pragma once

#include "core/common/parallel_reads.h"
