/* What the page needs beyond velpack_c.h: the code walk handed over in
 * batches of fixed-size records, so that JavaScript takes thousands of codes
 * per call instead of reading one struct at a time, a record's operands in
 * words, the count of kinds; and the layouts of velpack_buffer and of the
 * scan's result pinned where codec.js reads them. */
#include <stddef.h>
#include <stdint.h>

#include "codec/velpack_c.h"

/* codec.js reads a velpack_buffer at these byte offsets (wasm32). */
_Static_assert(offsetof(velpack_buffer, data) == 0, "codec.js: BUFFER_DATA");
_Static_assert(offsetof(velpack_buffer, size) == 4, "codec.js: BUFFER_SIZE");
_Static_assert(offsetof(velpack_buffer, warnings) == 8, "codec.js: BUFFER_WARNINGS");
_Static_assert(offsetof(velpack_buffer, stream_size) == 12, "codec.js: BUFFER_STREAM_SIZE");
_Static_assert(sizeof(velpack_buffer) == 16, "codec.js: BUFFER_BYTES");

/* ... and a velpack_scan_result, and each velpack_found of its list. */
_Static_assert(offsetof(velpack_scan_result, streams) == 0, "codec.js: SCAN_STREAMS");
_Static_assert(offsetof(velpack_scan_result, count) == 4, "codec.js: SCAN_COUNT");
_Static_assert(offsetof(velpack_scan_result, candidates) == 8, "codec.js: SCAN_CANDIDATES");
_Static_assert(sizeof(velpack_scan_result) == 12, "codec.js: SCAN_BYTES");
_Static_assert(offsetof(velpack_found, offset) == 0, "codec.js: FOUND_OFFSET");
_Static_assert(offsetof(velpack_found, stream_size) == 4, "codec.js: FOUND_STREAM_SIZE");
_Static_assert(offsetof(velpack_found, plain_size) == 8, "codec.js: FOUND_PLAIN_SIZE");
_Static_assert(offsetof(velpack_found, greedy) == 12, "codec.js: FOUND_GREEDY");
_Static_assert(offsetof(velpack_found, smallest) == 16, "codec.js: FOUND_SMALLEST");
_Static_assert(offsetof(velpack_found, verdict) == 20, "codec.js: FOUND_VERDICT");
_Static_assert(sizeof(velpack_found) == 24, "codec.js: FOUND_BYTES");

/* One code as six 32-bit words (codec.js unpacks them the same way):
 *   0  offset of the code byte in the stream
 *   1  where its output starts in the plain data
 *   2  plain bytes it writes | stream bytes it occupies << 16
 *   3  code byte | kind << 8 | cut << 13 | bad reference << 14
 *      | pattern size << 15 | step (as a signed byte) << 24
 *   4  count | distance << 16
 *   5  the pattern bytes, the first in the low byte
 * Every field fits: a code occupies at most 262 stream bytes and writes at
 * most 1028, counts reach 275 and distances 4096. */
enum { RECORD_WORDS = 6 };

static void pack(const velpack_code* c, uint32_t* r)
{
    r[0] = (uint32_t)c->offset;
    r[1] = (uint32_t)c->output_offset;
    r[2] = (uint32_t)c->output_size | (uint32_t)c->stream_size << 16;
    r[3] = (uint32_t)c->code | (uint32_t)c->kind << 8 | (uint32_t)(c->cut != 0) << 13 |
           (uint32_t)(c->bad_reference != 0) << 14 | (uint32_t)c->pattern_size << 15 |
           (uint32_t)(uint8_t)(int8_t)c->step << 24;
    r[4] = (uint32_t)c->count | (uint32_t)c->distance << 16;
    r[5] = (uint32_t)c->pattern[0] | (uint32_t)c->pattern[1] << 8 |
           (uint32_t)c->pattern[2] << 16;
}

/* The record of pack() as the code it came from, for the fields that
 * velpack_describe_operands reads. */
static velpack_code unpack(const uint32_t* r)
{
    velpack_code c = {0};
    c.offset = r[0];
    c.output_offset = r[1];
    c.output_size = r[2] & 0xFFFF;
    c.stream_size = r[2] >> 16;
    c.code = (uint8_t)r[3];
    c.kind = (uint8_t)(r[3] >> 8 & 0x1F);
    c.cut = (uint8_t)(r[3] >> 13 & 1);
    c.bad_reference = (uint8_t)(r[3] >> 14 & 1);
    c.pattern_size = (uint8_t)(r[3] >> 15 & 3);
    c.step = (int8_t)(uint8_t)(r[3] >> 24);
    c.count = r[4] & 0xFFFF;
    c.distance = r[4] >> 16;
    c.pattern[0] = (uint8_t)r[5];
    c.pattern[1] = (uint8_t)(r[5] >> 8);
    c.pattern[2] = (uint8_t)(r[5] >> 16);
    return c;
}

/* The operands of the code at `record` in words, as velpack_describe_operands
 * writes them. */
size_t velpack_web_describe(const uint32_t* record, char* text, size_t capacity)
{
    velpack_code code = unpack(record);
    return velpack_describe_operands(&code, text, capacity);
}

unsigned velpack_web_kind_count(void)
{
    return VELPACK_KIND_COUNT;
}

unsigned velpack_web_max_plain_size(void)
{
    return VELPACK_MAX_PLAIN_SIZE;
}

/* Fills up to `capacity` records with the walk's next codes; returns how
 * many, 0 once the walk is over. */
size_t velpack_web_walk_batch(velpack_walk* walk, uint32_t* records, size_t capacity)
{
    velpack_code code;
    size_t n = 0;
    while (n < capacity && velpack_walk_next(walk, &code)) {
        pack(&code, records + n * RECORD_WORDS);
        ++n;
    }
    return n;
}
