/*
 * Serialises test cabinets into byte strings. Little-endian append helpers build each record, and
 * DataBlock frames a block with its checksum. CTestCabinet::Build lays out the fixed header, the
 * optional reserve and set-name fields, the folder entries, the file entries and the data blocks
 * in that order, deriving every offset from the sizes of the parts before it. CSpanningSet::Build
 * cuts one stream into stored blocks, spreads them over several cabinets (optionally splitting the
 * boundary blocks) and gives entries that cross cabinets their continuation markers.
 * MszipFixedBlock and MszipStoredBlock hand-assemble tiny Deflate payloads, using CDeflateBits to
 * pack bits in Deflate's order.
 */
#include "TestCabinet.h"

#include <algorithm>

namespace cabtest {
namespace {

void AppendU8(std::string& out, uint8_t value) { out.push_back(static_cast<char>(value)); }
// Little-endian: 0x1234 is appended as 0x34 then 0x12, and AppendU32 writes its low half first the
// same way.
void AppendU16(std::string& out, uint16_t value) {
  AppendU8(out, static_cast<uint8_t>(value));
  AppendU8(out, static_cast<uint8_t>(value >> 8));
}
void AppendU32(std::string& out, uint32_t value) {
  AppendU16(out, static_cast<uint16_t>(value));
  AppendU16(out, static_cast<uint16_t>(value >> 16));
}
void AppendName(std::string& out, const std::string& name) {
  out += name;
  out.push_back('\0');
}
// Fits a reserve to exactly size bytes: longer input is cut and shorter input is zero-padded, so
// "ab" at size 4 becomes "ab\0\0".
std::string Sized(const std::string& reserve, size_t size) {
  std::string result = reserve.substr(0, size);
  result.resize(size, '\0');
  return result;
}

// Frames one data block as csum, cbData (the stored length), cbUncomp, the reserve and then the
// stored bytes.
std::string DataBlock(const CTestBlock& block, uint8_t dataReserveSize) {
  std::string header;
  AppendU16(header, static_cast<uint16_t>(block.stored.size()));
  AppendU16(header, block.cbUncomp);
  header += Sized(block.reserve, dataReserveSize);
  uint32_t csum = 0;
  if (block.checksum) {
    const auto* stored = reinterpret_cast<const uint8_t*>(block.stored.data());
    const auto* tail = reinterpret_cast<const uint8_t*>(header.data());
    // The checksum covers the stored bytes first, then, seeded with that result, cbData, cbUncomp
    // and the reserve; a non-zero csumXor flips bits so tests can present a wrong checksum.
    csum = TestChecksum(tail, header.size(), TestChecksum(stored, block.stored.size(), 0)) ^ block.csumXor;
  }
  std::string out;
  AppendU32(out, csum);
  return out + header + block.stored;
}

// Bits written least significant first, as Deflate packs them.
class CDeflateBits {
 public:
  void Put(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) PutBit((value >> i) & 1);
  }
  // Huffman codes go most significant bit first.
  void PutCode(uint32_t code, unsigned length) {
    // i-- > 0 runs from length-1 down to 0, so code 1 of length 7 emits six zeros and then a one.
    for (unsigned i = length; i-- > 0;) PutBit((code >> i) & 1);
  }
  std::string Finish() { return bytes_; }

 private:
  void PutBit(uint32_t bit) {
    // A new zero byte is opened whenever used_ has wrapped to 0, and each bit fills the next
    // higher position, so a partial last byte keeps zeros above its used bits.
    if (used_ == 0) bytes_.push_back('\0');
    bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  unsigned used_ = 0;
};

// Deflate's fixed table: literals 0-143 take 8-bit codes counting up from 0x30, and literals
// 144-255 take 9-bit codes counting up from 0x190; 'A' (65) becomes 0x71.
void PutFixedLiteral(CDeflateBits& bits, unsigned char literal) {
  if (literal < 144) {
    bits.PutCode(0x30 + literal, 8);
  } else {
    bits.PutCode(0x190 + (literal - 144), 9);
  }
}

}  // namespace

// XORs the input into the seed as little-endian 32-bit words, then XORs in the 1-3 leftover bytes
// with the first leftover byte highest; bytes 01 02 03 04 05 06 give seed ^ 0x04030201 ^ 0x0506.
// The seed lets DataBlock chain two ranges.
uint32_t TestChecksum(const uint8_t* bytes, size_t count, uint32_t seed) {
  uint32_t sum = seed;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    sum ^= static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
           static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
  }
  uint32_t tail = 0;
  switch (count - i) {
    case 3:
      tail = static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
      break;
    case 2:
      tail = static_cast<uint32_t>(bytes[i]) << 8 | bytes[i + 1];
      break;
    case 1:
      tail = bytes[i];
      break;
    default:
      break;
  }
  return sum ^ tail;
}

