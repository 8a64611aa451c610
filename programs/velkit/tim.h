// `velkit tim ...`: TIM pictures. info shows their layout, export writes
// one as PNG (one a CLUT row with --all-cluts), import puts a PNG back into
// a copy of a template TIM, exactly, through the picture library.
#pragma once

#include "programs/velkit/options.h"

namespace velkit {

int tim_info(const Options& options);
int tim_export(const Options& options);
int tim_import(const Options& options);

} // namespace velkit
