// The fast loop, included by decoder.cpp once for each loop it builds, each
// time in a namespace of its own: VELPACK_NEAR_SHUFFLE is 1 where near
// copies stay in the short move through SSSE3's shuffle
// (copy_short_shuffled), 0 where they take the way out of it, as SSE2 has
// no instruction for them. Not a header of its own: it uses decoder.cpp's
// helpers.

// Decodes from read_pos while codes start in the fast section, and moves
// read_pos and the output on as far as it went. One dispatch per code,
// through a table of the 256 code bytes: with the compiler's computed goto
// it is made at the end of each handler, so that each has a prediction of
// its own (measured a tenth faster than a switch, whose jump all codes
// share); otherwise it is a switch on the code byte. The table is built
// once, on the first call, from the handlers in the rows' order.
Stop decode_fast(const uint8_t* stream, size_t length, size_t& read_pos,
                 OutputBuffer& out, OutputWindow* window)
{
    if (length < FAST_TAIL || read_pos > length - FAST_TAIL)
        return Stop::NEAR_END;
    const uint8_t* code = stream + read_pos;
    const uint8_t* const fast_end = stream + (length - FAST_TAIL) + 1;
    uint8_t* base = out.base;
    uint8_t* dst = base + out.pos;
    uint8_t* limit = base + out.capacity - OUTPUT_ROOM;
    Stop stop;

// Before each code: the end of the fast section, and room in the output.
#define VELPACK_BEFORE_CODE()                                                                  \
    if (code >= fast_end) {                                                                    \
        stop = Stop::NEAR_END;                                                                 \
        goto done;                                                                             \
    }                                                                                          \
    if (dst > limit)                                                                           \
        grow_output(out, window, base, dst, limit)

#if VELPACK_DECODER_COMPUTED_GOTO
    static const void* const BY_KIND[] = {
        &&on_OP_LITERAL,         &&on_OP_NIBBLE_RUN,      &&on_OP_BYTE_RUN,
        &&on_OP_NIBBLE_PAIR_RUN, &&on_OP_PAIR_RUN,        &&on_OP_TRIPLE_RUN,
        &&on_OP_FIX1_INTERLEAVE, &&on_OP_FIX2_INTERLEAVE, &&on_OP_FIX3_INTERLEAVE,
        &&on_OP_BYTE_UP,         &&on_OP_BYTE_DOWN,       &&on_OP_BYTE_STEP,
        &&on_OP_WORD_STEP,       &&on_OP_COPY_FAR,        &&on_OP_COPY_LONG,
        &&on_OP_COPY_STRIDE8,    &&on_OP_END};
    static const HandlerTable HANDLERS = spread_over_code_bytes(BY_KIND);
#define VELPACK_NEXT_CODE()                                                                    \
    do {                                                                                       \
        VELPACK_BEFORE_CODE();                                                                 \
        goto* HANDLERS.of[*code];                                                              \
    } while (0)
#define VELPACK_ON(OP) on_##OP
#define VELPACK_ON_OTHER_LITERALS
    VELPACK_NEXT_CODE();
    {
#else
#define VELPACK_NEXT_CODE() continue
#define VELPACK_ON(OP) case OP
#define VELPACK_ON_OTHER_LITERALS default:
    for (;;) {
        VELPACK_BEFORE_CODE();
        switch (*code) {
#endif

#define VELPACK_CODE(OP)                                                                       \
    VELPACK_ON(OP) : if (!fast_code<OP>(code, dst, base)) goto bad_reference;                  \
    VELPACK_NEXT_CODE()

        // Literal runs and copies make most of the codes, and mostly follow
        // one another: while they do, they go round a loop of their own
        // (measured about a fifth faster over the sample files than the
        // dispatch jumps). Which of them a code is changes from one code to
        // the next as the data does, so the loop does not branch on it: see
        // SHORT_TABLE.
        VELPACK_ON_OTHER_LITERALS
        VELPACK_ON(OP_LITERAL) :
        VELPACK_ON(OP_COPY_FAR) :
        VELPACK_ON(OP_COPY_STRIDE8) :
        VELPACK_ON(OP_COPY_LONG) :
            for (;;) {
                const ShortRow& row = SHORT_TABLE.of[*code];
                if (row.size == 0) {
                    // The two pattern codes that come most often between
                    // the others (the 16-bit images' pair runs, the sound's
                    // interleaves) stay in the loop: a test here costs less
                    // than the way out to their handlers and back. Their
                    // test comes before the operands are read, which a test
                    // after them made slower for all codes.
                    if (*code == OP_FIX1_INTERLEAVE)
                        fast_code<OP_FIX1_INTERLEAVE>(code, dst, base);
                    else if (*code == OP_PAIR_RUN)
                        fast_code<OP_PAIR_RUN>(code, dst, base);
                    else
                        break;
                    if (code >= fast_end || dst > limit)
                        break;
                    continue;
                }
                const size_t operands = code[1] | size_t(code[2]) << 8;
                const size_t length = row.length.of(operands);
                const size_t distance = row.distance.of(operands);
#if VELPACK_NEAR_SHUFFLE
                if ((length <= SHORT_MOVE) & (distance <= size_t(dst - base))) {
                    copy_short_shuffled(dst, short_source(row, code, dst, distance), distance);
#else
                if ((length <= SHORT_MOVE) & (distance <= size_t(dst - base)) &
                    (distance >= SHORT_BLOCK)) {
                    copy_short(dst, short_source(row, code, dst, distance));
#endif
                    code += row.size;
                    dst += length;
                } else if (*code <= OP_LITERAL_LAST) {
                    fast_code<OP_LITERAL>(code, dst, base);
                } else if (*code == OP_COPY_FAR) {
                    if (!fast_code<OP_COPY_FAR>(code, dst, base))
                        goto bad_reference;
                } else if (*code == OP_COPY_LONG) {
                    if (!fast_code<OP_COPY_LONG>(code, dst, base))
                        goto bad_reference;
                } else if (!fast_code<OP_COPY_STRIDE8>(code, dst, base)) {
                    goto bad_reference;
                }
                if (code >= fast_end || dst > limit)
                    break;
            }
            VELPACK_NEXT_CODE();
        VELPACK_CODE(OP_NIBBLE_RUN);
        VELPACK_CODE(OP_BYTE_RUN);
        VELPACK_CODE(OP_NIBBLE_PAIR_RUN);
        VELPACK_CODE(OP_PAIR_RUN);
        VELPACK_CODE(OP_TRIPLE_RUN);
        VELPACK_CODE(OP_FIX1_INTERLEAVE);
        VELPACK_CODE(OP_FIX2_INTERLEAVE);
        VELPACK_CODE(OP_FIX3_INTERLEAVE);
        VELPACK_CODE(OP_BYTE_UP);
        VELPACK_CODE(OP_BYTE_DOWN);
        VELPACK_CODE(OP_BYTE_STEP);
        VELPACK_CODE(OP_WORD_STEP);
        VELPACK_ON(OP_END) :
            ++code;
            stop = Stop::END_CODE;
            goto done;
#if !VELPACK_DECODER_COMPUTED_GOTO
        }
#endif
    }
#undef VELPACK_CODE
#undef VELPACK_ON_OTHER_LITERALS
#undef VELPACK_ON
#undef VELPACK_NEXT_CODE
#undef VELPACK_BEFORE_CODE

bad_reference:
    stop = Stop::BAD_REFERENCE;
done:
    read_pos = size_t(code - stream);
    out.pos = size_t(dst - base);
    return stop;
}
