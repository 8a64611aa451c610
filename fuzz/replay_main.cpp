// Runs a fuzz target over saved inputs without a fuzzing engine:
//   replay_TARGET FILE_OR_DIRECTORY...
// Every input that ever made a fuzzer fail is kept and replayed this way.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// Each argument is handled in order: a file goes straight to the linked fuzz target, and a
// directory has its entries passed to it one by one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The target's return value is dropped, so 1 means only that the file could not be opened.
static int replay_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

int main(int argc, char** argv)
{
    int failures = 0;
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "missing %s\n", argv[i]);
            // A missing argument ends the run at once, while an unreadable file is only counted
            // and the rest still run.
            return 1;
        }
        if (!S_ISDIR(info.st_mode)) {
            failures += replay_file(argv[i]);
            ++count;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // Leaves out "." and ".." along with hidden files.
            if (name[0] == '.')
                continue;
            failures += replay_file(std::string(argv[i]) + "/" + name);
            ++count;
        }
        closedir(dir);
    }
    std::printf("replayed %zu inputs\n", count);
    // Not the count itself: POSIX keeps the low 8 bits of an exit status, so 256 failures would
    // read as 0.
    return failures == 0 ? 0 : 1;
}
