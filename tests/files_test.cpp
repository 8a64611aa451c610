// The file layer's mapped reading on its own: what is mapped, what is left
// to a plain read, and a mapped file that another program cuts short.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "os/mapping.h"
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

} // namespace