// Overwrites two bytes in place, little-endian; offset + 2 must not exceed the string's size, as
// operator[] does no bounds check.
void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  PutU16(bytes, offset, static_cast<uint16_t>(value));
  PutU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

// Cuts data into consecutive blocks, the last one possibly shorter: 70000 bytes at 32768 give
// 32768, 32768 and 4464, each with cbUncomp equal to its length.
std::vector<CTestBlock> StoredBlocks(const std::string& data, uint32_t blockSize) {
  std::vector<CTestBlock> blocks;
  for (size_t offset = 0; offset < data.size(); offset += blockSize) {
    CTestBlock block;
    block.stored = data.substr(offset, blockSize);
    block.cbUncomp = static_cast<uint16_t>(block.stored.size());
    blocks.push_back(block);
  }
  return blocks;
}

uint16_t CTestCabinet::AddStoredFolder(const std::vector<std::pair<std::string, std::string>>& contents,
                                       uint32_t blockSize) {
  // The index is taken before the push so the file entries added below already point at the new
  // folder; each file's offset is its place in the joined stream, so contents of 3 and 5 bytes
  // start at 0 and 3.
  const auto folder = static_cast<uint16_t>(folders.size());
  std::string stream;
  for (const auto& [name, content] : contents) {
    AddFile(name, folder, static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(content.size()));
    stream += content;
  }
  folders.push_back(CTestFolder{TYPE_STORED, StoredBlocks(stream, blockSize), {}, -1});
  return folder;
}

uint16_t CTestCabinet::AddFolder(uint16_t typeCompress, std::vector<CTestBlock> blocks) {
  folders.push_back(CTestFolder{typeCompress, std::move(blocks), {}, -1});
  return static_cast<uint16_t>(folders.size() - 1);
}

void CTestCabinet::AddFile(const std::string& name, uint16_t iFolder, uint32_t uoffFolderStart, uint32_t cbFile,
                           uint16_t attributes) {
  CTestFile file;
  file.name = name;
  file.iFolder = iFolder;
  file.uoffFolderStart = uoffFolderStart;
  file.cbFile = cbFile;
  file.attribs = attributes;
  files.push_back(file);
}

std::string CTestCabinet::Build() const {
  // Flag bits: 1 for a previous cabinet, 2 for a next one, 4 for reserve fields; each optional
  // part below is written only when its flag is set.
  const uint16_t flags = static_cast<uint16_t>((hasPrevious ? 1 : 0) | (hasNext ? 2 : 0) | (reserveFlag ? 4 : 0));
  // Without reserveFlag both sizes are forced to zero, so folderReserveSize and dataReserveSize
  // take effect only with it.
  const uint8_t folderReserve = reserveFlag ? folderReserveSize : 0;
  const uint8_t dataReserve = reserveFlag ? dataReserveSize : 0;

  std::string optional;
  if (reserveFlag) {
    AppendU16(optional, static_cast<uint16_t>(headerReserve.size()));
    AppendU8(optional, folderReserve);
    AppendU8(optional, dataReserve);
    optional += headerReserve;
  }
  if (hasPrevious) {
    AppendName(optional, previousCabinet);
    AppendName(optional, previousDisk);
  }
  if (hasNext) {
    AppendName(optional, nextCabinet);
    AppendName(optional, nextDisk);
  }
  std::string fileEntries;
  for (const CTestFile& file : files) {
    AppendU32(fileEntries, file.cbFile);
    AppendU32(fileEntries, file.uoffFolderStart);
    AppendU16(fileEntries, file.iFolder);
    AppendU16(fileEntries, file.date);
    AppendU16(fileEntries, file.time);
    AppendU16(fileEntries, file.attribs);
    AppendName(fileEntries, file.name);
  }
  // 36 is the fixed header written below: a 4-byte signature, five 32-bit fields and six 16-bit
  // fields. Folder entries take 8 bytes plus the reserve, so with no optional fields, one folder
  // and one file named "a" (16 bytes plus name and NUL), files start at 44 and data at 62.
  const size_t folderArrayStart = 36 + optional.size();
  const size_t coffFiles = folderArrayStart + folders.size() * (8u + folderReserve);
  size_t dataOffset = coffFiles + fileEntries.size();

  std::string folderEntries;
  std::string data;
  for (const CTestFolder& folder : folders) {
    // A folder's first block follows the data of all earlier folders, because data is appended in
    // folder order.
    AppendU32(folderEntries, static_cast<uint32_t>(dataOffset + data.size()));
    // An override is written as given, while every block is still emitted.
    const int count = folder.cCFDataOverride >= 0 ? folder.cCFDataOverride : static_cast<int>(folder.blocks.size());
    AppendU16(folderEntries, static_cast<uint16_t>(count));
    AppendU16(folderEntries, folder.typeCompress);
    folderEntries += Sized(folder.reserve, folderReserve);
    for (const CTestBlock& block : folder.blocks) data += DataBlock(block, dataReserve);
  }

  std::string out = "MSCF";
  AppendU32(out, 0);
  AppendU32(out, static_cast<uint32_t>(dataOffset + data.size()));
  AppendU32(out, 0);
  AppendU32(out, static_cast<uint32_t>(coffFiles));
  AppendU32(out, 0);
  AppendU16(out, version);
  AppendU16(out, static_cast<uint16_t>(folders.size()));
  AppendU16(out, static_cast<uint16_t>(files.size()));
  AppendU16(out, flags);
  AppendU16(out, setID);
  AppendU16(out, iCabinet);
  return out + optional + folderEntries + fileEntries + data;
}

