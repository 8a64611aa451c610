// Saving in pieces on POSIX, where the whole save would go through a
// temporary file: the same tests as write_file_safely up to that file,
// ending wherever it would take another road.
#include "os/save.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix/save_rules.h"
#include "os/posix/temp_file.h"

namespace os {

struct StreamedSave {
    TempFile temp;
    std::string name; // of the target, in the temporary file's directory
    uint64_t written = 0;
    uint64_t limit = UINT64_MAX; // the process's file-size limit
    FileError error = NO_FILE_ERROR;
};

void AbandonSave::operator()(StreamedSave* save) const
{
    delete save; // the temporary file goes with it
}

namespace {

// Where the streamed save would not write what write_file_safely writes.
bool takes_another_road(const char* path, struct stat& info, bool& exists, std::string& target)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/')
        return true;
    exists = stat(path, &info) == 0;
    target = path;
    if (!exists) {
        struct stat link;
        return lstat(path, &link) == 0; // a dangling link: written directly
    }
    if (!S_ISREG(info.st_mode))
        return true;
    Descriptor target_fd(open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!target_fd.is_open())
        return true;
    target = resolve_target(path);
    return info.st_nlink > 1 || target.empty(); // written in place
}

} // namespace

StreamedSavePtr begin_streamed_save(const char* path)
{
    struct stat info;
    bool exists = false;
    std::string target;
    if (takes_another_road(path, info, exists, target))
        return nullptr;
    Descriptor directory = open_directory_of(target);
    if (!directory.is_open())
        return nullptr;
    StreamedSavePtr save(new StreamedSave);
    if (!save->temp.create(std::move(directory), exists ? 0600 : 0666))
        return nullptr;
    if (exists && !keep_owner_and_mode(save->temp.fd(), info))
        return nullptr; // written in place
    save->name = name_in_directory(target);
    save->limit = file_size_limit();
    return save;
}

void streamed_write(StreamedSave& save, const uint8_t* data, size_t length)
{
    if (save.error.message != nullptr)
        return;
    bool written = false;
    if (save.limit - save.written < length)
        errno = EFBIG;
    else
        written = write_all(save.temp.fd(), data, length);
    if (written) {
        save.written += length;
        return;
    }
    save.error = failed_step("File write error");
    save.temp.discard(); // at once: it would only fill the disk
}

FileError finish_streamed_save(StreamedSavePtr save)
{
    if (save->error.message != nullptr)
        return save->error;
    return save->temp.commit(save->name);
}

} // namespace os
