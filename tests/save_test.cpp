// The safe save through the executable, case by case: what the system lets a
// plain create-or-truncate do, the save does too, and no failure, full disk
// or signal ever costs the target (which may be the input itself) its bytes.
// Cases about permissions run velpack as `nobody` (setpriv) and cases about
// a full file system mount a small tmpfs: both need root and are skipped,
// with a message, without it.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

bool is_temporary(const std::string& name)
{
    return name.rfind(".velpack-", 0) == 0;
}

std::vector<std::string> temporaries_in(const std::string& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : list_dir(dir))
        if (is_temporary(name))
            found.push_back(name);
    return found;
}

struct stat stat_of(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot stat " + path);
    return info;
}

uid_t nobody_uid()
{
    const passwd* user = getpwnam("nobody");
    return user ? user->pw_uid : uid_t(-1);
}

gid_t nogroup_gid()
{
    const group* g = getgrnam("nogroup");
    return g ? g->gr_gid : gid_t(-1);
}

// Why velpack cannot be run as `nobody` here, or empty when it can.
std::string why_not_as_nobody()
{
    if (geteuid() != 0)
        return "needs root to run velpack as nobody";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        return "needs setpriv (util-linux) to run velpack as nobody";
    if (nobody_uid() == uid_t(-1) || nogroup_gid() == gid_t(-1))
        return "needs the user nobody and the group nogroup";
    return "";
}

// A tmpfs mounted for one case, unmounted at the end of it.
struct SmallFileSystem {
    std::string path;
    bool mounted = false;
    SmallFileSystem(const std::string& at, const std::string& options) : path(at)
    {
        mkdir(path.c_str(), 0777);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (mounted)
            chmod(path.c_str(), 0777);
    }
    ~SmallFileSystem()
    {
        if (mounted)
            umount(path.c_str());
    }
};

enum class Runner { ROOT, NOBODY };

// One case: the files set up in the scratch directory, the command line
// (run in it, velpack copied there so that `nobody` may run it), the
// message after the progress line ("" for success) and what must hold of
// the files afterwards.
struct SaveCase {
    const char* name;
    Runner runner;
    const char* mount_options; // a tmpfs at "m", or null
    const char* shell_prefix;  // before exec, such as a size limit
    std::function<void(const ScratchDir&)> set_up;
    std::vector<std::string> args;
    const char* message;
    std::function<void(const ScratchDir&)> check;
};

std::string single_quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string command_line(const SaveCase& c)
{
    std::string line = c.shell_prefix ? c.shell_prefix : "";
    line += "exec ./velpack";
    for (const std::string& a : c.args)
        line += " " + single_quoted(a);
    if (c.runner == Runner::NOBODY)
        line = "exec setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " + single_quoted(line);
    return line;
}

class SafeSaveCase : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SafeSaveCase, KeepsWhatASystemWriteWouldKeep)
{
    const SaveCase& c = GetParam();
    if (c.runner == Runner::NOBODY && !why_not_as_nobody().empty())
        GTEST_SKIP() << why_not_as_nobody();
    ScratchDir dir;
    chmod(dir.path.c_str(), 0755);
    write_file(dir / "velpack", read_file(velpack_path()));
    chmod((dir / "velpack").c_str(), 0755);
    std::unique_ptr<SmallFileSystem> fs;
    if (c.mount_options != nullptr) {
        fs = std::make_unique<SmallFileSystem>(dir / "m", c.mount_options);
        if (!fs->mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    }
    c.set_up(dir);
    RunResult r = run_shell(command_line(c), dir.path);
    std::string verb = c.args[0] == "-d" ? "- decoding " : "- encoding ";
    std::string expected = std::string(BANNER) + verb + single_quoted(c.args[1]) + "\n" +
                           (*c.message ? std::string(c.message) + "\n" : "\nDone\n");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, *c.message ? 1 : 0);
    c.check(dir);
    EXPECT_TRUE(temporaries_in(dir.path).empty());
    if (fs) {
        EXPECT_TRUE(temporaries_in(fs->path).empty());
    }
}

const Bytes SMALL = hex("41 42 43 44 45 46");
const Bytes OLD = hex("DE AD BE EF");

Bytes random_input(size_t length)
{
    return random_bytes(length, uint32_t(length));
}

