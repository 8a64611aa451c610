// Reading VCDIFF: the header, then each window's delta encoding into a
// result window that is checked against its adler-32 and written out.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "patch/lzma_secondary.h"
#include "patch/source_blocks.h"
#include "patch/vcdiff.h"
#include "patch/vcdiff_format.h"

namespace velpack {

using namespace vcdiff;

namespace {

// An application header longer than this is taken for damage: xdelta's
// holds two file names.
constexpr uint64_t MAX_APPLICATION_HEADER = 64 * 1024;
// A delta encoding holds at most the sections of one window, each bounded
// by the window (instructions: a code and two sizes per result byte at worst).
constexpr uint64_t MAX_DELTA_ENCODING = MAX_WINDOW * (1 + 2 * MAX_INTEGER_BYTES + 1) + 4096;

PatchStatus fail(PatchError error, std::string detail = {}) { return PatchStatus{error, std::move(detail)}; }

std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, value);
    return text;
}

// The patch, read front to back through a buffer.
class PatchCursor {
public:
    explicit PatchCursor(ByteSource& patch) : patch_(patch), size_(patch.size()) {}

    uint64_t offset() const { return offset_; }
    bool at_end() const { return offset_ >= size_; }
    // Each step forward is bounded by left(), so offset_ does not pass size_ and the subtraction
    // cannot wrap.
    uint64_t left() const { return size_ - offset_; }

    // Moves on only when the read succeeds; `what` names the place for the message. A length of 0
    // succeeds without a read.
    PatchStatus bytes(uint8_t* out, size_t length, const char* what)
    {
        if (length > left())
            return fail(PatchError::truncated_patch, std::string("the patch ends inside ") + what);
        if (length && !patch_.read_at(offset_, out, length))
            return fail(PatchError::read_failed, "at byte " + std::to_string(offset_) + " of the patch");
        offset_ += length;
        return {};
    }

    // Past bytes known to be there.
    void skip(uint64_t length) { offset_ += std::min(length, left()); }

    PatchStatus byte(uint8_t& out, const char* what) { return bytes(&out, 1, what); }

    // Reads up to MAX_INTEGER_BYTES ahead without moving, lets get_integer() find where the number
    // ends, then steps over just the digits it took. The bytes 81 00 hold 1 * 128 + 0 = 128, so
    // offset_ grows by 2 even though more bytes were read.
    PatchStatus integer(uint64_t& value, const char* what)
    {
        uint8_t digits[MAX_INTEGER_BYTES] = {};
        const size_t n = size_t(std::min<uint64_t>(sizeof digits, left()));
        if (n && !patch_.read_at(offset_, digits, n))
            return fail(PatchError::read_failed, "at byte " + std::to_string(offset_) + " of the patch");
        const uint8_t* at = digits;
        if (!get_integer(at, digits + n, value)) {
            // A set high bit says that another digit follows. If all bytes at hand have it and
            // they are fewer than the buffer holds, the patch ran out inside the number; that
            // covers n == 0 too, where all_of() is true. Otherwise the number itself is too long
            // or too large.
            const bool ended = std::all_of(digits, digits + n, [](uint8_t d) { return d & 0x80; });
            if (ended && n < sizeof digits)
                return fail(PatchError::truncated_patch, std::string("the patch ends inside ") + what);
            return fail(PatchError::bad_patch, std::string(what) + " at byte " + std::to_string(offset_) +
                                                   " does not fit in 64 bits");
        }
        offset_ += uint64_t(at - digits);
        return {};
    }

private:
    ByteSource& patch_;
    uint64_t size_;
    uint64_t offset_ = 0;
};

// Returns a status that is not ok from the function it is used in. The do/while makes it a single
// statement that takes a semicolon, so it can also stand under an unbraced if or for.
#define VCDIFF_TRY(expr)                                                                           \
    do {                                                                                           \
        PatchStatus status_ = (expr);                                                              \
        if (!status_.ok())                                                                         \
            return status_;                                                                        \
    } while (0)

// What read_header() found. The has_ flags keep an absent field apart from one that is 0 or empty;
// parse_delta() also needs has_compressor to judge whether a window may have compressed sections.
struct Header {
    bool has_compressor = false;
    uint8_t compressor = 0;
    bool has_application = false;
    std::string application;
};

