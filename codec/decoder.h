// The decoder: a compressed block in, the plain block and warnings out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/output_buffer.h"

// Warnings are not failures: the output is complete up to where they arose.
enum : unsigned {
    DECODE_NO_END_CODE = 1u << 0,        // the input ended before an end code
    DECODE_BAD_CODED_LENGTH = 1u << 1,   // decoding did not stop at the last byte
    DECODE_BAD_BACK_REFERENCE = 1u << 2, // a copy reached before the output's start
};

struct DecodeResult {
    OutputBuffer output; // the plain bytes; the caller frees it with output_free
    size_t read_pos;     // where decoding stopped, counted from the marker
    unsigned warnings;   // DECODE_* flags
};

// Decodes the codes that follow the marker byte at stream[0] (the marker
// itself is not checked here). Never reads outside stream[0, length).
DecodeResult decode_block(const uint8_t* stream, size_t length);

// Stream bytes that the code at `code` occupies, code byte included, when
// `available` stream bytes start there; more than available for a code cut
// off by the end.
size_t code_size_at(const uint8_t* code, size_t available);

// Output bytes that the complete code at `code` appends (0 for OP_END).
size_t code_output_size(const uint8_t* code);

// The -d command: decodes the file at in_path into out_path, printing its
// progress, checks and warnings. Ends the process on any failure.
void decode_file(const char* in_path, char* out_path);
