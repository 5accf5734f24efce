#include "FixtureCabinet.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace cab::test {
namespace {

class CReader {
 public:
  explicit CReader(const Bytes& data) : m_data(data) {}
  bool Seek(size_t position) {
    m_position = position;
    return position <= m_data.size();
  }
  bool Fits(size_t count) const { return m_position <= m_data.size() && m_data.size() - m_position >= count; }
  void Skip(size_t bytes) { m_position += bytes; }
  uint32_t Take(unsigned bytes) {
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= uint32_t{m_data[m_position + i]} << (8 * i);
    m_position += bytes;
    return value;
  }
  bool TakeString(std::string* text) {
    text->clear();
    while (m_position < m_data.size() && m_data[m_position] != 0)
      text->push_back(static_cast<char>(m_data[m_position++]));
    return m_position++ < m_data.size();
  }
  size_t Position() const { return m_position; }
  const uint8_t* At() const { return m_data.data() + m_position; }

 private:
  const Bytes& m_data;
  size_t m_position = 0;
};

}  // namespace

std::string FixturePath(const std::string& relative) { return std::string(MOX_FIXTURES_DIR) + "/cab/" + relative; }

bool FixturesPresent() {
  std::ifstream probe(FixturePath("conformance/MANIFEST.txt"));
  return probe.good();
}

bool ReadCabinet(const std::string& path, CCabinet* cabinet) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  CReader reader(data);
  if (!reader.Fits(36) || reader.Take(4) != 0x4643534D) return false;
  reader.Skip(12);
  const uint32_t filesOffset = reader.Take(4);
  reader.Skip(6);
  const uint32_t folderCount = reader.Take(2);
  const uint32_t fileCount = reader.Take(2);
  const uint32_t flags = reader.Take(2);
  reader.Take(4);
  uint32_t folderReserve = 0;
  uint32_t dataReserve = 0;
  if (flags & 4) {
    if (!reader.Fits(4)) return false;
    const uint32_t headerReserve = reader.Take(2);
    folderReserve = reader.Take(1);
    dataReserve = reader.Take(1);
    if (!reader.Seek(reader.Position() + headerReserve)) return false;
  }
  std::string ignored;
  for (int names = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0); names > 0; --names) {
    if (!reader.TakeString(&ignored)) return false;
  }
  cabinet->folders.clear();
  for (uint32_t i = 0; i < folderCount; ++i) {
    if (!reader.Fits(8 + folderReserve)) return false;
    const uint32_t firstBlock = reader.Take(4);
    const uint32_t blockCount = reader.Take(2);
    CFolderEntry folder{static_cast<uint16_t>(reader.Take(2)), {}};
    const size_t next = reader.Position() + folderReserve;
    if (!reader.Seek(firstBlock)) return false;
    for (uint32_t b = 0; b < blockCount; ++b) {
      if (!reader.Fits(8 + dataReserve)) return false;
      reader.Take(4);
      const uint32_t stored = reader.Take(2);
      const auto uncompressed = static_cast<uint16_t>(reader.Take(2));
      reader.Seek(reader.Position() + dataReserve);
      if (!reader.Fits(stored)) return false;
      folder.blocks.push_back({Bytes(reader.At(), reader.At() + stored), uncompressed});
      reader.Seek(reader.Position() + stored);
    }
    cabinet->folders.push_back(std::move(folder));
    reader.Seek(next);
  }
  // A hostile file list leaves the folders usable.
  cabinet->files.clear();
  cabinet->filesRead = false;
  if (!reader.Seek(filesOffset)) return true;
  for (uint32_t i = 0; i < fileCount; ++i) {
    if (!reader.Fits(16)) return true;
    CFileEntry entry{};
    entry.size = reader.Take(4);
    entry.folderOffset = reader.Take(4);
    entry.folder = static_cast<uint16_t>(reader.Take(2));
    reader.Skip(6);
    if (!reader.TakeString(&entry.name)) return true;
    cabinet->files.push_back(entry);
  }
  cabinet->filesRead = true;
  return true;
}

const MethodOperations* MethodFor(uint16_t typeCompress) {
  switch (typeCompress & 0xF) {
    case 1:
      return &MszipMethod;
    case 3:
      return &LzxMethod;
    default:
      return nullptr;
  }
}

unsigned WindowExponentOf(uint16_t typeCompress) { return (typeCompress >> 8) & 0x1F; }

bool DecodeFolder(const CFolderEntry& folder, CMethodContext* context, Bytes* output, int* result) {
  const bool mszip = (folder.typeCompress & 0xF) == 1;
  output->clear();
  Bytes block;
  for (const CDataBlock& data : folder.blocks) {
    *result = context->Decompress(data.stored, mszip ? MAX_BLOCK_OUTPUT : data.uncompressedSize, &block);
    if (*result != METHOD_OK) return false;
    if (block.size() != data.uncompressedSize) {
      *result = -1;
      return false;
    }
    output->insert(output->end(), block.begin(), block.end());
  }
  *result = METHOD_OK;
  return true;
}

std::map<std::string, std::map<std::string, CManifestFile>> ReadManifest(const std::string& path) {
  std::map<std::string, std::map<std::string, CManifestFile>> manifest;
  std::ifstream file(path);
  std::string line;
  std::string cabinet;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "cabinet") words >> cabinet;
    if (kind != "file") continue;
    std::string name;
    CManifestFile entry{};
    words >> name >> entry.size >> entry.sha256;
    manifest[cabinet][name] = entry;
  }
  return manifest;
}

}  // namespace cab::test
