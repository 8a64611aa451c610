// The file layer's mapped reading on its own: what is mapped, what is left
// to a plain read, and a mapped file that another program cuts short.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "os/files.h"
#include "support.h"

namespace {

TEST(MappedInput, OnlyLargeRegularFilesOfTheExpectedLength)
{
    ScratchDir dir;
    Bytes data = random_bytes(MAP_AT_LEAST, 3);
    write_file(dir / "f", data);
    MappedFile mapped;
    ASSERT_EQ(map_file((dir / "f").c_str(), data.size(), mapped).message, nullptr);
    ASSERT_NE(mapped.data, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mapped.data));
    EXPECT_FALSE(mapping_cut_short(mapped));
    // One file at a time: a second one is left to the read.
    MappedFile second;
    EXPECT_EQ(map_file((dir / "f").c_str(), data.size(), second).message, nullptr);
    EXPECT_EQ(second.data, nullptr);
    unmap_file(mapped);
    EXPECT_EQ(mapped.data, nullptr);

    struct Case {
        std::string path;
        size_t length;
        const char* message;
    };
    write_file(dir / "small", Bytes(MAP_AT_LEAST - 1, 7));
    for (const Case& c : {Case{dir / "small", MAP_AT_LEAST - 1, nullptr},
                          Case{"/dev/zero", MAP_AT_LEAST, nullptr},
                          Case{dir.path, MAP_AT_LEAST, nullptr}, // the read says what it is
                          Case{dir / "f", MAP_AT_LEAST + 1, "File read error"},
                          Case{dir / "none", MAP_AT_LEAST, "File open error"}}) {
        MappedFile m;
        FileError e = map_file(c.path.c_str(), c.length, m);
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
    MappedFile mapped;
    ASSERT_EQ(map_file((dir / "f").c_str(), data.size(), mapped).message, nullptr);
    ASSERT_NE(mapped.data, nullptr);
    ASSERT_EQ(truncate((dir / "f").c_str(), 100000), 0);
    // Past the new end the system would end the process (SIGBUS).
    EXPECT_TRUE(std::all_of(mapped.data + 150000, mapped.data + data.size(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(mapping_cut_short(mapped));
    unmap_file(mapped);
    // The next mapping starts clean.
    write_file(dir / "g", data);
    ASSERT_EQ(map_file((dir / "g").c_str(), data.size(), mapped).message, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mapped.data));
    EXPECT_FALSE(mapping_cut_short(mapped));
    unmap_file(mapped);
}

} // namespace
