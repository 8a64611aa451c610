// The code walk's text, for the C interface, which must not allocate it.
#pragma once

#include <cstddef>

#include "codec/velpack.h"

namespace velpack {

// describe_operands into text[0, capacity), cut short and ended by a NUL as
// snprintf does; returns the whole text's length.
size_t write_operands(const Code& code, char* text, size_t capacity);

} // namespace velpack