// Fills every free inode of the file system at `dir`.
void use_up_inodes(const std::string& dir)
{
    for (int i = 0; i < 1000; ++i) {
        int fd = open((dir + "/fill" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return;
        close(fd);
    }
}

void chown_to_nobody(const std::string& path)
{
    if (chown(path.c_str(), nobody_uid(), nogroup_gid()) != 0)
        throw std::runtime_error("cannot chown " + path);
}

// 275 bytes of output a copy, and no end code: a warning before the save.
Bytes without_end_code(size_t copies)
{
    Bytes stream = expanding_stream(copies);
    stream.pop_back();
    return stream;
}

std::vector<SaveCase> save_cases()
{
    return {
        // No free inode for the temporary file: the encode fails before the
        // input, which is also the output, is touched.
        {"no_inode_left_for_the_temporary_file", Runner::ROOT, "size=1m,nr_inodes=3", nullptr,
         [](const ScratchDir& d) {
             write_file(d / "m/in.bin", random_input(400000));
             use_up_inodes(d / "m");
         },
         {"-e", "m/in.bin", "m/in.bin"}, "File create error",
         [](const ScratchDir& d) { EXPECT_TRUE(read_file(d / "m/in.bin") == random_input(400000)); }},

        // A directory nobody may write: written in place, the same file.
        {"unwritable_directory_written_in_place", Runner::NOBODY, nullptr, nullptr,
         [](const ScratchDir& d) {
             mkdir((d / "ro").c_str(), 0755);
             write_file(d / "ro/f", SMALL);
             chown_to_nobody(d / "ro/f");
             chown_to_nobody(d / "ro");
             chmod((d / "ro").c_str(), 0555);
             std::string ino = std::to_string(stat_of(d / "ro/f").st_ino);
             write_file(d / "inode", Bytes(ino.begin(), ino.end()));
         },
         {"-e", "ro/f", "ro/f"}, "",
         [](const ScratchDir& d) {
             EXPECT_EQ(read_file(d / "ro/f"), encode(SMALL));
             Bytes ino = read_file(d / "inode");
             EXPECT_EQ(std::to_string(stat_of(d / "ro/f").st_ino), std::string(ino.begin(), ino.end()));
             EXPECT_EQ(list_dir(d / "ro"), (std::vector<std::string>{"f"}));
         }},

        // The same under a file-size limit the stream is over: refused
        // before the first byte of the input is overwritten.
        {"unwritable_directory_over_the_size_limit", Runner::NOBODY, nullptr,
         "trap '' XFSZ; ulimit -f 64; ",
         [](const ScratchDir& d) {
             mkdir((d / "ro").c_str(), 0755);
             write_file(d / "ro/f", random_input(60000));
             chown_to_nobody(d / "ro/f");
             chown_to_nobody(d / "ro");
             chmod((d / "ro").c_str(), 0555);
         },
         {"-e", "ro/f", "ro/f"}, "File write error",
         [](const ScratchDir& d) { EXPECT_TRUE(read_file(d / "ro/f") == random_input(60000)); }},

        // Another user's file that nobody may not write, in a directory
        // anyone may write: a plain create fails, and so does the save.
        {"target_of_another_user_not_writable", Runner::NOBODY, nullptr, nullptr,
         [](const ScratchDir& d) {
             mkdir((d / "open").c_str(), 0777);
             chmod((d / "open").c_str(), 0777);
             write_file(d / "open/f", OLD);
             chmod((d / "open/f").c_str(), 0644);
             write_file(d / "in.cmp", hex("01 00 41 FF"));
         },
         {"-d", "in.cmp", "open/f"}, "File create error",
         [](const ScratchDir& d) {
             EXPECT_EQ(read_file(d / "open/f"), OLD);
             EXPECT_EQ(stat_of(d / "open/f").st_uid, 0u);
         }},

        // One's own read-only file.
        {"own_read_only_target", Runner::NOBODY, nullptr, nullptr,
         [](const ScratchDir& d) {
             mkdir((d / "open").c_str(), 0777);
             chmod((d / "open").c_str(), 0777);
             write_file(d / "open/f", OLD);
             chown_to_nobody(d / "open/f");
             chmod((d / "open/f").c_str(), 0444);
             write_file(d / "in.cmp", hex("01 00 41 FF"));
         },
         {"-d", "in.cmp", "open/f"}, "File create error",
         [](const ScratchDir& d) { EXPECT_EQ(read_file(d / "open/f"), OLD); }},

        // Another user's file that anyone may write: a new file could not
        // keep its owner, so it is written in place and stays root's.
        {"writable_target_of_another_user_keeps_its_owner", Runner::NOBODY, nullptr, nullptr,
         [](const ScratchDir& d) {
             mkdir((d / "open").c_str(), 0777);
             chmod((d / "open").c_str(), 0777);
             write_file(d / "open/f", OLD);
             chmod((d / "open/f").c_str(), 0666);
             write_file(d / "in.cmp", hex("01 00 41 FF"));
         },
         {"-d", "in.cmp", "open/f"}, "",
         [](const ScratchDir& d) {
             EXPECT_EQ(read_file(d / "open/f"), hex("41"));
             EXPECT_EQ(stat_of(d / "open/f").st_uid, 0u);
             EXPECT_EQ(stat_of(d / "open/f").st_mode & 07777, 0666u);
             EXPECT_EQ(list_dir(d / "open"), (std::vector<std::string>{"f"}));
         }},

        // Root saving over a file of nobody's keeps nobody as its owner.
        {"owner_and_group_kept", Runner::ROOT, nullptr, nullptr,
         [](const ScratchDir& d) {
             write_file(d / "f", OLD);
             chown_to_nobody(d / "f");
             chmod((d / "f").c_str(), 0640);
             write_file(d / "in", SMALL);
         },
         {"-e", "in", "f"}, "",
         [](const ScratchDir& d) {
             struct stat info = stat_of(d / "f");
             EXPECT_EQ(read_file(d / "f"), encode(SMALL));
             EXPECT_EQ(info.st_uid, nobody_uid());
             EXPECT_EQ(info.st_gid, nogroup_gid());
             EXPECT_EQ(info.st_mode & 07777, 0640u);
         }},

        // Root decoding over nobody's set-user-ID file: it stays nobody's;
        // never a root-owned set-user-ID file.
        {"set_user_id_file_stays_its_owners", Runner::ROOT, nullptr, nullptr,
         [](const ScratchDir& d) {
             write_file(d / "f", OLD);
             chown_to_nobody(d / "f");
             chmod((d / "f").c_str(), 04755);
             write_file(d / "in.cmp", hex("01 00 41 FF"));
         },
         {"-d", "in.cmp", "f"}, "",
         [](const ScratchDir& d) {
             struct stat info = stat_of(d / "f");
             EXPECT_EQ(read_file(d / "f"), hex("41"));
             EXPECT_EQ(info.st_uid, nobody_uid());
             EXPECT_FALSE(info.st_uid == 0 && (info.st_mode & S_ISUID));
         }},

        // A second hard link sees the new contents: the same file is written.
        {"hard_link_written_in_place", Runner::ROOT, nullptr, nullptr,
         [](const ScratchDir& d) {
             write_file(d / "f", OLD);
             if (link((d / "f").c_str(), (d / "g").c_str()) != 0)
                 throw std::runtime_error("cannot link");
             write_file(d / "in", SMALL);
         },
         {"-e", "in", "f"}, "",
         [](const ScratchDir& d) {
             EXPECT_EQ(read_file(d / "f"), encode(SMALL));
             EXPECT_EQ(read_file(d / "g"), encode(SMALL));
             EXPECT_EQ(stat_of(d / "f").st_ino, stat_of(d / "g").st_ino);
         }},

        // Written in place on a file system without room for the new
        // contents: the space is asked for first, so nothing is lost.
        {"hard_link_on_a_full_file_system", Runner::ROOT, "size=256k", nullptr,
         [](const ScratchDir& d) {
             write_file(d / "m/f", OLD);
             if (link((d / "m/f").c_str(), (d / "m/g").c_str()) != 0)
                 throw std::runtime_error("cannot link");
             write_file(d / "in", random_input(300000));
         },
         {"-e", "in", "m/f"}, "File write error",
         [](const ScratchDir& d) {
             EXPECT_EQ(read_file(d / "m/f"), OLD);
             EXPECT_EQ(read_file(d / "m/g"), OLD);
         }},

        // A new file over the size limit: nothing is created.
        {"new_file_over_the_size_limit", Runner::ROOT, nullptr, "trap '' XFSZ; ulimit -f 64; ",
         [](const ScratchDir& d) { write_file(d / "in", random_input(60000)); },
         {"-e", "in", "out"}, "File write error",
         [](const ScratchDir& d) { EXPECT_FALSE(exists(d / "out")); }},

        // The decoder's output goes to the temporary file as it is made; a
        // write that fails on the way is told after the warnings, as a
        // whole write at the end would be, and costs the target nothing.
        {"decode_fills_the_file_system", Runner::ROOT, "size=256k", nullptr,
         [](const ScratchDir& d) {
             write_file(d / "m/f", OLD);
             write_file(d / "in.cmp", without_end_code(4000));
         },
         {"-d", "in.cmp", "m/f"}, "WARNING: No end code found!\n\nFile write error",
         [](const ScratchDir& d) { EXPECT_EQ(read_file(d / "m/f"), OLD); }},

        // Past the size limit on the way, with the signal left as it is: the
        // piece is refused before the system would end the process.
        {"decode_over_the_size_limit", Runner::ROOT, nullptr, "ulimit -f 64; ",
         [](const ScratchDir& d) { write_file(d / "in.cmp", without_end_code(1000)); },
         {"-d", "in.cmp", "sub/out"}, "WARNING: No end code found!\n\nFile write error",
         [](const ScratchDir& d) { EXPECT_TRUE(list_dir(d / "sub").empty()); }},

        // No temporary file can be made: found before decoding ends, told
        // after the warnings.
        {"decode_with_no_inode_left", Runner::ROOT, "size=1m,nr_inodes=3", nullptr,
         [](const ScratchDir& d) {
             write_file(d / "in.cmp", without_end_code(1000));
             use_up_inodes(d / "m");
         },
         {"-d", "in.cmp", "m/new"}, "WARNING: No end code found!\n\nFile create error",
         [](const ScratchDir& d) { EXPECT_FALSE(exists(d / "m/new")); }},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, SafeSaveCase, ::testing::ValuesIn(save_cases()),
                         CaseName());

// A relative path whose length is PATH_MAX less `short_by`, its directories
// made: a temporary name longer than the target's would not fit. The test
// reaches it only through relative paths, from the scratch directory.
std::string long_path(const ScratchDir& dir, size_t short_by)
{
    const std::string name = "f.cmp"; // shorter than any temporary name
    size_t directories = PATH_MAX - 1 - short_by - name.size() - 1;
    std::string path;
    while (path.size() < directories) {
        size_t room = directories - path.size() - (path.empty() ? 0 : 1);
        path += (path.empty() ? "" : "/") + std::string(room > 250 ? 200 : room, 'd');
    }
    if (run_shell("mkdir -p '" + path + "'", dir.path).status != 0)
        throw std::runtime_error("cannot make the directories of a long path");
    return path + "/" + name;
}

TEST(LongPaths, NewAndExistingTargetsNearPathMax)
{
    for (bool existing : {false, true}) {
        ScratchDir dir;
        std::string target = long_path(dir, 4);
        ASSERT_EQ(target.size(), size_t(PATH_MAX - 1 - 4));
        write_file(dir / "in", SMALL);
        if (existing) {
            ASSERT_EQ(run_shell("printf old > '" + target + "'", dir.path).status, 0);
        }
        RunResult r = run_velpack({"-e", "in", target}, dir.path);
        EXPECT_EQ(r.out, std::string(BANNER) + "- encoding 'in'\n\nDone\n") << existing;
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(run_velpack({"-d", target, "back"}, dir.path).status, 0);
        EXPECT_EQ(read_file(dir / "back"), SMALL);
    }
}

// A stream that decodes to `copies` times 16 MiB of zeros: the codes of one
// such stream repeated.
Bytes stream_of_zeros(size_t copies)
{
    Bytes one = encode(Bytes(0xFFFFFF, 0));
    Bytes stream{one.front()};
    for (size_t i = 0; i < copies; ++i)
        stream.insert(stream.end(), one.begin() + 1, one.end() - 1);
    stream.push_back(one.back());
    return stream;
}

class Interrupted : public ::testing::TestWithParam<int> {};

pid_t start_decoding(const ScratchDir& dir)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            signal(s, SIG_DFL); // as a terminal would start it
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        if (chdir(dir.path.c_str()) != 0)
            _exit(127);
        execl(velpack_path().c_str(), velpack_path().c_str(), "-d", "big.cmp", "out", nullptr);
        _exit(127);
    }
    return pid;
}

// Waits until a temporary file shows in `dir`; false when the process ended
// first (or took over two minutes), its status then in `status`.
bool temporary_file_appears(const ScratchDir& dir, pid_t pid, int& status)
{
    for (int tries = 0; tries < 2400000; ++tries) {
        if (!temporaries_in(dir.path).empty())
            return true;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        usleep(50);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// velpack writing a large output is stopped by the signal as soon as its
// temporary file appears; the file is removed, the old target kept, and the
// process ends as the signal ends it. Writing 64 MB leaves tens of
// milliseconds to see the file in; a run that finished first (the file not
// seen, or renamed before the signal came) is tried again.
TEST_P(Interrupted, RemovesTheTemporaryFileAndEndsByTheSignal)
{
    int signal_number = GetParam();
    constexpr size_t COPIES = 4; // of 16 MiB less a byte
    ScratchDir dir;
    write_file(dir / "big.cmp", stream_of_zeros(COPIES));
    for (int attempt = 0; attempt < 5; ++attempt) {
        write_file(dir / "out", OLD);
        pid_t pid = start_decoding(dir);
        ASSERT_GT(pid, 0);
        int status = 0;
        if (!temporary_file_appears(dir, pid, status))
            continue;
        kill(pid, signal_number);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(temporaries_in(dir.path).empty());
        Bytes out = read_file(dir / "out");
        if (out.size() == COPIES * 0xFFFFFF)
            continue; // saved in full before the signal came
        EXPECT_EQ(out, OLD);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal_number);
        }
        return;
    }
    FAIL() << "velpack always finished before the signal reached it";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

} // namespace
