/*
 * Runs the cabinet writer and the test decoder entirely in memory. Pack feeds each file's string
 * through a CStringSource into CCabinetWriter, and a CMemorySink joins each cabinet's header to
 * the data written before it. Unpack registers every image, extracts from each in turn and gathers
 * the files by name. Seeded generators make text, random, run and code-like data, and U16At, U32At
 * and EntryFolders read little-endian fields of an image.
 */
#include "WriterTestSupport.h"

#include "MemoryFiles.h"

#include <algorithm>
#include <random>
#include <utility>

namespace writertest {

bool CMemorySink::AppendData(const std::string& bytes, std::string&) {
  // A cabinet's data arrives before it is completed, so the bytes wait here until CompleteCabinet
  // puts the header in front.
  data_ += bytes;
  return true;
}

bool CMemorySink::CompleteCabinet(const std::string& name, const std::string& head, std::string&) {
  // Clearing afterwards starts the next cabinet empty, so every cabinet's data must be appended
  // before its own completion.
  cabinets.push_back({name, head + data_});
  data_.clear();
  return true;
}

bool CStringSource::Read(const CTake& take, std::string& error) {
  // Hands content over in pieces of piece_ bytes, the last one shorter: 70000 bytes in pieces of
  // 32768 go as 32768, 32768 and 4464. Empty content never calls take, and afterPiece receives the
  // running total.
  for (size_t at = 0; at < content_.size(); at += piece_) {
    const size_t size = std::min(piece_, content_.size() - at);
    if (!take(reinterpret_cast<const uint8_t*>(content_.data()) + at, size, error)) return false;
    if (afterPiece) afterPiece(at + size);
  }
  return true;
}

CPacked Pack(const cabwriter::CWriterOptions& options, const CFileList& files) {
  CPacked packed;
  // Options that fail the check return with ok false and the error, before any writer is built.
  if (!cabwriter::CCabinetWriter::CheckOptions(options, packed.error)) return packed;
  CMemorySink sink;
  std::vector<CStringSource> sources;
  // Every source exists before the writer does, and the reserve keeps emplace_back from moving
  // them.
  sources.reserve(files.size());
  for (const auto& file : files) sources.emplace_back(file.second);
  cabwriter::CCabinetWriter writer(options, sink);
  for (size_t index = 0; index < files.size(); ++index) {
    cabwriter::CFileInfo file;
    file.storedName = files[index].first;
    file.size = files[index].second.size();
    // The first file that fails stops packing, with ok false and no cabinets returned.
    if (!writer.AddFile(file, sources[index], packed.error)) return packed;
  }
  packed.ok = writer.Finish(packed.error);
  // Cabinets completed before a failing Finish are returned too.
  packed.cabinets = std::move(sink.cabinets);
  return packed;
}

CUnpacked Unpack(const std::vector<CCabinetImage>& cabinets) {
  CUnpacked unpacked;
  cabtest::CMemoryFiles memory;
  // Every image is registered first, so extraction from one cabinet can reach the others of its
  // set.
  for (const CCabinetImage& cabinet : cabinets) memory.Add(cabinet.name, cabinet.bytes);
  for (const CCabinetImage& cabinet : cabinets) {
    cabtest::CExtraction extraction = cabtest::ExtractAll(memory, cabinet.name);
    if (!extraction.ok) {
      // The first failed extraction ends the whole unpack, reporting its error and its cabinet.
      unpacked.errorCode = extraction.erf.erfOper;
      unpacked.failedCabinet = cabinet.name;
      return unpacked;
    }
    // A file met from more than one cabinet is kept once, and the later extraction wins.
    for (const auto& [name, content] : extraction.files) unpacked.files[name] = content;
  }
  unpacked.ok = true;
  return unpacked;
}

std::string TextData(size_t size, uint32_t seed) {
  static const char* const words[] = {"cabinet ", "folder ",  "the ",    "of ",     "installer ", "file\n",
                                      "data ",    "block ",   "window ", "match ",  "offset ",    "length, ",
                                      "and ",     "header. ", "set ",    "disk\r\n"};
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) out += words[random() % 16];
  out.resize(size);
  return out;
}

std::string RandomData(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& byte : out) byte = static_cast<char>(random() & 0xFF);
  return out;
}

std::string RunData(size_t size) {
  std::string out;
  // Run lengths go 1, 2, …, 300 and then start again, with letters cycling a to g. Run 7 is eight
  // 'a's.
  for (size_t run = 0; out.size() < size; ++run) out.append(1 + run % 300, static_cast<char>('a' + run % 7));
  out.resize(size);
  return out;
}

std::string ExecutableData(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    const uint32_t choice = random() % 4;
    if (choice == 0) {
      // call rel32 to a nearby function
      const auto target = static_cast<int32_t>(random() % 4096) - 2048;
      out += '\xE8';
      for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((static_cast<uint32_t>(target) >> shift) & 0xFF);
    } else if (choice == 1) {
      out += "\x55\x48\x89\xE5\x48\x83\xEC\x20";
    } else if (choice == 2) {
      out += "\x8B\x45\xFC\x89\xC7\xE8";  // a call whose operand is what follows
    } else {
      out += static_cast<char>(random() & 0xFF);
    }
  }
  out.resize(size);
  return out;
}

cabwriter::CMethod Method(const std::string& text) {
  cabwriter::CMethod method;
  std::string error;
  const size_t comma = text.find(',');
  cabwriter::ParseMethod(text.substr(0, comma), method, error);
  // "lzx:21,best" splits into "lzx:21" and "best". Without a comma the level keeps its default,
  // and parse errors are ignored.
  if (comma != std::string::npos) cabwriter::ParseLevel(text.substr(comma + 1), method.level, error);
  return method;
}

uint16_t U16At(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

uint32_t U32At(const std::string& bytes, size_t offset) {
  return static_cast<uint32_t>(U16At(bytes, offset)) | static_cast<uint32_t>(U16At(bytes, offset + 2)) << 16;
}

std::vector<uint16_t> EntryFolders(const std::string& cabinet) {
  std::vector<uint16_t> folders;
  // Offset 16 gives the first entry and 28 the entry count. Each entry has its folder index at +8
  // and its zero-terminated name from +16, and the next entry follows that zero.
  size_t at = U32At(cabinet, 16);
  for (unsigned entry = 0; entry < U16At(cabinet, 28); ++entry) {
    folders.push_back(U16At(cabinet, at + 8));
    at = cabinet.find('\0', at + 16) + 1;
  }
  return folders;
}

}  // namespace writertest
