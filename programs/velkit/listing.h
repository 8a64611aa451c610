// `velkit list`: each stream code by code, then a summary by kind of code,
// as text or JSON. The stream is walked, never decoded, so a stream of any
// output size costs only the memory of its file.
#pragma once

#include "programs/velkit/options.h"

namespace velkit {

// Lists every file in turn; the exit status is the worst of them.
int list_files(const Options& options);

} // namespace velkit
