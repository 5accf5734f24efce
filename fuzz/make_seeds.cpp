// Writes the seed corpora of the fuzz targets. The whole decoder's: with the project's test cabinet
// writer, stored cabinets of every shape, a spanning set (its cabinets one after the other, as the target
// cuts them), and folders of the compressed methods with small hand-made blocks. Each method's: block
// streams in its harness's layout, from hand-made blocks and from the cabinet writer's compressors, each
// checked to decode in full first, so that a seed is never cut short at its first block.
// Run by fuzz/build-and-run.sh --seeds.
#include "BlockCompressor.h"
#include "MethodSlot.h"
#include "TestCabinet.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace cabtest;

std::string Text(size_t size, unsigned seed) {
  static const char words[] = "cabinet folder block spanning reserve stored ";
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += words[(i * 7 + seed) % (sizeof words - 1)];
  return text.substr(0, size);
}

// Bits as LZX packs them: 16-bit little-endian words, each filled from its most significant bit.
class CLzxBits {
 public:
  void Put(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      word_ = static_cast<uint16_t>(word_ | (((value >> i) & 1) << (15 - used_)));
      if (++used_ == 16) Flush();
    }
  }
  void Align() {
    if (used_ != 0) Flush();
  }
  void Raw(const std::string& bytes) { bytes_ += bytes; }
  std::string Finish() {
    Align();
    return bytes_;
  }

 private:
  void Flush() {
    bytes_.push_back(static_cast<char>(word_ & 0xFF));
    bytes_.push_back(static_cast<char>(word_ >> 8));
    word_ = 0;
    used_ = 0;
  }
  std::string bytes_;
  uint16_t word_ = 0;
  unsigned used_ = 0;
};

// An LZX uncompressed block: at the start of a stream the E8 header (no translation), then block type 3,
// the size, the three repeated offsets, the bytes.
CTestBlock LzxUncompressedBlock(const std::string& text, bool startsStream = true) {
  CLzxBits bits;
  if (startsStream) bits.Put(0, 1);
  bits.Put(3, 3);
  bits.Put(static_cast<uint32_t>(text.size()), 24);
  bits.Align();
  bits.Raw(std::string("\1\0\0\0\1\0\0\0\1\0\0\0", 12));
  bits.Raw(text);
  if (text.size() % 2) bits.Raw(std::string(1, '\0'));
  CTestBlock block;
  block.stored = bits.Finish();
  block.cbUncomp = static_cast<uint16_t>(text.size());
  return block;
}

CTestBlock RawBlock(const std::string& stored, uint16_t cbUncomp) {
  CTestBlock block;
  block.stored = stored;
  block.cbUncomp = cbUncomp;
  return block;
}

void Write(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out << bytes;
  std::printf("%-32s %6zu bytes\n", name.c_str(), bytes.size());
}