std::string compressor_name(uint8_t id)
{
    switch (id) {
    case COMPRESSOR_DJW: return "djw";
    case COMPRESSOR_LZMA: return "lzma";
    case COMPRESSOR_FGK: return "fgk";
    default: return "id " + std::to_string(id);
    }
}

// Takes the fields in the order the format lays them out, the optional ones only if their
// indicator bit is set, and leaves the cursor at the first window. Both applying and describing a
// patch use it, so it does not judge whether the compressor can be read; check_compressor() does.
PatchStatus read_header(PatchCursor& in, Header& header)
{
    uint8_t magic[4];
    if (in.left() < sizeof magic)
        return fail(PatchError::not_a_patch, "fewer than 4 bytes, no VCDIFF magic");
    VCDIFF_TRY(in.bytes(magic, sizeof magic, "the magic"));
    // Three bytes identify the format and the fourth is its version, so another version is
    // reported as unsupported and not as a foreign file.
    if (!is_vcdiff(magic, 3))
        return fail(PatchError::not_a_patch, "no VCDIFF magic (D6 C3 C4)");
    if (magic[3] != MAGIC[3])
        return fail(PatchError::unsupported, "VCDIFF version " + std::to_string(magic[3]) + " (this reader takes 0)");
    uint8_t indicator = 0;
    VCDIFF_TRY(in.byte(indicator, "the header"));
    // An unknown bit may announce a field that would be taken for the next known one, so it cannot
    // be passed over.
    if (indicator & ~(VCD_DECOMPRESS | VCD_CODETABLE | VCD_APPHEADER))
        return fail(PatchError::bad_patch, "unknown bits in the header indicator " + hex32(indicator));
    if (indicator & VCD_DECOMPRESS) {
        header.has_compressor = true;
        VCDIFF_TRY(in.byte(header.compressor, "the header"));
    }
    if (indicator & VCD_CODETABLE)
        return fail(PatchError::unsupported, "the patch brings its own code table (only the default one is read)");
    if (indicator & VCD_APPHEADER) {
        uint64_t length = 0;
        VCDIFF_TRY(in.integer(length, "the application header's length"));
        // Both limits are tested before the resize, so a false length does not claim memory.
        if (length > in.left())
            return fail(PatchError::truncated_patch, "the patch ends inside the application header");
        if (length > MAX_APPLICATION_HEADER)
            return fail(PatchError::bad_patch, "an application header of " + std::to_string(length) + " bytes");
        header.has_application = true;
        header.application.resize(size_t(length));
        VCDIFF_TRY(in.bytes(reinterpret_cast<uint8_t*>(&header.application[0]), size_t(length),
                            "the application header"));
    }
    return {};
}

// Whether this build can read the sections the header's compressor made.
PatchStatus check_compressor(const Header& header)
{
    if (!header.has_compressor)
        return {};
    switch (header.compressor) {
    case COMPRESSOR_LZMA:
        if (have_lzma())
            return {};
        return fail(PatchError::unsupported,
                    "the patch is compressed with LZMA, which this build does not read "
                    "(it was built without liblzma); make the patch with `xdelta3 -S none`");
    case COMPRESSOR_DJW:
    case COMPRESSOR_FGK:
        return fail(PatchError::unsupported,
                    "the patch is compressed with xdelta's " + compressor_name(header.compressor) +
                        " secondary compressor, which this reader does not take; make the patch with "
                        "`xdelta3 -S none` or `xdelta3 -S lzma`");
    default:
        return fail(PatchError::unsupported,
                    "unknown secondary compressor id " + std::to_string(header.compressor));
    }
}

// A window's header: what comes before its delta encoding.
struct WindowHeader {
    uint8_t indicator = 0;
    // These stay 0 without VCD_SOURCE: such a window fits even an empty original, and its COPYs
    // can reach only its own result.
    uint64_t segment_size = 0, segment_position = 0;
    uint64_t delta_length = 0;
};

