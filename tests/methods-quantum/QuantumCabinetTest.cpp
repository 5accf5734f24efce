// Quantum folders extracted through the whole decoder: several files and folders per cabinet, a fresh
// stream for every folder, and the spill window when the decoder's memory will not hold the window.
#include "MemoryFiles.h"
#include "QuantumHarness.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

using namespace quantum_test;
using cabtest::CExtraction;
using cabtest::CMemoryFiles;
using cabtest::CTestBlock;
using cabtest::CTestCabinet;
using cabtest::TypeQuantum;

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One folder holding the stream, cut into files of the given sizes (the rest goes into the last).
uint16_t AddQuantumFolder(CTestCabinet& cabinet, const CStream& stream, const std::string& prefix,
                          const std::vector<uint32_t>& fileSizes) {
  std::vector<CTestBlock> blocks;
  for (const CBlock& block : stream.blocks) {
    CTestBlock written;
    written.stored = AsText(block.stored);
    written.cbUncomp = static_cast<uint16_t>(block.size);
    blocks.push_back(written);
  }
  const uint16_t folder = cabinet.AddFolder(TypeQuantum(stream.windowExponent), blocks);
  uint32_t offset = 0;
  for (size_t index = 0; index < fileSizes.size(); ++index) {
    const uint32_t size =
        index + 1 < fileSizes.size() ? fileSizes[index] : static_cast<uint32_t>(stream.content.size()) - offset;
    cabinet.AddFile(prefix + std::to_string(index), folder, offset, size);
    offset += size;
  }
  return folder;
}

std::string Slice(const CStream& stream, size_t from, size_t count) {
  return std::string(stream.content.begin() + static_cast<long>(from),
                     stream.content.begin() + static_cast<long>(from + count));
}

TEST(QuantumCabinet, FoldersOfOneAndOfDifferentWindowsExtract) {
  const CStream first = EncodeData(16, SampleText(90000, 31));
  const CStream second = EncodeData(16, SampleText(50000, 32));  // same typeCompress: a reset, not a new context
  const CStream third = EncodeData(12, SampleText(40000, 33));   // another window: a new context
  CTestCabinet cabinet;
  AddQuantumFolder(cabinet, first, "a", {1000, 40000, 0});
  AddQuantumFolder(cabinet, second, "b", {0});
  AddQuantumFolder(cabinet, third, "c", {0});
  CMemoryFiles files;
  files.Add("q.cab", cabinet.Build());
  const CExtraction extraction = cabtest::ExtractAll(files, "q.cab");
  ASSERT_TRUE(extraction.ok) << "error " << extraction.erf.erfOper;
  EXPECT_EQ(extraction.files.at("a0"), Slice(first, 0, 1000));
  EXPECT_EQ(extraction.files.at("a1"), Slice(first, 1000, 40000));
  EXPECT_EQ(extraction.files.at("a2"), Slice(first, 41000, first.content.size() - 41000));
  EXPECT_EQ(extraction.files.at("b0"), AsText(second.content));
  EXPECT_EQ(extraction.files.at("c0"), AsText(third.content));
}

TEST(QuantumCabinet, WindowThatDoesNotFitInOnePieceGoesThroughTheSpillFile) {
  const CStream stream = EncodeData(17, SampleText(400000, 34));
  CTestCabinet cabinet;
  AddQuantumFolder(cabinet, stream, "f", {0});
  CMemoryFiles files;
  files.Add("q.cab", cabinet.Build());
  files.largestAllocationAllowed = (1u << 17) - 1;
  const CExtraction extraction = cabtest::ExtractAll(files, "q.cab");
  ASSERT_TRUE(extraction.ok) << "error " << extraction.erf.erfOper;
  EXPECT_EQ(extraction.files.at("f0"), AsText(stream.content));
  EXPECT_TRUE(files.Has("*")) << "the spill file is opened through the decoder's callbacks as \"*\"";
}

}  // namespace
