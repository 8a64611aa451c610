/* The codec's C interface from a C program linked with the shared library:
 * every function once, and every result freed. */
#include <stdio.h>
#include <string.h>

#include <velpack_c.h>

/* Takes one 4096-byte pattern through the codec and exits with 0 only if each comparison holds.
   The greedy stream feeds the greedy check, the code walk and the scan; the smallest stream is
   decoded back and compared with the one made through run_here. A failed call is reported by
   check, whose 0 ends main at once, so later steps can rely on the earlier results. */
static int check(velpack_status status, const char* what)
{
    if (status != VELPACK_OK)
        fprintf(stderr, "c_api: %s: %s\n", what, velpack_status_message(status));
    return status == VELPACK_OK;
}

/* A host's runner in its simplest form: the tasks one after another on the
 * calling thread. A host with a pool of threads hands them to the pool. */
static void run_here(void* host, size_t count, velpack_task task, void* work)
{
    (void)host;
    /* Every index from 0 to count - 1 is run once, and all tasks are done when this returns. */
    for (size_t i = 0; i < count; ++i)
        task(work, i);
}

int main(void)
{
    uint8_t plain[4096];
    /* Each 64 bytes are 48 zeros and 16 bytes rising by 7, cut to 8 bits: byte 48 is 336 - 256 =
       80. The whole pattern repeats every 256 bytes. */
    for (size_t i = 0; i < sizeof plain; ++i)
        plain[i] = (uint8_t)(i % 64 < 48 ? 0 : i * 7);

    velpack_buffer greedy, smallest, back;
    if (!check(velpack_encode(plain, sizeof plain, VELPACK_GREEDY, &greedy), "encode") ||
        !check(velpack_encode_threads(plain, sizeof plain, VELPACK_SMALLEST, 2, &smallest),
               "encode smallest") ||
        !check(velpack_decode(smallest.data, smallest.size, 0, &back), "decode"))
        return 1;
    /* The size is compared first, so memcmp never reads past a shorter result. */
    int same = back.size == sizeof plain && memcmp(back.data, plain, sizeof plain) == 0 &&
               back.warnings == 0;

    velpack_buffer hosted;
    if (!check(velpack_encode_on(plain, sizeof plain, VELPACK_SMALLEST, 4, run_here, NULL,
                                 &hosted),
               "encode on the host's threads"))
        return 1;
    /* Two threads and four tasks' worth of host threads must give the same bytes. */
    same = same && hosted.size == smallest.size &&
           memcmp(hosted.data, smallest.data, hosted.size) == 0;
    velpack_free(&hosted);

    int greedy_made = 0;
    if (!check(velpack_check_greedy(greedy.data, greedy.size, 0, &greedy_made), "check"))
        return 1;

    velpack_walk* walk;
    if (!check(velpack_walk_open(greedy.data, greedy.size, 0, &walk), "walk"))
        return 1;
    velpack_code code;
    size_t codes = 0, output = 0;
    while (velpack_walk_next(walk, &code)) {
        ++codes;
        /* The sum must come to 4096, the plain size, for the program to succeed. */
        output += code.output_size;
    }
    const char* texts[3];
    size_t damage = velpack_warning_texts(velpack_walk_warnings(walk), texts, 3);
    printf("plain %zu bytes, greedy %zu, smallest %zu, %zu codes (last %s) over %zu bytes, "
           "greedy check %d, damage %zu, stream %zu bytes\n",
           sizeof plain, greedy.size, smallest.size, codes, velpack_kind_name(code.kind), output,
           greedy_made, damage, velpack_walk_stream_size(walk));
    /* The warnings and stream size are read from the walk above, before it is closed. */
    velpack_walk_close(walk);

    velpack_scan_result found;
    if (!check(velpack_scan(greedy.data, greedy.size, 1, 16, 1, &found), "scan"))
        return 1;
    /* The count is tested first, so streams[0] is read only when it exists. */
    int scanned = found.count == 1 && found.streams[0].offset == 0 && found.streams[0].greedy;
    velpack_scan_free(&found);

    uint8_t not_a_stream[] = {0x41, 0x42, 0xFF};
    velpack_buffer refused;
    /* Failure is the expected outcome here, so the status bypasses check and is compared at the
       end. */
    velpack_status status = velpack_decode(not_a_stream, sizeof not_a_stream, 0, &refused);
    printf("'41 42 FF': %s\n", velpack_status_message(status));

    velpack_free(&greedy);
    velpack_free(&smallest);
    velpack_free(&back);
    return same && greedy_made && scanned && output == sizeof plain &&
                   status == VELPACK_NOT_A_STREAM
               ? 0
               : 1;
}
