/*
 * Makes a file under a made-up name in an open directory, then either renames it over its final
 * name or removes it. A cleanup slot is held from before the file is created until it is renamed
 * or removed, and exists_ tells discard whether there is anything left to undo.
 */
#include "os/posix/temp_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace os {

namespace {

// The name need not be unique, since O_EXCL in create settles that; the counter and attempt only
// make a repeat unlikely.
void temp_name(char* name, unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    uint64_t mix = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(std::time(nullptr)) ^
                   uint64_t(counter.fetch_add(1)) * 0xBF58476D1CE4E5B9ull ^ attempt;
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    char suffix[7];
    for (char& c : suffix) {
        // Base 36, lowest digit first: 73 gives 'b' (1), then 'c' (2).
        c = digits[mix % 36];
        mix /= 36;
    }
    suffix[6] = '\0';
    std::snprintf(name, TEMP_NAME_SIZE, ".velpack-%s", suffix);
}

} // namespace

bool TempFile::create(Descriptor directory, mode_t mode)
{
    install_interrupt_handlers();
    directory_ = std::move(directory);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_name(name_, attempt);
        // Claimed before the open, so that no moment exists when the file is there without a slot.
        slot_ = claim_temp_slot(directory_.get(), name_);
        fd_ = Descriptor(
            openat(directory_.get(), name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd_.is_open()) {
            exists_ = true;
            return true;
        }
        int error = errno;
        release_temp_slot(slot_);
        slot_ = nullptr;
        errno = error;
        // Only a name already taken is worth another try.
        if (error != EEXIST)
            return false;
    }
    return false;
}

void TempFile::discard()
{
    if (!exists_)
        return;
    int error = errno; // the caller's reason survives the clean-up
    fd_ = Descriptor();
    unlinkat(directory_.get(), name_, 0);
    release_temp_slot(slot_);
    slot_ = nullptr;
    exists_ = false;
    errno = error;
}

FileError TempFile::commit(const std::string& name)
{
    // Closed before the rename, so that an error reported by close still leaves the target
    // untouched.
    if (!fd_.close_checked()) {
        FileError error{"File close error", errno};
        discard();
        return error;
    }
    if (renameat(directory_.get(), name_, directory_.get(), name.c_str()) != 0) {
        FileError error{"File create error", errno};
        discard();
        return error;
    }
    release_temp_slot(slot_);
    slot_ = nullptr;
    // From here the destructor's discard does nothing.
    exists_ = false;
    return NO_FILE_ERROR;
}

} // namespace os
