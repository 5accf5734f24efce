// A writer of cabinets for tests: stored folders, folders of caller-supplied raw blocks for any
// typeCompress, reserve fields, set names, arbitrary file entries, checksums on or off, corruptions.
// Cabinets are built in memory as byte strings; tests patch the bytes for corruptions beyond the options.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cabtest {

constexpr uint16_t TYPE_STORED = 0x0000;
constexpr uint16_t TYPE_MSZIP = 0x0001;
constexpr uint16_t IFOLD_FROM_PREV = 0xFFFD;
constexpr uint16_t IFOLD_TO_NEXT = 0xFFFE;
constexpr uint16_t IFOLD_PREV_AND_NEXT = 0xFFFF;

// typeCompress for Quantum (2) and LZX (3) with their window exponent.
constexpr uint16_t TypeQuantum(unsigned windowExponent) { return static_cast<uint16_t>(0x0002 | windowExponent << 8); }
constexpr uint16_t TypeLzx(unsigned windowExponent) { return static_cast<uint16_t>(0x0003 | windowExponent << 8); }

struct CTestBlock {
  std::string stored;     // the bytes as stored (compressed bytes in a compressed folder)
  uint16_t cbUncomp = 0;  // 0: the block continues in the next cabinet
  std::string reserve;    // per-block reserve; padded with zeros or cut to the cabinet's size
  bool checksum = true;   // false writes csum 0 (not verified)
  uint32_t csumXor = 0;   // non-zero spoils the written checksum
};

struct CTestFolder {
  uint16_t typeCompress = TYPE_STORED;
  std::vector<CTestBlock> blocks;
  std::string reserve;  // per-folder reserve; padded or cut like the block reserve
  // When set, cCFData is written as this value instead of the number of blocks.
  int cCFDataOverride = -1;
};

struct CTestFile {
  std::string name;
  uint32_t cbFile = 0;
  uint32_t uoffFolderStart = 0;
  uint16_t iFolder = 0;
  uint16_t date = 0x5A8C;  // 2025-04-12
  uint16_t time = 0x6A2F;  // 13:17:30
  uint16_t attribs = 0x0020;
};

struct CTestCabinet {
  uint16_t version = 0x0103;
  uint16_t setID = 0x4D58;
  uint16_t iCabinet = 0;
  bool hasPrevious = false;
  std::string previousCabinet, previousDisk;
  bool hasNext = false;
  std::string nextCabinet, nextDisk;
  bool reserveFlag = false;  // writes the reserve record and the sizes below
  std::string headerReserve;
  uint8_t folderReserveSize = 0;
  uint8_t dataReserveSize = 0;
  std::vector<CTestFolder> folders;
  std::vector<CTestFile> files;

  // Adds a stored folder holding the contents back to back in blocks of blockSize bytes, with one file
  // entry per (name, content); returns the folder index.
  uint16_t AddStoredFolder(const std::vector<std::pair<std::string, std::string>>& contents,
                           uint32_t blockSize = 32768);
  // Adds a folder of the given blocks; files are added separately.
  uint16_t AddFolder(uint16_t typeCompress, std::vector<CTestBlock> blocks);
  void AddFile(const std::string& name, uint16_t iFolder, uint32_t uoffFolderStart, uint32_t cbFile,
               uint16_t attribs = 0x0020);

  std::string Build() const;
};

// A stream cut into stored blocks of blockSize bytes (one empty block for an empty stream is not made:
// the result is then empty).
std::vector<CTestBlock> StoredBlocks(const std::string& data, uint32_t blockSize);

// The format's data-block checksum, written independently of the decoder's.
uint32_t TestChecksum(const uint8_t* bytes, size_t count, uint32_t seed);

// A set of cabinets carrying one stored folder across all of them. Cabinet i holds blocksPerCabinet[i]
// blocks; with splitBoundaryBlocks the last block of each cabinet but the last is cut in two, its second
// part opening the next cabinet. Entries get the continuation markers that their data call for. A file
// that begins inside a folder continued from an earlier cabinet cannot be read without that cabinet, so
// files of the first and of the last cabinet alone go into stored folders of their own: before the
// spanning folder in the first cabinet, after it in the last.
struct CSpanningSet {
  std::vector<std::string> names;                             // cabinet file names, one per cabinet
  std::vector<std::pair<std::string, std::string>> contents;  // files, back to back in the folder
  std::vector<std::pair<std::string, std::string>> firstCabinetFiles;
  std::vector<std::pair<std::string, std::string>> lastCabinetFiles;
  uint32_t blockSize = 32768;
  std::vector<uint32_t> blocksPerCabinet;
  bool splitBoundaryBlocks = false;
  uint16_t setID = 0x5E7;

  std::vector<std::string> Build() const;
};

// Small MSZIP blocks made by hand: "CK" and one final Deflate block, either stored, or with fixed Huffman
// codes holding the literals followed by one match of length 3 at distance code 0-3 (distance 1-4),
// which may reach into the previous block's output.
CTestBlock MszipStoredBlock(const std::string& text);
CTestBlock MszipFixedBlock(const std::string& literals, unsigned distanceCode);

void PutU16(std::string& bytes, size_t offset, uint16_t value);
void PutU32(std::string& bytes, size_t offset, uint32_t value);

}  // namespace cabtest