std::vector<std::string> CSpanningSet::Build() const {
  std::string stream;
  std::vector<uint64_t> starts;
  for (const auto& item : contents) {
    starts.push_back(stream.size());
    stream += item.second;
  }
  const std::vector<CTestBlock> blocks = StoredBlocks(stream, blockSize);
  const size_t cabinetCount = blocksPerCabinet.size();

  // Each cabinet's blocks (parts of split ones included) and the folder range they reach.
  std::vector<std::vector<CTestBlock>> parts(cabinetCount);
  std::vector<std::pair<uint64_t, uint64_t>> reach(cabinetCount);
  size_t next = 0;
  bool openedBySplit = false;
  for (size_t c = 0; c < cabinetCount; ++c) {
    // A cabinet opened by a split starts with the second half of the previous cabinet's last
    // block, so its data reaches back to that block's start.
    const size_t first = openedBySplit ? next - 1 : next;
    size_t end = std::min(blocks.size(), next + blocksPerCabinet[c]);
    // The last cabinet takes every remaining block whatever its count; earlier cabinets stop early
    // once blocks run out.
    if (c + 1 == cabinetCount) end = blocks.size();
    if (openedBySplit) {
      const CTestBlock& whole = blocks[next - 1];
      CTestBlock second = whole;
      // The second half keeps the whole block's cbUncomp, while the first half below gets 0 to
      // mark that it continues.
      second.stored = whole.stored.substr(whole.stored.size() / 2);
      parts[c].push_back(second);
    }
    // Only cabinets before the last that hold at least one block split their last block.
    const bool split = splitBoundaryBlocks && c + 1 < cabinetCount && end > next;
    for (size_t b = next; b < end; ++b) {
      if (split && b + 1 == end) {
        CTestBlock firstHalf = blocks[b];
        firstHalf.stored = blocks[b].stored.substr(0, blocks[b].stored.size() / 2);
        firstHalf.cbUncomp = 0;
        parts[c].push_back(firstHalf);
      } else {
        parts[c].push_back(blocks[b]);
      }
    }
    // reach is the range of stream bytes this cabinet's blocks cover. With blockSize 10, a 25-byte
    // stream, blocksPerCabinet {2,1} and splitting, cabinet 0 holds block 0 and half of block 1,
    // giving [0,20), and cabinet 1 holds the rest of block 1 and block 2, giving [10,25).
    reach[c] = {uint64_t{first} * blockSize, std::min<uint64_t>(uint64_t{end} * blockSize, stream.size())};
    // A cabinet with no blocks that was not opened by a split gets an empty range at its position.
    if (first >= end) reach[c] = {uint64_t{end} * blockSize, uint64_t{end} * blockSize};
    openedBySplit = split;
    next = end;
  }

  // A non-empty file is listed in every cabinet whose reach overlaps its bytes. An empty file is
  // listed once: in the first cabinet whose reach holds its start, or otherwise in the last
  // cabinet if its start is at least that cabinet's reach start.
  auto listedIn = [&](size_t file, size_t c) {
    const uint64_t begin = starts[file];
    const uint64_t size = contents[file].second.size();
    if (size == 0) {
      for (size_t k = 0; k < cabinetCount; ++k) {
        if (begin >= reach[k].first && (begin < reach[k].second || k + 1 == cabinetCount)) return k == c;
      }
      return false;
    }
    return begin < reach[c].second && begin + size > reach[c].first;
  };

  std::vector<std::string> cabinets;
  for (size_t c = 0; c < cabinetCount; ++c) {
    CTestCabinet cabinet;
    cabinet.setID = setID;
    cabinet.iCabinet = static_cast<uint16_t>(c);
    if (c > 0) {
      cabinet.hasPrevious = true;
      cabinet.previousCabinet = names[c - 1];
      // Disks count from 1, so cabinet 1 names "Disk 1" as previous and "Disk 3" as next; names
      // needs an entry for every cabinet, since neighbours are looked up by index.
      cabinet.previousDisk = "Disk " + std::to_string(c);
    }
    if (c + 1 < cabinetCount) {
      cabinet.hasNext = true;
      cabinet.nextCabinet = names[c + 1];
      cabinet.nextDisk = "Disk " + std::to_string(c + 2);
    }
    const bool ownFolderFirst = c == 0 && !firstCabinetFiles.empty();
    if (ownFolderFirst) cabinet.AddStoredFolder(firstCabinetFiles);
    // The spanning folder is index 1 when the first cabinet carries its own folder, and 0
    // otherwise.
    const auto spanningFolder = static_cast<uint16_t>(cabinet.folders.size());
    cabinet.folders.push_back(CTestFolder{TYPE_STORED, parts[c], {}, -1});
    for (size_t f = 0; f < contents.size(); ++f) {
      if (!listedIn(f, c)) continue;
      // Empty files never get continuation markers; a file also listed in both neighbours gets
      // IFOLD_PREV_AND_NEXT, in one neighbour the matching single marker, and otherwise the
      // spanning folder's index.
      const bool fromPrevious = c > 0 && !contents[f].second.empty() && listedIn(f, c - 1);
      const bool toNext = c + 1 < cabinetCount && !contents[f].second.empty() && listedIn(f, c + 1);
      const uint16_t iFolder = fromPrevious && toNext ? IFOLD_PREV_AND_NEXT
                               : fromPrevious         ? IFOLD_FROM_PREV
                               : toNext               ? IFOLD_TO_NEXT
                                                      : spanningFolder;
      cabinet.AddFile(contents[f].first, iFolder, static_cast<uint32_t>(starts[f]),
                      static_cast<uint32_t>(contents[f].second.size()));
    }
    // With a single cabinet lastCabinetFiles are not written; otherwise their folder follows the
    // spanning folder.
    if (c + 1 == cabinetCount && c > 0 && !lastCabinetFiles.empty()) cabinet.AddStoredFolder(lastCabinetFiles);
    cabinets.push_back(cabinet.Build());
  }
  return cabinets;
}

