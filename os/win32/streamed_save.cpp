// Saving in pieces on Windows, where the whole save would go through a
// temporary file: the same tests as write_file_safely up to that file,
// ending wherever it would take another road.
#include "os/save.h"

#include <cstring>

#include <windows.h>

#include "os/win32/handle.h"
#include "os/win32/temp_file.h"
#include "os/win32/utf16.h"

namespace os {

struct StreamedSave {
    TempFile temp;
    std::wstring target;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    FileError error = NO_FILE_ERROR;
};

void AbandonSave::operator()(StreamedSave* save) const
{
    delete save; // the temporary file goes with it
}

namespace {

// Where the streamed save would not write what write_file_safely writes.
bool takes_another_road(const std::wstring& target, DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() != ERROR_FILE_NOT_FOUND;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return true;
    Handle file(CreateFileW(target.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open())
        return true;
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(file.get()) != FILE_TYPE_DISK ||
           (GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks > 1);
}

} // namespace

StreamedSavePtr begin_streamed_save(const char* path)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/' || path[path_length - 1] == '\\')
        return nullptr;
    std::wstring target = resolve_target(utf16::wide(path));
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (takes_another_road(target, attributes))
        return nullptr;
    StreamedSavePtr save(new StreamedSave);
    if (!save->temp.create(directory_of(target)))
        return nullptr;
    save->target = target;
    save->attributes = attributes;
    return save;
}

void streamed_write(StreamedSave& save, const uint8_t* data, size_t length)
{
    if (save.error.message != nullptr)
        return;
    if (write_all(save.temp.handle(), data, length))
        return;
    save.error = failed_windows("File write error");
    save.temp.discard(); // at once: it would only fill the disk
}

FileError finish_streamed_save(StreamedSavePtr save)
{
    if (save->error.message != nullptr)
        return save->error;
    return save->temp.commit(save->target, save->attributes);
}

} // namespace os