void WriteCabinetSeeds(const std::string& folder) {
  mkdir(folder.c_str(), 0777);
  CTestCabinet plain;
  plain.AddStoredFolder({{"readme.txt", Text(700, 1)}, {"empty.dat", ""}, {"tools\\setup.exe", Text(300, 2)}}, 256);
  plain.AddStoredFolder({{"second.txt", Text(200, 3)}});
  plain.files[2].attribs = 0x61;
  Write(folder, "stored-two-folders.cab", plain.Build());

  CTestCabinet reserved;
  reserved.reserveFlag = true;
  reserved.headerReserve = "header reserve";
  reserved.folderReserveSize = 4;
  reserved.dataReserveSize = 2;
  reserved.AddStoredFolder({{"a.txt", Text(500, 4)}, {"b.txt", Text(90, 5)}}, 200);
  reserved.folders[0].blocks[1].checksum = false;
  std::swap(reserved.files[0], reserved.files[1]);
  Write(folder, "stored-reserve-reordered.cab", reserved.Build());

  CTestCabinet continued;
  continued.hasPrevious = true;
  continued.previousCabinet = "p9.cab";
  continued.previousDisk = "Disk 1";
  continued.AddStoredFolder({{"tail.txt", Text(100, 6)}, {"own.txt", Text(100, 7)}});
  continued.files[0].iFolder = IFOLD_FROM_PREV;
  Write(folder, "stored-continued.cab", continued.Build());

  CSpanningSet set;
  set.names = {"p0.cab", "p1.cab", "p2.cab"};
  set.contents = {{"one.txt", Text(900, 8)}, {"two.txt", Text(1500, 9)}};
  set.lastCabinetFiles = {{"last.txt", Text(120, 10)}};
  set.blockSize = 400;
  set.blocksPerCabinet = {2, 2, 3};
  set.splitBoundaryBlocks = true;
  std::string joined;
  for (const std::string& cabinet : set.Build()) joined += cabinet;
  Write(folder, "stored-spanning-set.cab", joined);

  CTestCabinet mszip;
  mszip.AddFolder(TYPE_MSZIP, {MszipStoredBlock(Text(300, 11)), MszipFixedBlock(Text(200, 12), 3)});
  mszip.AddFile("mszip.txt", 0, 0, 503);
  mszip.AddFolder(TYPE_MSZIP, {MszipFixedBlock("abcabc", 2)});
  mszip.AddFile("fresh.txt", 1, 0, 9);
  Write(folder, "mszip-two-folders.cab", mszip.Build());

  CTestCabinet lzx;
  lzx.AddFolder(TypeLzx(15), {LzxUncompressedBlock(Text(333, 13))});
  lzx.AddFile("lzx.txt", 0, 0, 333);
  lzx.AddFolder(TypeLzx(21), {LzxUncompressedBlock(Text(64, 14)), LzxUncompressedBlock(Text(10, 15), false)});
  lzx.AddFile("lzx21.txt", 1, 0, 74);
  Write(folder, "lzx-uncompressed.cab", lzx.Build());

  CTestCabinet quantum;
  std::string noise;
  for (unsigned i = 0; i < 300; ++i) noise += static_cast<char>((i * 151 + 17) & 0xFF);
  quantum.AddFolder(TypeQuantum(10), {RawBlock(noise, 400), RawBlock(noise.substr(0, 100), 120)});
  quantum.AddFile("qtm.txt", 0, 0, 520);
  quantum.AddFolder(TypeQuantum(21), {RawBlock(noise.substr(50), 800)});
  quantum.AddFile("qtm21.txt", 1, 0, 800);
  Write(folder, "quantum-noise.cab", quantum.Build());

  CTestCabinet mixed;
  mixed.AddStoredFolder({{"stored.txt", Text(100, 16)}});
  mixed.AddFolder(TYPE_MSZIP, {MszipFixedBlock(Text(50, 17), 0)});
  mixed.AddFile("mszip.txt", 1, 0, 53);
  mixed.AddFolder(TypeLzx(16), {LzxUncompressedBlock(Text(40, 18))});
  mixed.AddFile("lzx.txt", 2, 0, 40);
  mixed.AddFolder(TypeQuantum(12), {RawBlock(noise.substr(0, 60), 90)});
  mixed.AddFile("qtm.txt", 3, 0, 90);
  Write(folder, "all-methods.cab", mixed.Build());
}

// Text with words in no fixed period, so that matches come at many lengths and distances and the
// Huffman codes are not all alike.
std::string Words(size_t size, uint32_t seed) {
  static const char* const words[] = {"cabinet ", "folder ",    "block ",   "the ",       "of ",
                                      "window ",  "match ",     "literal ", "length\r\n", "distance, ",
                                      "tree ",    "Setup.exe ", "0123 "};
  std::string text;
  for (uint32_t state = seed; text.size() < size;) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 16) % (sizeof words / sizeof words[0])];
  }
  return text.substr(0, size);
}

