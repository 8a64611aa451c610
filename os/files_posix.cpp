// The file layer on POSIX systems (Linux, macOS, the BSDs): only calls that
// POSIX defines, and F_PREALLOCATE where macOS lacks posix_fallocate.
#include "os/files.h"
#include "os/files_system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

void make_parent_dirs(char* path)
{
    for (char* p = path; *p != '\0'; ++p) {
        if (*p != '/' && *p != '\\')
            continue;
        *p = '\0';
        (void)mkdir(path, 0777); // failures show up later as "File create error"
        *p = '/';
    }
}

// Opens `path` for binary reading, or gives null with errno set; a
// directory opens on Linux but is not a file to read.
FILE* open_file_to_read(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

uint64_t length_of_open(FILE* file)
{
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        return static_cast<uint64_t>(info.st_size);
    if (std::fseek(file, 0, SEEK_END) != 0)
        return UINT64_MAX;
    long end = std::ftell(file);
    std::rewind(file);
    return end < 0 ? UINT64_MAX : static_cast<uint64_t>(end);
}

// A failure of one step, with the system's reason; message is null when
// all went well.
static FileError failed(const char* message)
{
    return FileError{message, errno};
}

static constexpr FileError SAVED{nullptr, 0};

// ---- Reading by mapping
//
// A mapped file that another program cuts short would end the process with
// SIGBUS at the first read past its new end. The handler puts zero pages
// over the rest of the mapping instead and notes it, so that the read goes
// on and the command reports "File read error", as a read of a file that
// shrank does. (mmap is a plain system call on the systems this runs on,
// though POSIX does not list it as safe in a handler.)

namespace {

std::atomic<uintptr_t> mapped_begin{0};
std::atomic<uintptr_t> mapped_end{0}; // rounded up to a page
std::atomic<uintptr_t> page_size{4096};
std::atomic<bool> mapped_cut{false};
struct sigaction bus_error_before;

extern "C" void on_bus_error(int, siginfo_t* info, void*)
{
    uintptr_t at = uintptr_t(info->si_addr);
    uintptr_t begin = mapped_begin.load();
    uintptr_t end = mapped_end.load();
    if (begin != 0 && at >= begin && at < end) {
        uintptr_t page = at & ~(page_size.load() - 1);
        if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            mapped_cut.store(true);
            return; // the read is made again, of a zero
        }
    }
    // Not a read of the mapped file: the fault comes again and is handled
    // as it was before.
    sigaction(SIGBUS, &bus_error_before, nullptr);
}

void install_bus_error_handler()
{
    static const bool installed = [] {
        page_size.store(uintptr_t(sysconf(_SC_PAGESIZE)));
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = on_bus_error;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        return sigaction(SIGBUS, &action, &bus_error_before) == 0;
    }();
    (void)installed;
}

} // namespace

static constexpr FileError MAPPED_OR_NOT{nullptr, 0};

FileError map_file(const char* path, size_t length, MappedFile& mapped)
{
    mapped = MappedFile();
    if (length < MAP_AT_LEAST || mapped_begin.load() != 0)
        return MAPPED_OR_NOT;
    // Not blocking: whatever is not a regular file is left to the read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed("File open error");
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return MAPPED_OR_NOT;
    }
    if (uint64_t(info.st_size) != uint64_t(length)) {
        FileError error = failed("File read error");
        close(fd);
        return error;
    }
    install_bus_error_handler();
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE; // one call sets up every page instead of a fault each
#endif
    void* at = mmap(nullptr, length, PROT_READ, flags, fd, 0);
    if (at == MAP_FAILED) {
        close(fd);
        return MAPPED_OR_NOT;
    }
    mapped.data = static_cast<const uint8_t*>(at);
    mapped.length = length;
    uintptr_t page = page_size.load();
    mapped_cut.store(false);
    mapped_end.store((uintptr_t(at) + length + page - 1) & ~(page - 1));
    mapped_begin.store(uintptr_t(at));
    if (close(fd) != 0) {
        FileError error = failed("File close error");
        unmap_file(mapped);
        return error;
    }
    return MAPPED_OR_NOT;
}

bool mapping_cut_short(const MappedFile& mapped)
{
    return mapped.data != nullptr && mapped_cut.load();
}

void unmap_file(MappedFile& mapped)
{
    if (mapped.data == nullptr)
        return;
    munmap(const_cast<uint8_t*>(mapped.data), mapped.length);
    mapped_begin.store(0);
    mapped_end.store(0);
    mapped = MappedFile();
}

// ---- Temporary files removed when the process is interrupted
//
// SIGINT, SIGTERM and SIGHUP remove every temporary file still being
// written, then end the process as the signal would have. Each file being
// written has a slot here (its directory handle and name), filled before it
// is created and emptied after it is renamed, so that the handler touches
// only atomics and a fixed buffer and calls only unlinkat, sigaction and
// raise. While a target is written in place, the signal waits for that
// write to end: a target is then either as it was or wholly new.

