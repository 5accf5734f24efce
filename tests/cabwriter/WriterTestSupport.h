// Packing test files with the writer and reading them back through our decoder, and data of the shapes
// that stress the encoders.
#pragma once

#include "CabinetWriter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace writertest {

using CFileList = std::vector<std::pair<std::string, std::string>>;  // stored name, content

struct CCabinetImage {
  std::string name;
  std::string bytes;
};

// Gathers the cabinets the writer completes in memory, whole, as the tests look at them.
class CMemorySink final : public cabwriter::CCabinetSink {
 public:
  bool AppendData(const std::string& bytes, std::string& error) override;
  bool CompleteCabinet(const std::string& name, const std::string& head, std::string& error) override;

  // Data of the cabinet being built, received so far.
  size_t DataHeld() const { return data_.size(); }

  std::vector<CCabinetImage> cabinets;

 private:
  std::string data_;
};

// A file's content handed to the writer in pieces of at most `piece` bytes; `afterPiece` runs after
// each piece was taken.
class CStringSource final : public cabwriter::CFileSource {
 public:
  explicit CStringSource(std::string content, size_t piece = 1u << 20) : content_(std::move(content)), piece_(piece) {}
  bool Read(const CTake& take, std::string& error) override;

  std::function<void(size_t taken)> afterPiece;

 private:
  std::string content_;
  size_t piece_;
};

struct CPacked {
  bool ok = false;
  std::string error;
  std::vector<CCabinetImage> cabinets;
};

CPacked Pack(const cabwriter::CWriterOptions& options, const CFileList& files);

struct CUnpacked {
  bool ok = false;
  int errorCode = 0;
  std::string failedCabinet;
  std::map<std::string, std::string> files;
};

// Copies every cabinet of the set in order, as the extraction driver does, following spans.
CUnpacked Unpack(const std::vector<CCabinetImage>& cabinets);

// Data shapes; the same seed gives the same bytes.
std::string TextData(size_t size, uint32_t seed);
std::string RandomData(size_t size, uint32_t seed);
std::string RunData(size_t size);
// x86-like code with many E8 calls to nearby targets.
std::string ExecutableData(size_t size, uint32_t seed);

// "lzx:21" or, with a level, "lzx:21,best".
cabwriter::CMethod Method(const std::string& text);

// Little-endian fields of a cabinet image.
uint16_t U16At(const std::string& bytes, size_t offset);
uint32_t U32At(const std::string& bytes, size_t offset);

// The iFolder of each file entry of a cabinet, in stored order.
std::vector<uint16_t> EntryFolders(const std::string& cabinet);

}  // namespace writertest