// Machine code in miniature: calls (E8) with 32-bit targets among other bytes, for LZX's call translation.
std::string Calls(size_t size) {
  std::string code;
  for (uint32_t i = 0; code.size() < size; ++i) {
    code += "\x55\x8b\xec\xe8";
    const uint32_t target = (i * 0x1D3u) & 0xFFFF;
    for (unsigned byte = 0; byte < 4; ++byte) code += static_cast<char>(target >> (8 * byte));
    code += "\x5d\xc3";
  }
  return code.substr(0, size);
}

// One method's blocks in the layout of the method harnesses: the harness's first byte, then per block
// [wanted size, 2 bytes little-endian][stored size, 2 bytes][stored bytes].
struct CMethodSeed {
  std::string name;
  uint8_t selector = 0;
  std::vector<CTestBlock> blocks;

  std::string Bytes() const {
    std::string bytes(1, static_cast<char>(selector));
    for (const CTestBlock& block : blocks) {
      std::string header(4, '\0');
      PutU16(header, 0, block.cbUncomp);
      PutU16(header, 2, static_cast<uint16_t>(block.stored.size()));
      bytes += header + block.stored;
    }
    return bytes;
  }
};

std::vector<CTestBlock> WriterBlocks(const cabwriter::CMethod& method, const std::vector<std::string>& pieces) {
  const std::unique_ptr<cabwriter::CBlockCompressor> compressor = cabwriter::CreateBlockCompressor(method);
  std::vector<CTestBlock> blocks;
  for (const std::string& piece : pieces) {
    blocks.push_back(RawBlock(compressor->CompressBlock(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()),
                              static_cast<uint16_t>(piece.size())));
  }
  return blocks;
}

cabwriter::CMethod Method(cabwriter::CompressionKind kind, unsigned windowExponent) {
  cabwriter::CMethod method;
  method.kind = kind;
  method.windowExponent = windowExponent;
  return method;
}

void* Allocate(uint32_t size) { return std::malloc(size); }
void Release(void* block) { std::free(block); }

// How a method harness reads its first byte, as its fuzz/*_fuzz.cpp says.
struct CHarness {
  const cab::MethodOperations& method;
  unsigned (*windowOf)(uint8_t selector);
  bool (*resetsHalfway)(uint8_t selector);
};

// A seed whose blocks do not all decode to their full size would leave the fuzzer only its first ones.
bool DecodesInFull(const CHarness& harness, const CMethodSeed& seed) {
  const cab::MethodOperations& method = harness.method;
  cab::DecoderCallbacks callbacks{};
  callbacks.alloc = Allocate;
  callbacks.free = Release;
  void* context = nullptr;
  if (method.create(&callbacks, harness.windowOf(seed.selector), 0, &context) != cab::METHOD_OK) return false;
  bool whole = true;
  for (size_t i = 0; i < seed.blocks.size() && whole; ++i) {
    const CTestBlock& block = seed.blocks[i];
    if (i == 1 && harness.resetsHalfway(seed.selector)) method.reset(context);
    std::vector<uint8_t> output(block.cbUncomp);
    const uint8_t* bytes = nullptr;
    uint32_t produced = 0;
    whole = method.decompress(context, reinterpret_cast<const uint8_t*>(block.stored.data()),
                              static_cast<uint32_t>(block.stored.size()), output.data(), block.cbUncomp,
                              i + 1 == seed.blocks.size(), &bytes, &produced) == cab::METHOD_OK &&
            produced == block.cbUncomp;
  }
  method.destroy(context);
  return whole;
}

bool WriteMethodSeeds(const std::string& folder, const CHarness& harness, const std::vector<CMethodSeed>& seeds) {
  mkdir(folder.c_str(), 0777);
  for (const CMethodSeed& seed : seeds) {
    if (!DecodesInFull(harness, seed)) {
      std::fprintf(stderr, "%s: the decoder does not take its blocks in full\n", seed.name.c_str());
      return false;
    }
    Write(folder, seed.name, seed.Bytes());
  }
  return true;
}

constexpr uint8_t MSZIP_RESET = 1;
constexpr uint8_t LZX_RESET = 0x80;
constexpr uint8_t QUANTUM_SPILL = 0x80;

