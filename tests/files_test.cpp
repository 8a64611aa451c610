// The system layer on its own: what is mapped, what is left to a plain
// read, a mapped file that another program cuts short, and saves that leave
// nothing open whichever road they take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "os/mapping.h"
#include "os/save.h"
#include "support.h"

namespace {

TEST(MappedInput, OnlyLargeRegularFilesOfTheExpectedLength)
{
    ScratchDir dir;
    Bytes data = random_bytes(os::MAP_AT_LEAST, 3);
    write_file(dir / "f", data);
    os::MappedFile mapped;
    ASSERT_EQ(os::map_file((dir / "f").c_str(), data.size(), mapped).message, nullptr);
    ASSERT_NE(mapped.data, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mapped.data));
    EXPECT_FALSE(os::mapping_cut_short(mapped));
    // One file at a time: a second one is left to the read.
    os::MappedFile second;
    EXPECT_EQ(os::map_file((dir / "f").c_str(), data.size(), second).message, nullptr);
    EXPECT_EQ(second.data, nullptr);
    os::unmap_file(mapped);
    EXPECT_EQ(mapped.data, nullptr);

    struct Case {
        std::string path;
        size_t length;
        const char* message;
    };
    write_file(dir / "small", Bytes(os::MAP_AT_LEAST - 1, 7));
    for (const Case& c : {Case{dir / "small", os::MAP_AT_LEAST - 1, nullptr},
                          Case{"/dev/zero", os::MAP_AT_LEAST, nullptr},
                          Case{dir.path, os::MAP_AT_LEAST, nullptr}, // the read says what it is
                          Case{dir / "f", os::MAP_AT_LEAST + 1, "File read error"},
                          Case{dir / "none", os::MAP_AT_LEAST, "File open error"}}) {
        os::MappedFile m;
        os::FileError e = os::map_file(c.path.c_str(), c.length, m);
        EXPECT_EQ(m.data, nullptr) << c.path;
        EXPECT_STREQ(e.message ? e.message : "", c.message ? c.message : "") << c.path;
    }
}

TEST(MappedInput, FileCutShortWhileMappedReadsZerosAndSaysSo)
{
    ScratchDir dir;
    Bytes data = random_bytes(300000, 4, 255);
    for (uint8_t& b : data)
        ++b; // no zero byte
    write_file(dir / "f", data);
    os::MappedFile mapped;
    ASSERT_EQ(os::map_file((dir / "f").c_str(), data.size(), mapped).message, nullptr);
    ASSERT_NE(mapped.data, nullptr);
    ASSERT_EQ(truncate((dir / "f").c_str(), 100000), 0);
    // Past the new end the system would end the process (SIGBUS).
    EXPECT_TRUE(std::all_of(mapped.data + 150000, mapped.data + data.size(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(os::mapping_cut_short(mapped));
    os::unmap_file(mapped);
    // The next mapping starts clean.
    write_file(dir / "g", data);
    ASSERT_EQ(os::map_file((dir / "g").c_str(), data.size(), mapped).message, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mapped.data));
    EXPECT_FALSE(os::mapping_cut_short(mapped));
    os::unmap_file(mapped);
}

size_t open_descriptors()
{
    return list_dir("/proc/self/fd").size();
}

// Every road through a save (new, replaced, written in place, refused,
// failed part way, abandoned) closes what it opened: a leak per file would
// end a batch of thousands with "Too many open files".
TEST(Saves, LeaveNoDescriptorOpenOnAnyRoad)
{
    ScratchDir dir;
    const Bytes data = random_bytes(5000, 9);
    write_file(dir / "existing", Bytes(10, 1));
    write_file(dir / "linked", Bytes(10, 2));
    ASSERT_EQ(link((dir / "linked").c_str(), (dir / "second_name").c_str()), 0);
    ASSERT_EQ(symlink("existing", (dir / "symlink").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "a_directory").c_str(), 0777), 0);

    struct Road {
        const char* name;
        std::function<void()> run;
    };
    auto save = [&](const std::string& path) {
        return os::write_file_safely(path.c_str(), data.data(), data.size());
    };
    const Road roads[] = {
        {"new file", [&] { EXPECT_EQ(save(dir / "new").message, nullptr); }},
        {"over an existing file", [&] { EXPECT_EQ(save(dir / "existing").message, nullptr); }},
        {"in place, hard-linked", [&] { EXPECT_EQ(save(dir / "linked").message, nullptr); }},
        {"through a link", [&] { EXPECT_EQ(save(dir / "symlink").message, nullptr); }},
        {"a device", [&] { EXPECT_EQ(save("/dev/null").message, nullptr); }},
        {"onto a directory", [&] { EXPECT_STREQ(save(dir / "a_directory").message, "File create error"); }},
        {"in a missing directory", [&] { EXPECT_STREQ(save(dir / "none/f").message, "File create error"); }},
        {"streamed, finished",
         [&] {
             os::StreamedSavePtr s = os::begin_streamed_save((dir / "streamed").c_str());
             ASSERT_NE(s, nullptr);
             os::streamed_write(*s, data.data(), data.size());
             EXPECT_EQ(os::finish_streamed_save(std::move(s)).message, nullptr);
             EXPECT_EQ(read_file(dir / "streamed"), data);
         }},
        {"streamed, abandoned",
         [&] {
             os::StreamedSavePtr s = os::begin_streamed_save((dir / "existing").c_str());
             ASSERT_NE(s, nullptr);
             os::streamed_write(*s, data.data(), 100);
         }},
        {"streamed, not possible",
         [&] { EXPECT_EQ(os::begin_streamed_save((dir / "linked").c_str()), nullptr); }},
        {"written at an offset",
         [&] {
             os::WriteFailure failure;
             EXPECT_TRUE(os::write_in_place(dir / "existing", 10, data.data(), 100, failure));
         }},
        {"at an offset past the end",
         [&] {
             os::WriteFailure failure;
             EXPECT_FALSE(os::write_in_place(dir / "existing", data.size(), data.data(), 1, failure));
         }},
    };
    for (const Road& road : roads) {
        size_t before = open_descriptors();
        road.run();
        EXPECT_EQ(open_descriptors(), before) << road.name;
    }
    // Nothing but what the roads meant to leave: no temporary file.
    for (const std::string& name : list_dir(dir.path))
        EXPECT_NE(name.rfind(".velpack-", 0), 0u) << name;
    EXPECT_EQ(read_file(dir / "second_name"), data); // written in place: both names see it
}

TEST(RandomAccess, ReadsAtAnyOffsetAndRefusesWhatHasNone)
{
    ScratchDir dir;
    Bytes data = random_bytes(100000, 11);
    write_file(dir / "f", data);
    auto file = os::RandomAccessFile::open(dir / "f");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), data.size());
    Bytes got(1000);
    ASSERT_TRUE(file->read_at(54321, got.data(), got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 54321));
    EXPECT_FALSE(file->read_at(data.size() - 10, got.data(), 11)); // past the end
    EXPECT_TRUE(file->read_at(data.size() - 10, got.data(), 10));

    EXPECT_EQ(os::RandomAccessFile::open(dir.path), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(os::RandomAccessFile::open("/dev/zero"), nullptr); // no offsets in a device
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(os::RandomAccessFile::open(dir / "none"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