// Leaves the cursor at the start of the delta encoding. On success delta_length lies within the
// patch and is at most MAX_DELTA_ENCODING, so callers can size a buffer from it. `number` counts
// from 0 and serves only the messages.
PatchStatus read_window_header(PatchCursor& in, uint64_t number, WindowHeader& window)
{
    const std::string where = " of window " + std::to_string(number);
    VCDIFF_TRY(in.byte(window.indicator, "a window's header"));
    if (window.indicator & ~(VCD_SOURCE | VCD_TARGET | VCD_ADLER32))
        return fail(PatchError::bad_patch, "unknown bits in the indicator" + where);
    if ((window.indicator & VCD_SOURCE) && (window.indicator & VCD_TARGET))
        return fail(PatchError::bad_patch, "both a source and a target segment" + where);
    if (window.indicator & VCD_TARGET)
        return fail(PatchError::unsupported, "window " + std::to_string(number) +
                                                 " copies from the result (VCD_TARGET), which this reader does not take");
    if (window.indicator & VCD_SOURCE) {
        VCDIFF_TRY(in.integer(window.segment_size, "a window's header"));
        VCDIFF_TRY(in.integer(window.segment_position, "a window's header"));
        // Unsigned sums wrap: position 2^64 - 1 with size 2 gives 1, which is below the position.
        // apply_vcdiff() and run_window() add to the position later and rely on this check.
        if (window.segment_position + window.segment_size < window.segment_position)
            return fail(PatchError::bad_patch, "the source segment" + where + " overflows");
    }
    VCDIFF_TRY(in.integer(window.delta_length, "a window's header"));
    if (window.delta_length > in.left())
        return fail(PatchError::truncated_patch, "the patch ends inside the delta encoding" + where);
    if (window.delta_length > MAX_DELTA_ENCODING)
        return fail(PatchError::too_large, "window " + std::to_string(number) + "'s delta encoding is " +
                                               std::to_string(window.delta_length) + " bytes");
    return {};
}

// A delta encoding's fields, its sections pointing into its bytes (or into
// their decompressed copies).
struct Delta {
    uint64_t target_length = 0;
    uint8_t indicator = 0;
    bool has_adler = false;
    uint32_t adler = 0;
    // Borrowed ranges: they hold only while the window's bytes and the unpacked copies stay
    // unchanged.
    const uint8_t *data = nullptr, *data_end = nullptr;
    const uint8_t *inst = nullptr, *inst_end = nullptr;
    const uint8_t *addr = nullptr, *addr_end = nullptr;
};

// The most bytes a section can hold for a window of `length` bytes: the
// data no more than the window, instructions and addresses no more than a
// code and an integer for each of its bytes.
uint64_t section_bound(int section, uint64_t length)
{
    // A window of 100 bytes allows 100 bytes of data, and 100 * (1 + MAX_INTEGER_BYTES) + 64 for
    // each of the other two sections.
    return section == 0 ? length : length * (1 + MAX_INTEGER_BYTES) + 64;
}

// A compressed section is its unpacked size as an integer, then the compressed bytes. On success
// `begin` and `end` are turned from the patch's bytes to the copy in `store`, which must outlive
// their use. `stream` goes on from one window to the next, so sections of one kind have to be
// unpacked in window order.
PatchStatus unpack_section(LzmaStream& stream, const uint8_t*& begin, const uint8_t*& end,
                           std::vector<uint8_t>& store, uint64_t bound, const char* name, const std::string& where)
{
    uint64_t size = 0;
    if (!get_integer(begin, end, size))
        return fail(PatchError::bad_patch, std::string("the compressed ") + name + " section" + where +
                                               " has no size");
    // The size comes from the patch, so it is held to the bound before the stream is asked to
    // produce that much.
    if (size > bound)
        return fail(PatchError::bad_patch, std::string("the ") + name + " section" + where + " unpacks to " +
                                               std::to_string(size) + " bytes, more than its window can use");
    switch (stream.unpack(begin, size_t(end - begin), size_t(size), store)) {
    case LzmaResult::ok: break;
    case LzmaResult::out_of_memory: return fail(PatchError::out_of_memory);
    case LzmaResult::missing: return check_compressor(Header{true, COMPRESSOR_LZMA, false, {}});
    case LzmaResult::damaged:
        return fail(PatchError::bad_patch, std::string("the LZMA data of the ") + name + " section" + where +
                                               " is damaged");
    }
    begin = store.data();
    end = store.data() + store.size();
    return {};
}

