// Byte sources read front to back and a target written front to back,
// through buffers, for the patch formats. Internal to the patch library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "patch/velpack_patch.h"
#include "support/crc32.h"

namespace velpack {

constexpr size_t PATCH_STEP = size_t(1) << 20; // bytes read or written a call

// A buffer for pieces of `total` bytes: PATCH_STEP, or less for less.
inline std::vector<uint8_t> step_buffer(uint64_t total)
{
    return std::vector<uint8_t>(size_t(std::min<uint64_t>(PATCH_STEP, total)));
}

PatchStatus patch_fail(PatchError error, std::string detail = std::string());

std::string hex32(uint32_t value);

// [begin, end) of a source, front to back. A read past `end` gives false
// with failed() false (the data ends); a source that cannot give its bytes,
// false with failed() true.
class SourceReader {
public:
    SourceReader(ByteSource& source, uint64_t begin, uint64_t end)
        : source_(source), next_(begin), end_(end)
    {
    }

    uint64_t position() const { return next_ - (have_ - used_); }
    uint64_t remaining() const { return end_ - position(); }
    bool failed() const { return failed_; }

    bool read(uint8_t* out, size_t length)
    {
        while (length > 0) {
            if (used_ == have_ && !fill())
                return false;
            size_t n = std::min(length, have_ - used_);
            std::memcpy(out, buffer_.data() + used_, n);
            used_ += n;
            out += n;
            length -= n;
        }
        return true;
    }

    bool byte(uint8_t& b) { return read(&b, 1); }

    bool skip(uint64_t length)
    {
        if (length > remaining())
            return false;
        uint64_t buffered = have_ - used_;
        if (length <= buffered) {
            used_ += size_t(length);
        } else {
            next_ += length - buffered;
            used_ = have_ = 0;
        }
        return true;
    }

private:
    bool fill()
    {
        if (next_ >= end_)
            return false;
        size_t n = size_t(std::min<uint64_t>(PATCH_STEP, end_ - next_));
        if (buffer_.size() < n)
            buffer_.resize(n);
        if (!source_.read_at(next_, buffer_.data(), n)) {
            failed_ = true;
            return false;
        }
        next_ += n;
        have_ = n;
        used_ = 0;
        return true;
    }

    ByteSource& source_;
    uint64_t next_, end_;
    std::vector<uint8_t> buffer_;
    size_t have_ = 0, used_ = 0;
    bool failed_ = false;
};

// A target filled from offset 0 on, in pieces of PATCH_STEP, with the
// CRC-32 of what went in.
class TargetWriter {
public:
    explicit TargetWriter(ByteTarget& target) : target_(target) {}

    uint64_t written() const { return flushed_ + buffer_.size(); }
    uint32_t crc() const { return crc32(buffer_.data(), buffer_.size(), crc_); }

    bool put(const uint8_t* data, size_t length)
    {
        while (length > 0) {
            size_t n = std::min(length, PATCH_STEP - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + n);
            data += n;
            length -= n;
            if (buffer_.size() == PATCH_STEP && !flush())
                return false;
        }
        return true;
    }

    bool byte(uint8_t b) { return put(&b, 1); }

    bool flush()
    {
        if (buffer_.empty())
            return true;
        if (!target_.write_at(flushed_, buffer_.data(), buffer_.size()))
            return false;
        crc_ = crc32(buffer_.data(), buffer_.size(), crc_);
        flushed_ += buffer_.size();
        buffer_.clear();
        return true;
    }

private:
    ByteTarget& target_;
    std::vector<uint8_t> buffer_;
    uint64_t flushed_ = 0;
    uint32_t crc_ = 0;
};

// The CRC-32 of a whole source; false when it cannot be read.
bool source_crc32(ByteSource& source, uint32_t& crc);

// Copies `length` bytes of `source` from `offset` to `out`.
PatchStatus copy_source(ByteSource& source, uint64_t offset, uint64_t length, TargetWriter& out);

PatchStatus read_failure(const char* what);
PatchStatus write_failure();

} // namespace velpack
