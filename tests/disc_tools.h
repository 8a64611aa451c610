// The disc tools others wrote, as the tests run them: each looked for and
// skipped with a message when it is missing, and what iso-info -l and
// cd-info --iso9660 list read back into paths, LBAs and sizes.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>

#include "disc/velpack_disc.h"

struct Tool {
    const char* command;
    const char* package;
};
extern const Tool GENISOIMAGE, ISO_INFO, ISO_READ, CD_INFO, BCHUNK;

// The tools of `tools` that are not installed, as a reason to skip; empty
// when all are there.
std::string missing(std::initializer_list<Tool> tools);

#define SKIP_WITHOUT(...)                                          \
    do {                                                           \
        std::string reason_ = missing({__VA_ARGS__});              \
        if (!reason_.empty())                                      \
            GTEST_SKIP() << reason_;                               \
    } while (0)

std::string shell_word(const std::string& s);

// Runs a tool, failing the test (with what it said) when it fails.
std::string run_tool(const std::string& command, const std::string& cwd);

std::string lower(std::string s);

// ---- What iso-info -l and cd-info --iso9660 print: for each directory
// "/path/:", then a line for each record,
//   d---1xrxrxr 0 0 [fn 00] [LSN     23]      2048 Dec 21 2026 10:14:13  name
// the XA columns only where the record has them; names in lower case,
// without ";1". A Form 2 file's size is shown as 2324 bytes a sector, the
// recorded size after it in brackets.

struct Listed {
    std::string attributes; // "d" or "-", or the XA columns
    int file_number = -1;   // -1 without XA
    uint32_t lba = 0;
    uint64_t size = 0;      // as recorded
    bool operator==(const Listed& o) const
    {
        return attributes == o.attributes && file_number == o.file_number && lba == o.lba &&
               size == o.size;
    }
};

// By lower-case path from the root, "." and ".." left out.
std::map<std::string, Listed> parse_listing(const std::string& text);

// The library's entries agree with a lister's on every path, LBA, size,
// kind and XA attribute.
void expect_same_listing(const velpack::FileSystem& fs, const std::map<std::string, Listed>& listed,
                         const std::string& lister);