// Splits a delta encoding into the result's length, an indicator, three section lengths, the
// adler-32 if the window has one, and then the data, instruction and address bytes. `streams` and
// `stores` are indexed in that section order. `delta` ends up pointing into `bytes` or `stores`,
// so neither may change until run_window() is done.
PatchStatus parse_delta(const Header& header, const WindowHeader& window, uint64_t number,
                        const std::vector<uint8_t>& bytes, Delta& delta, LzmaStream (&streams)[3],
                        std::vector<uint8_t> (&stores)[3])
{
    const std::string where = " of window " + std::to_string(number);
    const uint8_t* at = bytes.data();
    const uint8_t* end = at + bytes.size();
    uint64_t lengths[3] = {};
    if (!get_integer(at, end, delta.target_length))
        return fail(PatchError::bad_patch, "the delta encoding" + where + " is cut short");
    if (delta.target_length > MAX_WINDOW)
        return fail(PatchError::too_large, "window " + std::to_string(number) + " makes " +
                                               std::to_string(delta.target_length) + " bytes (at most " +
                                               std::to_string(MAX_WINDOW) + " are taken)");
    if (at == end)
        return fail(PatchError::bad_patch, "the delta encoding" + where + " is cut short");
    delta.indicator = *at++;
    if (delta.indicator & ~(VCD_DATACOMP | VCD_INSTCOMP | VCD_ADDRCOMP))
        return fail(PatchError::bad_patch, "unknown bits in the delta indicator" + where);
    if (delta.indicator && !header.has_compressor)
        return fail(PatchError::bad_patch, "compressed sections" + where + " but no compressor in the header");
    for (uint64_t& length : lengths)
        if (!get_integer(at, end, length))
            return fail(PatchError::bad_patch, "the delta encoding" + where + " is cut short");
    if (window.indicator & VCD_ADLER32) {
        if (end - at < 4)
            return fail(PatchError::bad_patch, "the delta encoding" + where + " is cut short");
        delta.has_adler = true;
        // Most significant byte first: 01 02 03 04 gives 0x01020304.
        delta.adler = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
        at += 4;
    }
    const uint64_t rest = uint64_t(end - at);
    // Subtracts instead of adding, so that huge lengths cannot wrap into a sum that passes; each
    // difference is covered by the test before it. The sections must fill the rest exactly: with
    // 10 bytes left, 4, 3 and 3 pass, while 4, 3 and 2 do not.
    if (lengths[0] > rest || lengths[1] > rest - lengths[0] || lengths[2] != rest - lengths[0] - lengths[1])
        return fail(PatchError::bad_patch, "the section lengths" + where + " do not add up to its delta encoding");
    const uint8_t* sections[3][2];
    for (int i = 0; i < 3; ++i) {
        sections[i][0] = at;
        sections[i][1] = at + lengths[i];
        at += lengths[i];
    }
    static const char* const names[3] = {"data", "instruction", "address"};
    static const uint8_t bits[3] = {VCD_DATACOMP, VCD_INSTCOMP, VCD_ADDRCOMP};
    // Each section has its own bit, so a window can mix compressed and plain ones; a plain one
    // keeps pointing into `bytes`.
    for (int i = 0; i < 3; ++i)
        if (delta.indicator & bits[i]) {
            VCDIFF_TRY(check_compressor(header));
            VCDIFF_TRY(unpack_section(streams[i], sections[i][0], sections[i][1], stores[i],
                                      section_bound(i, delta.target_length), names[i], where));
        }
    delta.data = sections[0][0];
    delta.data_end = sections[0][1];
    delta.inst = sections[1][0];
    delta.inst_end = sections[1][1];
    delta.addr = sections[2][0];
    delta.addr_end = sections[2][1];
    return {};
}

// Turns a mode and the bytes at `at` into an address in the window's combined space, where the
// source segment comes first and the result follows it. False when the bytes run out, the sum
// overflows or the distance reaches back past 0. Whether the address lies below `here` is left to
// run_window().
bool decode_address(unsigned mode, uint64_t here, AddressCache& cache, const uint8_t*& at, const uint8_t* end,
                    uint64_t& address)
{
    if (mode >= FIRST_SAME_MODE) {
        if (at == end)
            return false;
        // One byte picks among the 256 entries of a same mode: byte 5 in the second such mode
        // reads entry 1 * 256 + 5 = 261.
        address = cache.same[(mode - FIRST_SAME_MODE) * 256 + *at++];
    } else {
        uint64_t value = 0;
        if (!get_integer(at, end, value))
            return false;
        if (mode == MODE_SELF)
            address = value;
        else if (mode == MODE_HERE) {
            if (value > here)
                return false;
            // Counts back from the write position: here 100 and value 30 give 70.
            address = here - value;
        } else {
            address = cache.near[mode - FIRST_NEAR_MODE] + value;
            // A wrapped sum comes out smaller than either of its parts.
            if (address < value)
                return false;
        }
    }
    // Needed after each address, whatever its mode: the encoder updates its cache in the same way,
    // and a missed update would make later near and same addresses come out wrong.
    cache.update(address);
    return true;
}

