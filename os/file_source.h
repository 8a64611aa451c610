// A file opened through the system layer as the libraries' byte source
// (the disc and patch libraries read images through it), read at offsets
// from any thread at once.
#pragma once

#include <memory>

#include "disc/velpack_disc.h"
#include "os/files.h"

namespace os {

inline std::unique_ptr<velpack::ByteSource> byte_source_of(std::unique_ptr<RandomAccessFile> file)
{
    class FileSource final : public velpack::ByteSource {
    public:
        explicit FileSource(std::unique_ptr<RandomAccessFile> f) : file_(std::move(f)) {}
        uint64_t size() const override { return file_->size(); }
        bool read_at(uint64_t offset, uint8_t* out, size_t length) override
        {
            return file_->read_at(offset, out, length);
        }

    private:
        std::unique_ptr<RandomAccessFile> file_;
    };
    return std::make_unique<FileSource>(std::move(file));
}

} // namespace os
