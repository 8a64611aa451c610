/* velpack: the compressed data of 'Legend of Mana' (PSX), on memory; the C
 * interface, for C programs and for bindings (Python ctypes or cffi, other
 * languages). No C++ type or exception crosses it.
 *
 * Every function returns a status; results are allocated by the library and
 * given back with velpack_free. Nothing is printed, no file is touched and
 * the process is never ended.
 *
 *   velpack_buffer packed;
 *   if (velpack_encode(data, size, VELPACK_GREEDY, &packed) != VELPACK_OK) ...
 *   ... packed.data, packed.size ...
 *   velpack_free(&packed);
 */
#ifndef VELPACK_C_H
#define VELPACK_C_H

#include <stddef.h>
#include <stdint.h>

#include "velpack_version.h"

#if defined(_WIN32) && defined(VELPACK_SHARED_BUILD)
#define VELPACK_C_API __declspec(dllexport)
#elif defined(__GNUC__)
#define VELPACK_C_API __attribute__((visibility("default")))
#else
#define VELPACK_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The same numbers as velpack::Error. */
typedef enum velpack_status {
    VELPACK_OK = 0,
    VELPACK_OUT_OF_MEMORY = 1,
    VELPACK_INPUT_TOO_LARGE = 2,
    VELPACK_NOT_A_STREAM = 3,
    VELPACK_EMPTY_STREAM = 4,
    VELPACK_INVALID_ARGUMENT = 5 /* a null pointer where one is needed */
} velpack_status;

/* Warning flags, as velpack::Warning. */
#define VELPACK_WARNING_NO_END_CODE 1u
#define VELPACK_WARNING_BAD_CODED_LENGTH 2u
#define VELPACK_WARNING_BAD_BACK_REFERENCE 4u

/* Decode flags. */
#define VELPACK_ANY_FIRST_BYTE 1u /* do not require the marker byte */
#define VELPACK_EMBEDDED 2u       /* the stream ends at its end code */

/* Encoders. */
typedef enum velpack_method { VELPACK_GREEDY = 0, VELPACK_SMALLEST = 1 } velpack_method;

/* The format's values, said here once for C and C++ (velpack.h takes them
 * over as velpack::MARKER, MAX_PLAIN_SIZE and KIND_COUNT). */
#define VELPACK_MARKER 0x01u             /* every stream begins with this byte */
#define VELPACK_MAX_PLAIN_SIZE 0xFFFFFFu /* plain bytes the format holds at most */
#define VELPACK_KIND_COUNT 17u           /* kinds of code: velpack_code.kind is below it */
/* The longest stream of VELPACK_MAX_PLAIN_SIZE plain bytes, whatever encoder
   made it: the marker, one-byte literal runs of two bytes each, the end code. */
#define VELPACK_MAX_STREAM_SIZE (2u * VELPACK_MAX_PLAIN_SIZE + 2u)

/* Bytes the library allocated; data is NULL when size is 0. */
typedef struct velpack_buffer {
    uint8_t* data;
    size_t size;
    unsigned warnings;  /* decode: VELPACK_WARNING_* flags */
    size_t stream_size; /* decode: input bytes the stream occupied */
} velpack_buffer;

VELPACK_C_API const char* velpack_status_message(velpack_status status);

/* Texts of the warnings as velpack prints them after "WARNING: ", in its
 * order: fills up to `capacity` entries of `texts`, returns how many apply. */
VELPACK_C_API size_t velpack_warning_texts(unsigned warnings, const char** texts,
                                           size_t capacity);

VELPACK_C_API velpack_status velpack_decode(const uint8_t* stream, size_t length,
                                            unsigned flags, velpack_buffer* out);
/* What velpack_decode_into reports; plain_size is the size the whole
 * output needs, which may be more than the block it was given. */
typedef struct velpack_decoded {
    size_t plain_size;
    unsigned warnings;  /* VELPACK_WARNING_* flags */
    size_t stream_size; /* input bytes the stream occupied */
} velpack_decoded;

/* As velpack_decode, into the caller's `block` of `capacity` bytes (NULL
 * with 0 is valid): see velpack::decode_into. When out->plain_size is more
 * than `capacity` the status is still VELPACK_OK: the block holds the
 * output's first `capacity` bytes, and one of out->plain_size bytes takes
 * it all. */
VELPACK_C_API velpack_status velpack_decode_into(const uint8_t* stream, size_t length,
                                                 unsigned flags, uint8_t* block,
                                                 size_t capacity, velpack_decoded* out);
VELPACK_C_API velpack_status velpack_encode(const uint8_t* data, size_t length,
                                            velpack_method method, velpack_buffer* out);
/* As velpack_encode, sharing one input among `threads` threads (0: one per
 * core); the stream is byte for byte the same for any number. */