// Runs a window's instructions into `target`; `used_source` tells whether
// any byte came from the original.
PatchStatus run_window(const WindowHeader& window, const Delta& delta, uint64_t number, SourceBlocks& original,
                       std::vector<uint8_t>& target, bool& used_source)
{
    const std::string where = " in window " + std::to_string(number);
    const auto& table = default_code_table();
    const uint64_t segment = window.segment_size;
    const uint64_t length = delta.target_length;
    uint8_t* out = target.data();
    uint64_t pos = 0;
    // Starts afresh in each window, as the format asks, so addresses do not depend on earlier
    // windows.
    AddressCache cache;
    const uint8_t *data = delta.data, *inst = delta.inst, *addr = delta.addr;
    while (inst < delta.inst_end) {
        // One code byte stands for up to two instructions, run in order; an unused half is a NOOP.
        const Code& code = table[*inst++];
        for (const Inst& step : {code.first, code.second}) {
            if (step.type == NOOP)
                continue;
            uint64_t size = step.size;
            // A size of 0 in the table means that the real size follows in the instruction
            // section, so `inst` moves on here too.
            if (size == 0 && !get_integer(inst, delta.inst_end, size))
                return fail(PatchError::bad_patch, "an instruction's size" + where + " is cut short");
            // `pos` does not pass `length`, so the difference is the room left. This one test
            // bounds the writes of ADD, RUN and COPY below.
            if (size > length - pos)
                return fail(PatchError::bad_patch, "an instruction" + where + " writes past the window's " +
                                                       std::to_string(length) + " bytes");
            switch (step.type) {
            case ADD:
                if (size > uint64_t(delta.data_end - data))
                    return fail(PatchError::bad_patch, "an ADD" + where + " reads past the data section");
                std::memcpy(out + pos, data, size_t(size));
                data += size;
                break;
            case RUN:
                if (data == delta.data_end)
                    return fail(PatchError::bad_patch, "a RUN" + where + " reads past the data section");
                // A RUN takes a single data byte whatever its size: byte 41 with size 4 gives 41
                // 41 41 41.
                std::memset(out + pos, *data++, size_t(size));
                break;
            case COPY: {
                // Where this COPY's first byte will go in the combined space. Addresses below
                // `segment` lie in the original, those from `segment` up to `here` in the result
                // so far.
                const uint64_t here = segment + pos;
                uint64_t address = 0;
                if (!decode_address(step.mode, here, cache, addr, delta.addr_end, address))
                    return fail(PatchError::bad_patch, "a COPY's address" + where + " is cut short or overflows");
                // A COPY must start at a byte that exists already. It may run on past `here`,
                // because the bytes it needs there are written by the time it reaches them.
                if (address >= here)
                    return fail(PatchError::bad_patch, "a COPY" + where + " reads at address " +
                                                           std::to_string(address) + ", past the " +
                                                           std::to_string(here) + " bytes decoded so far");
                uint64_t done = 0;
                if (address < segment) {
                    // Splits a COPY that crosses from the segment into the result. With segment
                    // 100, pos 20, address 90 and size 15, `done` is 10 and those bytes come from
                    // the original; `from` is then 90 + 10 - 100 = 0, and out[0] to out[4] go to
                    // out[30] to out[34].
                    done = std::min(size, segment - address);
                    if (!original.read(window.segment_position + address, out + pos, size_t(done)))
                        return original.healthy() ? fail(PatchError::wrong_source, "the original is too short")
                                                  : fail(PatchError::read_failed, "in the original");
                    used_source = true;
                }
                // From the result window itself, byte by byte: the copy may
                // overlap the bytes it writes.
                uint64_t from = address + done - segment;
                // The order matters: with segment 0, pos 20 and address 19 each turn reads what
                // the last one wrote, so out[19] is repeated `size` times, which memcpy or memmove
                // would not do. If the original gave all the bytes, the loop does not run and
                // `from` is not used.
                for (uint64_t i = done; i < size; ++i)
                    out[pos + i] = out[from++];
                break;
            }
            default: break;
            }
            pos += size;
        }
    }
    // `target` is reused and may still hold bytes of an earlier window, so a window that stops
    // short has to fail here and not pass them on.
    if (pos != length)
        return fail(PatchError::bad_patch, "window " + std::to_string(number) + " makes " + std::to_string(pos) +
                                               " of its " + std::to_string(length) + " bytes");
    // The loop uses up the instruction section; the other two must come out empty as well.
    if (data != delta.data_end || addr != delta.addr_end)
        return fail(PatchError::bad_patch, "bytes left over in the sections" + where);
    return {};
}

