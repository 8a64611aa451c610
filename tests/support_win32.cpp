// The Windows side of the test helpers: processes, scratch directories and
// files, with UTF-8 names taken to the wide calls.
#include "support.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <windows.h>

#include "os/win32/utf16.h"

namespace {

using utf16::narrow;
using utf16::wide;

// One argument as the runtime's parser reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring quoted_argument(const std::wstring& arg)
{
    // The quotes are always added, so an empty argument still arrives as one and spaces never
    // split it.
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need escaping. One
        // backslash before a quote becomes 1 * 2 + 1 = 3, read back as a backslash and a literal
        // quote; before any other character the count stays as it was.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The process id separates test programs running at once, the counter separates calls within one,
// and the tick count helps tell names from leftovers of an earlier process with the same id.
std::string unique_name(const char* prefix)
{
    static std::atomic<unsigned> counter{0};
    return std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount64());
}

// The handle is inheritable so that the child can write through it, and readable because the
// parent later reads the output back through the same one.
HANDLE create_capture(const std::wstring& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string read_capture(HANDLE file)
{
    std::string text;
    // The inherited handle shares its file position with this one, so it stands where the child
    // stopped writing.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

std::wstring temp_directory()
{
    wchar_t path[MAX_PATH + 1];
    // The returned length leaves out the terminating zero, and the path ends in a backslash, so
    // callers append a name directly.
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    return std::wstring(path, length);
}

// Starts the program; a few tries, because Wine on a loaded machine now and
// then fails to start a process that starts the next time.
bool start_process(std::wstring& command, const std::string& cwd, STARTUPINFOW& startup,
                   PROCESS_INFORMATION& process)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The command is passed as a writable buffer because CreateProcessW may modify it. With no
        // application name given, the program is taken from the first quoted token, and TRUE lets
        // the child inherit the capture handles.
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, wide(cwd).c_str(),
                           &startup, &process))
            return true;
        Sleep(200);
    }
    return false;
}

} // namespace

RunResult run_argv(const std::vector<std::string>& argv, const std::string& cwd)
{
    std::wstring command;
    for (const std::string& arg : argv)
        command += (command.empty() ? L"" : L" ") + quoted_argument(wide(arg));
    std::wstring out_path = temp_directory() + wide(unique_name("velpack-out-"));
    std::wstring err_path = temp_directory() + wide(unique_name("velpack-err-"));
    HANDLE out = create_capture(out_path);
    HANDLE err = create_capture(err_path);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Reading from NUL gives end of file at once, so a child never waits for console input.
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // The status stays -1 unless the program starts and its exit code is fetched below.
    RunResult result{-1, "", ""};
    if (start_process(command, cwd, startup, process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // Exit codes are unsigned 32-bit values, so large ones turn negative: 0xC0000005 becomes
        // -1073741819.
        result.status = int(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        result.err = "cannot start " + argv[0] + " (error " + std::to_string(GetLastError()) + ")";
    }
    result.out = read_capture(out);
    // Appending keeps the start failure message set above.
    result.err += read_capture(err);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    // The captures were opened without delete sharing, so they can be deleted only once their
    // handles are closed.
    DeleteFileW(out_path.c_str());
    DeleteFileW(err_path.c_str());
    return result;
}

// The command is in the syntax of cmd.exe here, and goes through run_argv as a single quoted
// argument.
RunResult run_shell(const std::string& command, const std::string& cwd)
{
    return run_argv({"cmd.exe", "/c", command}, cwd);
}

ScratchDir::ScratchDir()
{
    std::wstring dir = temp_directory() + wide(unique_name("velpack-test-"));
    // Creation fails if the name already exists, so two scratch directories never share one.
    if (!CreateDirectoryW(dir.c_str(), nullptr))
        throw std::runtime_error("cannot make a scratch directory");
    path = narrow(dir);
    // Forward slashes match the separator that operator/ adds, which keeps joined paths uniform.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.back() == '/')
        path.pop_back();
}

ScratchDir::~ScratchDir()
{
    // Read-only files, which some cases leave, cannot be removed as they are.
    std::error_code error;
    auto root = std::filesystem::u8path(path);
    for (auto& entry : std::filesystem::recursive_directory_iterator(root, error))
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    // The error_code overload reports failure without throwing, as suits a destructor; the result
    // is ignored.
    std::filesystem::remove_all(root, error);
}

Bytes read_file(const std::string& path)
{
    // u8path reads the name as UTF-8; a plain std::string would be taken in the system's code
    // page.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data)
{
    // Truncation discards any earlier content, so empty data leaves an empty file.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path)
{
    // Directories have attributes too, so they count as existing.
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((wide(path) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already filled in the first entry, so it is handled before FindNextFileW
    // is asked for another.
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    // Sorting comes after the conversion, so the order is that of the UTF-8 bytes.
    std::sort(names.begin(), names.end());
    return names;
}