const CHarness MSZIP_HARNESS{cab::MszipMethod, [](uint8_t) { return 15u; },
                             [](uint8_t selector) { return (selector & MSZIP_RESET) != 0; }};
const CHarness LZX_HARNESS{cab::LzxMethod, [](uint8_t selector) { return 15u + (selector & 0x7F) % 7; },
                           [](uint8_t selector) { return (selector & LZX_RESET) != 0; }};
const CHarness QUANTUM_HARNESS{cab::QuantumMethod, [](uint8_t selector) { return 10u + (selector & 0x7F) % 12; },
                               [](uint8_t) { return false; }};

bool WriteMszipSeeds(const std::string& folder) {
  using cabwriter::CompressionKind;
  const cabwriter::CMethod mszip = Method(CompressionKind::Mszip, 0);
  std::string bytes;
  for (unsigned i = 0; i < 1500; ++i) bytes += static_cast<char>((i * i * 31 + i / 7) & 0xFF);
  return WriteMethodSeeds(
      folder, MSZIP_HARNESS,
      {{"hand-stored-fixed.bin", 0, {MszipStoredBlock(Words(300, 1)), MszipFixedBlock(Words(200, 2), 3)}},
       {"hand-reset.bin", MSZIP_RESET, {MszipFixedBlock("abcabc", 2), MszipFixedBlock(Words(60, 3), 0)}},
       {"writer-words.bin", 0, WriterBlocks(mszip, {Words(6000, 4), Words(3000, 5) + Words(1000, 4)})},
       {"writer-bytes.bin", 0, WriterBlocks(mszip, {bytes, std::string(400, 'x') + bytes.substr(0, 700)})}});
}

bool WriteLzxSeeds(const std::string& folder) {
  using cabwriter::CompressionKind;
  // LZX blocks of a folder but its last hold 32768 bytes; repeats keep them a few KiB stored.
  std::string repeated;
  while (repeated.size() < cab::MAX_BLOCK_OUTPUT) repeated += Words(2500, 6) + Calls(300);
  repeated.resize(cab::MAX_BLOCK_OUTPUT);
  return WriteMethodSeeds(
      folder, LZX_HARNESS,
      {{"hand-uncompressed.bin", 0, {LzxUncompressedBlock(Words(333, 7))}},
       {"hand-uncompressed-reset.bin",
        6 | LZX_RESET,
        {LzxUncompressedBlock(Words(64, 8)), LzxUncompressedBlock(Words(11, 9))}},
       {"writer-window15.bin", 0, WriterBlocks(Method(CompressionKind::Lzx, 15), {repeated, Words(2000, 10)})},
       {"writer-window21-calls.bin", 6,
        WriterBlocks(Method(CompressionKind::Lzx, 21), {Calls(3000) + Words(1000, 11)})}});
}

bool WriteQuantumSeeds(const std::string& folder) {
  using cabwriter::CompressionKind;
  return WriteMethodSeeds(
      folder, QUANTUM_HARNESS,
      {{"writer-window10.bin", 0,
        WriterBlocks(Method(CompressionKind::Quantum, 10), {Words(3000, 12), Words(1500, 13)})},
       {"writer-window21.bin", 11, WriterBlocks(Method(CompressionKind::Quantum, 21), {Words(4000, 14) + Calls(500)})},
       {"writer-window21-spill.bin", 11 | QUANTUM_SPILL,
        WriterBlocks(Method(CompressionKind::Quantum, 21), {Words(3000, 15), Words(3000, 15)})}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const std::string corpus = argv[1];
  mkdir(corpus.c_str(), 0777);
  WriteCabinetSeeds(corpus + "/cabinet");
  const bool written =
      WriteMszipSeeds(corpus + "/mszip") && WriteLzxSeeds(corpus + "/lzx") && WriteQuantumSeeds(corpus + "/quantum");
  return written ? 0 : 1;
}