// A decoded window on its way out.
struct Finished {
    // Holds values, not references, because the decoder's own variables move on to the next window
    // while this one is being written. `offset` is where the window's first byte goes in the
    // result.
    uint64_t number, offset;
    // False when the window carries no adler-32 or options.force is set; the window is then
    // written unchecked.
    bool check;
    uint32_t adler;
    bool used_source;
};

// Checks a window against its adler-32 and writes it.
PatchStatus finish_window(const Finished& window, const std::vector<uint8_t>& bytes, ByteTarget& out)
{
    // Comes before the write, so a window that fails puts nothing of itself into the result. The 1
    // is adler-32's starting value.
    if (window.check) {
        const uint32_t adler = adler32(1, bytes.data(), bytes.size());
        if (adler != window.adler) {
            const std::string detail = "window " + std::to_string(window.number) + " (result bytes from " +
                                       std::to_string(window.offset) + ") has adler-32 " + hex32(adler) +
                                       ", the patch expects " + hex32(window.adler);
            // A mismatch is laid to the original only if the window copied from it; a window built
            // from the patch alone would come out the same with any original.
            if (window.used_source)
                return fail(PatchError::wrong_source, detail + ": the original is not the one the patch was made from");
            return fail(PatchError::wrong_result, detail);
        }
    }
    // An empty window makes no write call but still counts as finished.
    if (!bytes.empty() && !out.write_at(window.offset, bytes.data(), bytes.size()))
        return fail(PatchError::write_failed, "at byte " + std::to_string(window.offset) + " of the result");
    return {};
}

// The window being checked and written, if any. Settled before the next
// starts and on every way out, so that `written` counts what was written.
class PendingWrite {
public:
    explicit PendingWrite(uint64_t& written) : written_(written) {}
    // On an early return the pending window's own status is dropped in favour of the error being
    // returned, but `written` still takes in that window if it succeeded.
    ~PendingWrite() { settle(); }

    // settle() must have run since the last start(): assigning over an unsettled future would lose
    // its status and leave `written` behind. `end` is the size of the result once this window is
    // in.
    void start(std::future<PatchStatus> write, uint64_t end)
    {
        write_ = std::move(write);
        end_ = end;
    }

    // Waits for the write and reports it once: get() empties the future, so a second call, such as
    // the destructor's, finds nothing pending and returns ok. `written` moves only after a
    // success, and on the caller's thread.
    PatchStatus settle()
    {
        if (!write_.valid())
            return {};
        PatchStatus status = write_.get();
        if (status.ok())
            written_ = end_;
        return status;
    }

private:
    uint64_t& written_;
    std::future<PatchStatus> write_;
    uint64_t end_ = 0;
};

} // namespace

bool is_vcdiff(const uint8_t* first, size_t size)
{
    // The version byte is left to read_header(), so 3 bytes are enough; with fewer, `first` is not
    // read.
    return size >= 3 && first[0] == MAGIC[0] && first[1] == MAGIC[1] && first[2] == MAGIC[2];
}

