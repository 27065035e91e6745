// Kept for the code that includes this name: the one CancellationToken of the system lives in
// core/common/cancellation.h (a second definition under the same name would break the program).
#pragma once

#include "core/common/cancellation.h"