namespace {

constexpr int TEMP_SLOTS = 256; // files written at once (velkit's jobs)
constexpr int SLOT_FREE = -1;
constexpr int SLOT_CLAIMED = -2;
constexpr size_t TEMP_NAME_SIZE = 32;

struct TempSlot {
    std::atomic<int> directory{SLOT_FREE}; // a handle once the name is complete
    char name[TEMP_NAME_SIZE];
};

TempSlot temp_slots[TEMP_SLOTS];
std::atomic<int> in_place_writes{0};
std::atomic<int> deferred_signal{0};

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void end_as_signal(int signal_number)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number); // delivered once the handler returns
}

extern "C" void on_interrupt(int signal_number)
{
    if (in_place_writes.load() > 0) {
        deferred_signal.store(signal_number);
        return;
    }
    for (TempSlot& slot : temp_slots) {
        int directory = slot.directory.load();
        if (directory >= 0)
            unlinkat(directory, slot.name, 0);
    }
    end_as_signal(signal_number);
}

// Once per process; a signal the process was started ignoring (nohup, a
// background job) stays ignored.
void install_interrupt_handlers()
{
    static const bool installed = [] {
        for (int signal_number : CLEANUP_SIGNALS) {
            struct sigaction old;
            if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = on_interrupt;
            sigfillset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// A slot for a temporary file, or null when all are taken (the file is then
// written all the same, only not removed on a signal).
TempSlot* claim_temp_slot(int directory, const char* name)
{
    for (TempSlot& slot : temp_slots) {
        int expected = SLOT_FREE;
        if (slot.directory.compare_exchange_strong(expected, SLOT_CLAIMED)) {
            std::snprintf(slot.name, sizeof slot.name, "%s", name);
            slot.directory.store(directory);
            return &slot;
        }
    }
    return nullptr;
}

void release_temp_slot(TempSlot* slot)
{
    if (slot != nullptr)
        slot->directory.store(SLOT_FREE);
}

void begin_in_place_write()
{
    in_place_writes.fetch_add(1);
}

// A signal that came during the write takes effect now.
void end_in_place_write()
{
    if (in_place_writes.fetch_sub(1) == 1) {
        int signal_number = deferred_signal.exchange(0);
        if (signal_number != 0)
            raise(signal_number);
    }
}

} // namespace

// ---- Writing

static FileError failed_with(const char* message, int error)
{
    return FileError{message, error};
}

static bool write_all(int fd, const uint8_t* data, size_t length)
{
    constexpr size_t CHUNK = size_t(1) << 30; // below every system's limit for one call
    while (length > 0) {
        ssize_t done = write(fd, data, length < CHUNK ? length : CHUNK);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        length -= size_t(done);
    }
    return true;
}

// A write past the process's file-size limit would fail part way (or end
// the process on SIGXFSZ), so it is refused before anything is touched.
static bool within_size_limit(size_t length)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    if (uint64_t(length) <= uint64_t(limit.rlim_cur))
        return true;
    errno = EFBIG;
    return false;
}

// Writes straight into `path`: for targets that are not regular files
// (/dev/null, a FIFO), which cannot be replaced by a rename, and for a
// dangling link, which a plain create follows.
static FileError write_directly(const char* path, const uint8_t* data, size_t length)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return failed("File create error");
    if (std::fwrite(data, 1, length, file) != length) {
        FileError error = failed("File write error");
        std::fclose(file);
        return error;
    }
    if (std::fclose(file) != 0)
        return failed("File close error");
    return SAVED;
}

// Reserves the disk space for `length` bytes in the open file, so that the
// writes that follow cannot run out of it. False with errno set when there
// is no room; true (reserving nothing) where the system cannot reserve.
static bool reserve_space(int fd, size_t length)
{
    if (length == 0)
        return true;
#if defined(__APPLE__)
    fstore_t store{F_ALLOCATECONTIG | F_ALLOCATEALL, F_PEOFPOSMODE, 0, off_t(length), 0};
    if (fcntl(fd, F_PREALLOCATE, &store) == 0)
        return true;
    store.fst_flags = F_ALLOCATEALL;
    if (fcntl(fd, F_PREALLOCATE, &store) == 0)
        return true;
    return errno != ENOSPC && errno != EFBIG;
#else
    int error = posix_fallocate(fd, 0, off_t(length));
    if (error == 0 || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS)
        return true;
    errno = error;
    return false;
#endif
}

