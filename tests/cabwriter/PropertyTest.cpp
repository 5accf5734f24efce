// Random sets of files, methods, folder sizes, reserves and cabinet limits from a seed; the seed is printed
// with any failure and can be given back through CABWRITER_SEED.
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace writertest {
namespace {

// Draws the size before the seed and the shape, so a seed always yields the same file. One draw in
// three takes a size from the fixed list and the rest are uniform below 90000.
std::string RandomShape(std::mt19937& random) {
  const size_t sizes[] = {0, 1, 2, 100, 4096, 32767, 32768, 32769, 70000};
  const size_t size = random() % 3 == 0 ? sizes[random() % 9] : random() % 90000;
  const auto seed = static_cast<uint32_t>(random());
  switch (random() % 4) {
    case 0:
      return TextData(size, seed);
    case 1:
      return RandomData(size, seed);
    case 2:
      return RunData(size);
    default:
      return ExecutableData(size, seed);
  }
}

TEST(CabinetWriterProperty, RandomSetsRoundTrip) {
  const char* given = std::getenv("CABWRITER_SEED");
  // A given seed is read as decimal, and text that is not a number yields 0. Without the variable,
  // the steady clock's tick count, cut to 32 bits, seeds the run.
  const auto firstSeed = given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                               : static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const char* const methods[] = {"none", "mszip", "lzx:15", "lzx:17", "lzx:21", "quantum:10", "quantum:21"};
  // A given seed replays a single round. Otherwise twelve rounds use consecutive seeds, so a
  // traced seed reruns exactly its round as the first one.
  const int rounds = given ? 1 : 12;
  for (int round = 0; round < rounds; ++round) {
    const uint32_t seed = firstSeed + static_cast<uint32_t>(round);
    SCOPED_TRACE("CABWRITER_SEED=" + std::to_string(seed));
    // Every later choice comes from this generator in a fixed order, so adding or reordering a
    // draw changes what each seed produces.
    std::mt19937 random(seed);
    cabwriter::CWriterOptions options;
    options.method = Method(methods[random() % 7]);
    // Folder limits run from 1 to 150000. Rounds that skip this keep the option's own value.
    if (random() % 2) options.folderSizeLimit = 1 + random() % 150000;
    if (random() % 2) {
      options.headerReserve = static_cast<uint16_t>(random() % 1000);
      options.folderReserve = static_cast<uint8_t>(random() % 256);
      options.dataReserve = static_cast<uint8_t>(random() % 256);
    }
    if (random() % 2) {
      // Limits run from 40000 to 139999. The name patterns a multi-cabinet set needs are set
      // together with the limit.
      options.maxCabinetSize = 40000 + random() % 100000;
      options.nextNamePattern = "set%d.cab";
      options.diskNamePattern = "Disk %d";
    }
    SCOPED_TRACE("method " + std::to_string(options.method.TypeCompress()) + ", folder size " +
                 std::to_string(options.folderSizeLimit) + ", cabinet size " + std::to_string(options.maxCabinetSize) +
                 ", reserves " + std::to_string(options.headerReserve) + "," + std::to_string(options.folderReserve) +
                 "," + std::to_string(options.dataReserve));
    CFileList files;
    // Between 1 and 25 files, named f0, f1 and so on, so every name is unique and the unpacked
    // files can be found by name.
    const auto count = static_cast<unsigned>(1 + random() % 25);
    for (unsigned index = 0; index < count; ++index)
      files.push_back({"f" + std::to_string(index), RandomShape(random)});

    // Pack checks the options first, so every random combination drawn above must be accepted or
    // the round fails.
    const CPacked packed = Pack(options, files);
    ASSERT_TRUE(packed.ok) << packed.error;
    const CUnpacked unpacked = Unpack(packed.cabinets);
    ASSERT_TRUE(unpacked.ok) << "error " << unpacked.errorCode << " in " << unpacked.failedCabinet;
    for (const auto& [name, content] : files) {
      ASSERT_TRUE(unpacked.files.count(name))
          << name << " (" << content.size() << " bytes) missing of " << files.size();
      ASSERT_TRUE(unpacked.files.at(name) == content) << name;
    }
    for (const CCabinetImage& cabinet : packed.cabinets) {
      // A nonzero limit bounds each whole image, header included.
      if (options.maxCabinetSize != 0) {
        ASSERT_LE(cabinet.bytes.size(), options.maxCabinetSize);
      }
    }
  }
}

}  // namespace
}  // namespace writertest