VELPACK_C_API velpack_status velpack_encode_threads(const uint8_t* data, size_t length,
                                                    velpack_method method, unsigned threads,
                                                    velpack_buffer* out);
/* As velpack_encode_threads, the blocks run on the host's own threads: `run`
 * calls task(work, i) once for every i in [0, count), on any of them, in
 * any order, and returns once every call has returned (tasks never fail
 * out of it). One runner shared by inputs encoded at once keeps the host's
 * threads busy while an input waits for its slowest block. */
typedef void (*velpack_task)(void* work, size_t i);
typedef void (*velpack_runner)(void* host, size_t count, velpack_task task, void* work);
VELPACK_C_API velpack_status velpack_encode_on(const uint8_t* data, size_t length,
                                               velpack_method method, unsigned threads,
                                               velpack_runner run, void* host,
                                               velpack_buffer* out);

/* The threads `method` keeps busy on `length` bytes when it may use
 * `threads` (0: one per core), at least 1; see velpack::threads_worth_using.
 * An unknown method counts as VELPACK_GREEDY, as the encoders take it. */
VELPACK_C_API unsigned velpack_threads_worth_using(velpack_method method, size_t length,
                                                   unsigned threads);

/* Frees what a call above put into *buffer and clears it; a cleared or
 * zeroed buffer may be freed again. */
VELPACK_C_API void velpack_free(velpack_buffer* buffer);

/* Whether the stream is exactly what the greedy encoder makes of its
 * content: *greedy is 1 or 0. */
VELPACK_C_API velpack_status velpack_check_greedy(const uint8_t* stream, size_t length,
                                                  unsigned flags, int* greedy);

/* One code of a stream; see velpack::Code for the fields. */
typedef struct velpack_code {
    size_t offset;
    size_t stream_size;
    size_t output_offset;
    size_t output_size;
    unsigned count;
    unsigned distance;
    int step;
    uint8_t code;
    uint8_t kind; /* 0 literal ... VELPACK_KIND_COUNT - 1 end, in code order */
    uint8_t cut;
    uint8_t bad_reference;
    uint8_t pattern[3];
    uint8_t pattern_size;
} velpack_code;

VELPACK_C_API const char* velpack_kind_name(unsigned kind);

/* The code's operands in words, as `velkit list` prints them ("value=0x41",
 * "distance=6" ...; nothing for a cut code): writes at most capacity - 1
 * bytes and a NUL into `text` (nothing when capacity is 0), and returns the
 * whole text's length, as snprintf does. 32 bytes hold any. */
VELPACK_C_API size_t velpack_describe_operands(const velpack_code* code, char* text,
                                               size_t capacity);

/* Walks a stream code by code:
 *   velpack_walk* w; velpack_walk_open(stream, length, 0, &w);
 *   while (velpack_walk_next(w, &code)) ...
 *   velpack_walk_close(w);
 * The stream must stay in place until the walk is closed. */
typedef struct velpack_walk velpack_walk;
VELPACK_C_API velpack_status velpack_walk_open(const uint8_t* stream, size_t length,
                                               unsigned flags, velpack_walk** walk);
VELPACK_C_API int velpack_walk_next(velpack_walk* walk, velpack_code* code);
VELPACK_C_API unsigned velpack_walk_warnings(const velpack_walk* walk);
VELPACK_C_API size_t velpack_walk_stream_size(const velpack_walk* walk);
VELPACK_C_API void velpack_walk_close(velpack_walk* walk);

/* Streams inside a larger block; see velpack::scan. align 0 counts as 1,
 * threads 0 as 1. The list is freed with velpack_scan_free. */
typedef struct velpack_found {
    size_t offset;
    size_t stream_size;
    size_t plain_size;
    int greedy;
    int smallest; /* the smallest-stream encoder's stream, not greedy */
    int verdict;  /* a velpack_verdict */
} velpack_found;

/* How much a found stream looks like an encoder's; see velpack::Verdict. */
typedef enum velpack_verdict {
    VELPACK_LIKELY = 0,
    VELPACK_WEAK = 1,
    VELPACK_UNLIKELY = 2
} velpack_verdict;

/* "likely", "weak" or "unlikely" (an unknown value: "unlikely"). */
VELPACK_C_API const char* velpack_verdict_name(int verdict);

typedef struct velpack_scan_result {
    velpack_found* streams; /* by offset */
    size_t count;
    size_t candidates;
} velpack_scan_result;

VELPACK_C_API velpack_status velpack_scan(const uint8_t* image, size_t length, size_t align,
                                          size_t min_size, unsigned threads,
                                          velpack_scan_result* out);
VELPACK_C_API void velpack_scan_free(velpack_scan_result* result);

#ifdef __cplusplus
}
#endif

#endif
