// Where the parts of a raw sector lie, and the marks of an ISO 9660 volume:
// the disc library's own, not part of its interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/velpack_disc.h"

namespace velpack {

constexpr uint8_t SYNC_PATTERN[SYNC_SIZE] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t HEADER_AT = SYNC_SIZE;                    // minute, second, frame
constexpr size_t MODE_AT = HEADER_AT + 3;
constexpr size_t SUBHEADER_AT = HEADER_AT + HEADER_SIZE;   // Mode 1: the user data
constexpr size_t XA_DATA_AT = SUBHEADER_AT + SUBHEADER_SIZE;

// Mode 1: user data, EDC, 8 zero bytes, P and Q parity.
constexpr size_t MODE1_EDC_AT = SUBHEADER_AT + FORM1_DATA_SIZE;
constexpr size_t MODE1_ZERO_AT = MODE1_EDC_AT + 4;
constexpr size_t P_PARITY_AT = MODE1_ZERO_AT + 8;
constexpr size_t P_PARITY_SIZE = 172;
constexpr size_t Q_PARITY_AT = P_PARITY_AT + P_PARITY_SIZE;
constexpr size_t Q_PARITY_SIZE = 104;
static_assert(Q_PARITY_AT + Q_PARITY_SIZE == RAW_SECTOR_SIZE, "Mode 1 fills the sector");

// Mode 2 Form 1 has Mode 1's parity after its EDC; Form 2 only an EDC.
constexpr size_t FORM1_EDC_AT = XA_DATA_AT + FORM1_DATA_SIZE;
static_assert(FORM1_EDC_AT + 4 == P_PARITY_AT, "Form 1 parity where Mode 1 has it");
constexpr size_t FORM2_EDC_AT = XA_DATA_AT + FORM2_DATA_SIZE;
static_assert(FORM2_EDC_AT + 4 == RAW_SECTOR_SIZE, "Form 2 fills the sector");
static_assert(SUBHEADER_AT + XA_SECTOR_SIZE == RAW_SECTOR_SIZE, "a Mode 2 sector after its header");

// ISO 9660: the volume descriptors from sector 16, each "CD001".
constexpr uint32_t VOLUME_DESCRIPTORS_LBA = 16;
constexpr char ISO_STANDARD_ID[] = "CD001";

// The bytes a sector of `mode` takes in its image file.
size_t stored_sector_size(TrackMode mode);

// A raw sector's sync pattern and header: the address of `lba`, the mode byte.
void write_sector_address(uint8_t raw[RAW_SECTOR_SIZE], uint32_t lba, uint8_t mode);

// The sectors a CD can address: its headers count to 99:59:74, from two
// seconds before LBA 0.
constexpr uint64_t CD_SECTORS = 100 * 60 * SECTORS_PER_SECOND - LBA_TO_MSF;

// The fields of an ISO 9660 directory record and primary volume descriptor
// that a writer changes.
constexpr size_t RECORD_EXTENT = 2;  // both byte orders, 8 bytes
constexpr size_t RECORD_SIZE = 10;   // both byte orders, 8 bytes
constexpr size_t PVD_VOLUME_SPACE = 80;
constexpr size_t PVD_PATH_TABLE_SIZE = 132;
constexpr size_t PVD_PATH_TABLES = 140; // L, optional L, M, optional M: 4 bytes each
constexpr uint8_t PRIMARY_DESCRIPTOR = 1;
constexpr uint8_t SUPPLEMENTARY_DESCRIPTOR = 2; // Joliet's among them
constexpr uint8_t DESCRIPTOR_SET_END = 255;
constexpr uint32_t MOST_DESCRIPTORS = 64; // past this a set that never ends is not real

} // namespace velpack
