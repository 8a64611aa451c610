// `velkit patch ...`: patches (VCDIFF as xdelta writes it, PPF 3.0, BPS)
// made from two images, applied to an original, inspected; and the patch of
// a disc replace run made from its plan, without a second image on disk.
#pragma once

#include <string>

#include "disc/velpack_disc.h"
#include "programs/velkit/options.h"

namespace velkit {

int patch_make(const Options& options);
int patch_apply(const Options& options);
int patch_info(const Options& options);

// Writes to --patch the patch that turns the image `disc` holds into the
// image with `plan`'s writes laid over it; false with `why` set, and
// nothing written.
bool patch_of_plan(const Options& options, const velpack::DiscImage& disc, const velpack::ReplacePlan& plan,
                   std::string& why);

} // namespace velkit
