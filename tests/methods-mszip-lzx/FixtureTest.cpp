// The real cabinets: every MSZIP and LZX folder of the conformance set decodes to the files the
// manifest names, and the hostile streams built against these methods fail cleanly.
#include "FixtureCabinet.h"

#include <gtest/gtest.h>

namespace cab::test {
namespace {

#define SKIP_WITHOUT_FIXTURES() \
  if (!FixturesPresent()) GTEST_SKIP() << "cabinet fixtures not found at " << FixturePath("")

TEST(MethodFixtures, ConformanceFoldersDecodeToManifestContent) {
  SKIP_WITHOUT_FIXTURES();
  const auto manifest = ReadManifest(FixturePath("conformance/MANIFEST.txt"));
  int foldersDecoded = 0;
  for (const auto& [cabinetName, files] : manifest) {
    CCabinet cabinet;
    ASSERT_TRUE(ReadCabinet(FixturePath("conformance/" + cabinetName), &cabinet)) << cabinetName;
    ASSERT_TRUE(cabinet.filesRead) << cabinetName;
    for (size_t index = 0; index < cabinet.folders.size(); ++index) {
      const CFolderEntry& folder = cabinet.folders[index];
      const MethodOperations* method = MethodFor(folder.typeCompress);
      if (method == nullptr) continue;
      CMethodContext context(*method, WindowExponentOf(folder.typeCompress));
      ASSERT_EQ(context.CreateResult(), METHOD_OK) << cabinetName;
      Bytes content;
      int result = 0;
      ASSERT_TRUE(DecodeFolder(folder, &context, &content, &result))
          << cabinetName << " folder " << index << " result " << result;
      ++foldersDecoded;
      for (const CFileEntry& file : cabinet.files) {
        if (file.folder != index) continue;
        const auto expected = files.find(file.name);
        ASSERT_NE(expected, files.end()) << file.name;
        ASSERT_LE(uint64_t{file.folderOffset} + file.size, content.size()) << file.name;
        EXPECT_EQ(file.size, expected->second.size) << file.name;
        EXPECT_EQ(Sha256Hex(content.data() + file.folderOffset, file.size), expected->second.sha256)
            << cabinetName << ": " << file.name;
      }
    }
  }
  EXPECT_GE(foldersDecoded, 4);
}

TEST(MethodFixtures, HostileStreamsFailWithoutHarm) {
  SKIP_WITHOUT_FIXTURES();
  for (const char* name : {"mszip-infinite-loop.cab", "mszip-over-read.cab", "lzx-main-tree-no-lengths.cab",
                           "lzx-premature-matches.cab", "lzx-under-read.cab"}) {
    CCabinet cabinet;
    ASSERT_TRUE(ReadCabinet(FixturePath(std::string("malformed/") + name), &cabinet)) << name;
    bool anyFailed = false;
    for (const CFolderEntry& folder : cabinet.folders) {
      const MethodOperations* method = MethodFor(folder.typeCompress);
      if (method == nullptr) continue;
      CMethodContext context(*method, WindowExponentOf(folder.typeCompress));
      if (context.CreateResult() != METHOD_OK) continue;
      Bytes content;
      int result = 0;
      if (!DecodeFolder(folder, &context, &content, &result)) {
        anyFailed = true;
        EXPECT_NE(result, METHOD_OK) << name;
      }
    }
    EXPECT_TRUE(anyFailed) << name;
  }
}

}  // namespace
}  // namespace cab::test