// Writes over the open target `fd` from its first byte, once the space is
// reserved: a full disk then fails before any byte of it has changed.
static FileError write_in_place(int fd, const uint8_t* data, size_t length)
{
    struct stat before;
    if (fstat(fd, &before) != 0) {
        FileError error = failed("File write error");
        close(fd);
        return error;
    }
    begin_in_place_write();
    FileError result = SAVED;
    if (!reserve_space(fd, length)) {
        result = failed("File write error");
        (void)!ftruncate(fd, before.st_size); // a reservation that failed part way may have grown it
    } else if (lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, data, length) ||
               ftruncate(fd, off_t(length)) != 0) {
        result = failed("File write error");
    }
    if (close(fd) != 0 && result.message == nullptr)
        result = failed("File close error");
    end_in_place_write();
    return result;
}

// The directory part of `path` ("." when it has none) and the last name.
static std::string directory_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string name_in_directory(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a write to `path` really replaces: a symbolic link is
// followed, so the link itself survives. Empty when it cannot be resolved.
static std::string resolve_target(const char* path)
{
    struct stat info;
    if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string target = resolved;
    std::free(resolved);
    return target;
}

// A temporary file being written in a directory, named relative to an open
// handle of it, so that its path is never longer than the target's.
struct TempFile {
    int directory = -1;
    int fd = -1;
    char name[TEMP_NAME_SIZE];
    TempSlot* slot = nullptr;
};

static void temp_name(char* name, unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    uint64_t mix = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(std::time(nullptr)) ^
                   uint64_t(counter.fetch_add(1)) * 0xBF58476D1CE4E5B9ull ^ attempt;
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    char suffix[7];
    for (char& c : suffix) {
        c = digits[mix % 36];
        mix /= 36;
    }
    suffix[6] = '\0';
    std::snprintf(name, TEMP_NAME_SIZE, ".velpack-%s", suffix);
}

// Creates a new temporary file in the open directory with `mode` (less the
// umask); false with errno set.
static bool temp_create(TempFile& temp, int directory, mode_t mode)
{
    install_interrupt_handlers();
    temp.directory = directory;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_name(temp.name, attempt);
        temp.slot = claim_temp_slot(directory, temp.name);
        temp.fd = openat(directory, temp.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (temp.fd >= 0)
            return true;
        int error = errno;
        release_temp_slot(temp.slot);
        temp.slot = nullptr;
        errno = error;
        if (error != EEXIST)
            return false;
    }
    return false;
}

// Removes the temporary file and gives back `error`.
static FileError temp_discard(TempFile& temp, FileError error)
{
    if (temp.fd >= 0)
        close(temp.fd);
    unlinkat(temp.directory, temp.name, 0);
    release_temp_slot(temp.slot);
    return error;
}

// Closes the written file and renames it to `name` in the same directory;
// on any failure the temporary file is gone.
static FileError temp_commit(TempFile& temp, const std::string& name)
{
    int fd = temp.fd;
    temp.fd = -1;
    if (close(fd) != 0)
        return temp_discard(temp, failed("File close error"));
    if (renameat(temp.directory, temp.name, temp.directory, name.c_str()) != 0)
        return temp_discard(temp, failed("File create error"));
    release_temp_slot(temp.slot);
    return SAVED;
}

// Writes the contents and commits the file as `name`.
static FileError temp_finish(TempFile& temp, const uint8_t* data, size_t length,
                             const std::string& name)
{
    if (!write_all(temp.fd, data, length))
        return temp_discard(temp, failed("File write error"));
    return temp_commit(temp, name);
}

// Gives the new file the target's owner, group and mode (owner and group
// first: changing them clears the set-user-ID and set-group-ID bits). False
// when the new file cannot have them, as for a file of another user.
static bool keep_owner_and_mode(int fd, const struct stat& target)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    if ((info.st_uid != target.st_uid || info.st_gid != target.st_gid) &&
        fchown(fd, target.st_uid, target.st_gid) != 0)
        return false;
    mode_t mode = target.st_mode & 07777;
    // The system may quietly drop set-group-ID for a group the process is
    // not in: look at what the file really got.
    return fchmod(fd, mode) == 0 && fstat(fd, &info) == 0 && (info.st_mode & 07777) == mode;
}