// An MSZIP block: "CK", then one final fixed-Huffman Deflate block of the text's literals followed by a
// match of length 3 at the given distance (which may reach into the previous block).
CTestBlock MszipFixedBlock(const std::string& text, unsigned distanceCode) {
  CDeflateBits bits;
  bits.Put(1, 1);  // final block
  bits.Put(1, 2);  // fixed Huffman codes
  for (unsigned char c : text) PutFixedLiteral(bits, c);
  bits.PutCode(1, 7);             // length code 257: length 3
  bits.PutCode(distanceCode, 5);  // distance code (no extra bits for codes 0-3)
  bits.PutCode(0, 7);             // end of block
  CTestBlock block;
  block.stored = "CK" + bits.Finish();
  // The match adds 3 bytes of output, so the text "ab" decodes to 5 bytes.
  block.cbUncomp = static_cast<uint16_t>(text.size() + 3);
  return block;
}

CTestBlock MszipStoredBlock(const std::string& text) {
  std::string stored = "CK";
  // 0x01 sets BFINAL with block type 00; the rest of the byte is padding, so LEN and NLEN begin
  // byte-aligned.
  stored += '\x01';  // final, stored
  // LEN is little-endian and NLEN is its ones' complement, so 5 bytes give 05 00 FA FF.
  stored += static_cast<char>(text.size() & 0xFF);
  stored += static_cast<char>(text.size() >> 8);
  stored += static_cast<char>(~text.size() & 0xFF);
  stored += static_cast<char>((~text.size() >> 8) & 0xFF);
  CTestBlock block;
  block.stored = stored + text;
  block.cbUncomp = static_cast<uint16_t>(text.size());
  return block;
}

}  // namespace cabtest
