// The velpack codec on memory: decode_block, encode_block (the greedy
// encoder, byte for byte what velpack -e writes) and encode_best (the
// smallest stream). Results are OutputBuffer blocks freed with output_free.
#pragma once

#include "codec/best_encoder.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/output_buffer.h"
#include "codec/stream_format.h"