// Opens the directory that holds `path`; -1 with errno set.
static int open_directory_of(const std::string& path)
{
    return open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A file that does not exist yet: written beside where it goes and renamed
// into place, so that no partial file is ever seen under its name.
static FileError save_new_file(const char* path, const uint8_t* data, size_t length)
{
    if (!within_size_limit(length))
        return failed("File write error");
    int directory = open_directory_of(path);
    if (directory < 0)
        return failed("File create error");
    TempFile temp;
    FileError result = temp_create(temp, directory, 0666)
                           ? temp_finish(temp, data, length, name_in_directory(path))
                           : failed("File create error");
    close(directory);
    return result;
}

// An existing regular file. It must be one the process may open for
// writing, or nothing happens ("File create error", as a plain create
// would say). It is then replaced by a new file that keeps its owner, group
// and mode, renamed over it once complete. It is written in place, with the
// space reserved first, where a new file would not be the same file: more
// than one name (hard links), an owner, group or mode a new file cannot
// have, or a directory the process may not write.
static FileError save_over_existing(const char* path, const struct stat& info,
                                    const uint8_t* data, size_t length)
{
    int target_fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (target_fd < 0)
        return failed("File create error");
    if (!within_size_limit(length)) {
        FileError error = failed("File write error");
        close(target_fd);
        return error;
    }
    std::string target = resolve_target(path);
    if (info.st_nlink > 1 || target.empty())
        return write_in_place(target_fd, data, length);
    int directory = open_directory_of(target);
    if (directory < 0 && errno != EACCES) {
        FileError error = failed("File create error");
        close(target_fd);
        return error;
    }
    TempFile temp;
    if (directory < 0 || !temp_create(temp, directory, 0600)) {
        // Only a directory the process may not write leads to writing in
        // place; anything else (no room for one more file) fails untouched.
        int error = errno;
        if (directory >= 0)
            close(directory);
        if (error == EACCES || error == EPERM)
            return write_in_place(target_fd, data, length);
        close(target_fd);
        return failed_with("File create error", error);
    }
    FileError result;
    if (keep_owner_and_mode(temp.fd, info)) {
        close(target_fd);
        result = temp_finish(temp, data, length, name_in_directory(target));
    } else {
        temp_discard(temp, SAVED);
        result = write_in_place(target_fd, data, length);
    }
    close(directory);
    return result;
}

FileError write_file_safely(const char* path, const uint8_t* data, size_t length)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/') {
        errno = EISDIR;
        return failed("File create error");
    }
    struct stat info;
    if (stat(path, &info) != 0) {
        struct stat link;
        if (lstat(path, &link) == 0)
            return write_directly(path, data, length);
        return save_new_file(path, data, length);
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return failed("File create error");
    }
    if (!S_ISREG(info.st_mode))
        return write_directly(path, data, length);
    return save_over_existing(path, info, data, length);
}

// ---- Saving in pieces, where the save goes through a temporary file

struct StreamedSave {
    TempFile temp;
    std::string name; // of the target, in the temporary file's directory
    uint64_t written = 0;
    uint64_t limit = UINT64_MAX; // the process's file-size limit
    FileError error = SAVED;
};

// The process's file-size limit; a write past it is refused, as the whole
// save refuses it, before the system would end the process.
static uint64_t file_size_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return uint64_t(limit.rlim_cur);
}

// The steps of write_file_safely up to its temporary file, on the same
// tests, ending wherever it would take another road.
StreamedSave* begin_streamed_save(const char* path)
{
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path[path_length - 1] == '/')
        return nullptr;
    struct stat info;
    bool exists = stat(path, &info) == 0;
    std::string target = path;
    if (!exists) {
        struct stat link;
        if (lstat(path, &link) == 0)
            return nullptr; // a dangling link: written directly
    } else {
        if (!S_ISREG(info.st_mode))
            return nullptr;
        int target_fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (target_fd < 0)
            return nullptr;
        close(target_fd);
        target = resolve_target(path);
        if (info.st_nlink > 1 || target.empty())
            return nullptr; // written in place
    }
    int directory = open_directory_of(target);
    if (directory < 0)
        return nullptr;
    auto* save = new StreamedSave;
    if (!temp_create(save->temp, directory, exists ? 0600 : 0666)) {
        close(directory);
        delete save;
        return nullptr;
    }
    if (exists && !keep_owner_and_mode(save->temp.fd, info)) {
        temp_discard(save->temp, SAVED);
        close(directory);
        delete save;
        return nullptr; // written in place
    }
    save->name = name_in_directory(target);
    save->limit = file_size_limit();
    return save;
}

void streamed_write(StreamedSave* save, const uint8_t* data, size_t length)
{
    if (save->error.message != nullptr)
        return;
    bool written = false;
    if (save->limit - save->written < length)
        errno = EFBIG;
    else
        written = write_all(save->temp.fd, data, length);
    if (written) {
        save->written += length;
        return;
    }
    // The temporary file goes at once: it would only fill the disk.
    save->error = temp_discard(save->temp, failed("File write error"));
    save->temp.fd = -1;
}

FileError finish_streamed_save(StreamedSave* save)
{
    FileError result = save->error;
    if (result.message == nullptr)
        result = temp_commit(save->temp, save->name);
    close(save->temp.directory);
    delete save;
    return result;
}

void abandon_streamed_save(StreamedSave* save)
{
    if (save->error.message == nullptr)
        temp_discard(save->temp, SAVED);
    close(save->temp.directory);
    delete save;
}

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_output()
{
}
