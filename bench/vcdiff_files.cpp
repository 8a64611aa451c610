// The patch library's VCDIFF on files, for bench/patch_vcdiff.sh:
//   vcdiff_files make ORIGINAL MODIFIED PATCH
//   vcdiff_files apply PATCH ORIGINAL RESULT
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "os/files.h"
#include "os/save.h"
#include "patch/vcdiff.h"

using namespace velpack;

namespace {

// Both methods go straight through `file`, so a source may be used only after open() has returned
// true for it.
struct FileSource : ByteSource {
    std::unique_ptr<os::RandomAccessFile> file;
    uint64_t size() const override { return file->size(); }
    bool read_at(uint64_t offset, uint8_t* out, size_t length) override { return file->read_at(offset, out, length); }
};

// VCDIFF writes front to back: a streamed save takes it.
struct SaveTarget : ByteTarget {
    os::StreamedSavePtr save;
    // Bytes taken so far, which is also the one offset the next write may have.
    uint64_t at = 0;
    bool write_at(uint64_t offset, const uint8_t* data, size_t length) override
    {
        // The streamed save is handed no offset, so a write that skips ahead or goes back is
        // refused: after 100 bytes only offset 100 passes.
        if (offset != at)
            return false;
        os::streamed_write(*save, data, length);
        at += length;
        return true;
    }
};

bool open(const char* path, FileSource& source)
{
    source.file = os::RandomAccessFile::open(path);
    if (!source.file)
        std::fprintf(stderr, "vcdiff_files: cannot read %s\n", path);
    return bool(source.file);
}

} // namespace

int main(int argc, char** argv)
{
    // strcmp gives 0 for a match, so the inner test holds only when the word is neither `make` nor
    // `apply`; argc is tested first because argv[1] may not be there.
    if (argc != 5 || (std::strcmp(argv[1], "make") && std::strcmp(argv[1], "apply"))) {
        std::fprintf(stderr, "usage: vcdiff_files make ORIGINAL MODIFIED PATCH | apply PATCH ORIGINAL RESULT\n");
        return 2;
    }
    FileSource first, second;
    if (!open(argv[2], first) || !open(argv[3], second))
        return 1;
    // The save begins only after both inputs have opened, so an unreadable input never gets as far
    // as the result's path.
    SaveTarget target;
    target.save = os::begin_streamed_save(argv[4]);
    if (!target.save) {
        std::fprintf(stderr, "vcdiff_files: cannot write %s\n", argv[4]);
        return 1;
    }
    uint64_t written = 0;
    const PatchStatus status = std::strcmp(argv[1], "make") == 0
                                   ? make_vcdiff(first, second, target, written)
                                   : apply_vcdiff(first, second, ApplyOptions{}, target, written);
    if (!status.ok()) {
        std::fprintf(stderr, "vcdiff_files: %s\n", status.text().c_str());
        return 1;
    }
    // Reached only when the patch work succeeded; a non-null message means the save could not be
    // completed.
    if (os::finish_streamed_save(std::move(target.save)).message) {
        std::fprintf(stderr, "vcdiff_files: cannot finish %s\n", argv[4]);
        return 1;
    }
    return 0;
}