// Takes each window through its header, its delta encoding and its instructions, then hands it
// over to be checked and written. At most one window is on its way out at a time. Its failure
// shows at the next settle(), when one more window may have been decoded but not written. On
// failure `written` tells how many bytes of complete windows went out.
PatchStatus apply_vcdiff(ByteSource& patch, ByteSource& original, const ApplyOptions& options, ByteTarget& out,
                         uint64_t& written)
{
    written = 0;
    PatchCursor in(patch);
    Header header;
    VCDIFF_TRY(read_header(in, header));
    // Comes before the first window, so a patch whose compressor cannot be read fails with nothing
    // written.
    VCDIFF_TRY(check_compressor(header));
    SourceBlocks source(original);
    // A patch ends with a window: an empty result is one empty window.
    if (in.at_end())
        return fail(PatchError::truncated_patch, "the patch ends after its header, with no window");
    std::vector<uint8_t> bytes, buffers[2], stores[3];
    size_t current = 0;
    uint64_t end = 0;
    LzmaStream streams[3]; // data, instructions, addresses: each goes on from window to window
    PendingWrite pending(written); // the last window's check and write (waited for before the buffers go)
    for (uint64_t number = 0; !in.at_end(); ++number) {
        WindowHeader window;
        VCDIFF_TRY(read_window_header(in, number, window));
        // The sum cannot wrap, as read_window_header() has checked it. Testing the whole segment
        // here finds an original that is too short before the window is decoded.
        if (window.segment_position + window.segment_size > source.size())
            return fail(PatchError::wrong_source,
                        "window " + std::to_string(number) + " reads the original up to byte " +
                            std::to_string(window.segment_position + window.segment_size) + "; it has " +
                            std::to_string(source.size()));
        try {
            bytes.resize(size_t(window.delta_length));
        } catch (const std::bad_alloc&) {
            return fail(PatchError::out_of_memory);
        }
        VCDIFF_TRY(in.bytes(bytes.data(), bytes.size(), "a delta encoding"));
        Delta delta;
        VCDIFF_TRY(parse_delta(header, window, number, bytes, delta, streams, stores));
        // This buffer is free: the write that last used it was settled before the other buffer's
        // write was started.
        std::vector<uint8_t>& target = buffers[current];
        try {
            target.resize(size_t(delta.target_length));
        } catch (const std::bad_alloc&) {
            return fail(PatchError::out_of_memory);
        }
        bool used_source = false;
        VCDIFF_TRY(run_window(window, delta, number, source, target, used_source));
        // Takes `end` before this window is added, which makes it the window's offset: two windows
        // of 100 bytes get offsets 0 and 100, and `end` is 200 after the second.
        const Finished finished{number, end, delta.has_adler && !options.force, delta.adler, used_source};
        end += target.size();
        // The window is checked and written on a thread of its own while
        // the next one is decoded into the other buffer.
        VCDIFF_TRY(pending.settle());
        try {
            // The task gets its own copy of `finished`, but `target` and `out` go by reference, so
            // `target` must stay alive and unchanged until settle().
            pending.start(std::async(std::launch::async, finish_window, finished, std::cref(target), std::ref(out)), end);
        } catch (const std::system_error&) {
            // No thread could be started, so the same work is done here. Nothing is pending at
            // this point, and `written` can be set directly.
            VCDIFF_TRY(finish_window(finished, target, out));
            written = end;
        }
        current ^= 1;
    }
    // The last window has no successor to settle it; without this its failure would go unreported.
    return pending.settle();
}

// Reads just the headers and the first bytes of each delta encoding, where the result's length
// stands uncompressed. The compressor is named but not needed, so a patch that this build cannot
// apply can still be described. The window count and target size are set only at the end, while an
// error in a window leaves the format, compressor and application already filled in.
PatchStatus vcdiff_info(ByteSource& patch, PatchInfo& info)
{
    PatchCursor in(patch);
    Header header;
    VCDIFF_TRY(read_header(in, header));
    info.format = PatchFormat::vcdiff;
    if (header.has_compressor)
        info.compressor = compressor_name(header.compressor);
    if (header.has_application)
        info.application = header.application;
    uint64_t windows = 0, target_size = 0;
    std::vector<uint8_t> start;
    while (!in.at_end()) {
        WindowHeader window;
        VCDIFF_TRY(read_window_header(in, windows, window));
        // The target window's length leads the delta encoding.
        start.resize(size_t(std::min<uint64_t>(window.delta_length, MAX_INTEGER_BYTES)));
        const uint64_t delta_start = in.offset();
        VCDIFF_TRY(in.bytes(start.data(), start.size(), "a delta encoding"));
        const uint8_t* at = start.data();
        uint64_t length = 0;
        if (!get_integer(at, start.data() + start.size(), length))
            return fail(PatchError::bad_patch, "the delta encoding of window " + std::to_string(windows) +
                                                   " is cut short");
        if (length > MAX_WINDOW)
            return fail(PatchError::too_large, "window " + std::to_string(windows) + " makes " +
                                                   std::to_string(length) + " bytes");
        target_size += length;
        ++windows;
        // The bytes read for the length belong to the delta encoding, so only the rest is skipped:
        // if 10 of 500 bytes were read, 490 remain.
        in.skip(window.delta_length - (in.offset() - delta_start));
    }
    info.windows = windows;
    info.has_target_size = true;
    info.target_size = target_size;
    return {};
}

} // namespace velpack
