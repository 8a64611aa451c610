/*
 * Writes new contents to a temporary file and moves it over the target in one step, so the target
 * keeps its old contents until the new ones are complete. Callers find the real target with
 * resolve_target, create the file in its directory_of, fill it with write_all and end with commit
 * or discard. Paths in progress stand in a fixed table shared by all saves and the console stop
 * handler; an atomic state in each slot tells who may use its path.
 */
#include "os/win32/temp_file.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace os {

// ---- The slots that a stop of the run clears: each file being written has
// one with its path, filled before it is created and emptied once it is
// moved into place.

namespace {

constexpr int TEMP_SLOTS = 256;
constexpr int SLOT_FREE = 0;
// The path is still being copied, so the handler must pass this slot over.
constexpr int SLOT_CLAIMED = 1;
constexpr int SLOT_IN_USE = 2;
// Counts the terminator: the longest path that fits has 1023 characters.
constexpr size_t TEMP_PATH_SIZE = 1024;

} // namespace

struct TempSlot {
    std::atomic<int> state{SLOT_FREE};
    wchar_t path[TEMP_PATH_SIZE];
};

namespace {

TempSlot temp_slots[TEMP_SLOTS];

// The system runs this on a thread of its own while saves may still be going on, so it reads a
// path only after seeing SLOT_IN_USE.
BOOL WINAPI on_stop(DWORD)
{
    for (TempSlot& slot : temp_slots)
        if (slot.state.load() == SLOT_IN_USE)
            DeleteFileW(slot.path);
    return FALSE; // the default handler then ends the process
}

void install_stop_handler()
{
    // A local static is initialized once, even with several threads, so the handler is registered
    // a single time.
    static const bool installed = SetConsoleCtrlHandler(on_stop, TRUE) != 0;
    (void)installed;
}

// Null means the path is too long or all slots are taken; the save then goes on without a slot.
TempSlot* claim_temp_slot(const std::wstring& path)
{
    if (path.size() >= TEMP_PATH_SIZE)
        return nullptr;
    for (TempSlot& slot : temp_slots) {
        // Set afresh for each slot, because a failed exchange overwrites it with the state it
        // found.
        int expected = SLOT_FREE;
        if (slot.state.compare_exchange_strong(expected, SLOT_CLAIMED)) {
            std::memcpy(slot.path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            // Stored last, so that whoever sees this state also sees the whole path.
            slot.state.store(SLOT_IN_USE);
            return &slot;
        }
    }
    return nullptr;
}

void release_temp_slot(TempSlot* slot)
{
    if (slot != nullptr)
        slot->state.store(SLOT_FREE);
}

// Six base-36 digits, lowest first: a `mix` of 37 would give "bbaaaa". Names can repeat, which
// create() handles by trying again.
std::wstring temp_name()
{
    static std::atomic<unsigned> counter{0};
    unsigned long long mix = (unsigned long long)GetCurrentProcessId() * 0x9E3779B97F4A7C15ull ^
                             GetTickCount64() ^
                             (unsigned long long)counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
    const wchar_t* digits = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring name = L".velpack-";
    for (int i = 0; i < 6; ++i) {
        name += digits[mix % 36];
        mix /= 36;
    }
    return name;
}

} // namespace

// Writes at the file pointer and moves it on. A call that writes nothing counts as failure, or the
// loop would never end.
bool write_all(HANDLE file, const uint8_t* data, size_t length)
{
    constexpr size_t CHUNK = size_t(1) << 30;
    while (length > 0) {
        DWORD done = 0;
        DWORD ask = DWORD(length < CHUNK ? length : CHUNK);
        if (!WriteFile(file, data, ask, &done, nullptr) || done == 0)
            return false;
        data += done;
        length -= done;
    }
    return true;
}

std::wstring directory_of(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos)
        return L".";
    // A root keeps its separator: "C:\x" gives "C:\", since "C:" alone means the current directory
    // of that drive.
    if (slash == 0 || (slash == 2 && path[1] == L':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// Follows a link to its file, so that a save replaces that file and the link stays. If this cannot
// be done, the path comes back unchanged.
std::wstring resolve_target(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.is_open())
        return path;
    static constexpr DWORD LONGEST = 32768;
    std::wstring final_path(LONGEST, L'\0');
    DWORD got = GetFinalPathNameByHandleW(file.get(), &final_path[0], LONGEST, FILE_NAME_NORMALIZED);
    // Zero is a failure, and a result too long for the buffer is reported as the size needed,
    // which is not below LONGEST.
    return got > 0 && got < LONGEST ? final_path.substr(0, got) : path;
}

// Tries up to 100 names, but goes on only when a name is taken; another error would meet the next
// name too. On failure the last error is left for the caller to report.
bool TempFile::create(const std::wstring& directory)
{
    install_stop_handler();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        path_ = directory + L"\\" + temp_name();
        slot_ = claim_temp_slot(path_);
        file_ = Handle(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file_.is_open()) {
            exists_ = true;
            return true;
        }
        DWORD error = GetLastError();
        release_temp_slot(slot_);
        slot_ = nullptr;
        SetLastError(error);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

// Does nothing without a file, so it may be called again. The handle, opened without sharing, is
// closed before the delete.
void TempFile::discard()
{
    if (!exists_)
        return;
    DWORD error = GetLastError(); // the caller's reason survives the clean-up
    file_ = Handle();
    DeleteFileW(path_.c_str());
    release_temp_slot(slot_);
    slot_ = nullptr;
    exists_ = false;
    SetLastError(error);
}

// The file must be closed before it can be moved. If closing or moving fails, the temporary file
// is discarded.
FileError TempFile::commit(const std::wstring& target, DWORD attributes)
{
    FileError result = NO_FILE_ERROR;
    if (!file_.close_checked())
        result = failed_windows("File close error");
    // Invalid attributes mean there was no target to copy them from.
    if (result.message == nullptr && attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(path_.c_str(),
                           attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    if (result.message == nullptr &&
        !MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        result = failed_windows("File create error");
    if (result.message != nullptr) {
        discard();
        return result;
    }
    // After the move the temporary path names nothing of ours, so the slot is freed and a later
    // discard() does nothing.
    release_temp_slot(slot_);
    slot_ = nullptr;
    exists_ = false;
    return result;
}

} // namespace os
