// The order of notifications and the fields the decoder fills in each.
#include "MemoryFiles.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

namespace {

using namespace cabtest;
using cab::FDINOTIFICATIONTYPE;

// prev.cab <- this cabinet -> next.cab; folder 0 opens with the tail of a file begun in prev.cab, folder 1
// holds a file marked to run after extraction. Reserve fields of every kind are present.
CTestCabinet MixedCabinet() {
  CTestCabinet cabinet;
  cabinet.setID = 0x2211;
  cabinet.iCabinet = 4;
  cabinet.hasPrevious = true;
  cabinet.previousCabinet = "prev.cab";
  cabinet.previousDisk = "Disk 4";
  cabinet.hasNext = true;
  cabinet.nextCabinet = "next.cab";
  cabinet.nextDisk = "Disk 6";
  cabinet.reserveFlag = true;
  cabinet.headerReserve = "HDRRS";
  cabinet.folderReserveSize = 3;
  cabinet.dataReserveSize = 2;
  cabinet.AddFolder(TYPE_STORED, StoredBlocks("0123456789"
                                              "alpha text",
                                              7));
  cabinet.folders[0].reserve = "FR0";
  cabinet.folders[0].blocks[1].reserve = "D1";
  cabinet.AddFolder(TYPE_STORED, StoredBlocks("MZ-program", 4));
  cabinet.AddFile("continued.txt", IFOLD_FROM_PREV, 0, 10);
  cabinet.AddFile("alpha.txt", 0, 10, 10);
  cabinet.AddFile("empty.txt", 0, 20, 0);
  cabinet.AddFile("tools\\run.exe", 1, 0, 10, 0x0061);
  cabinet.files[1].date = 0x1234;
  cabinet.files[1].time = 0x5678;
  return cabinet;
}

TEST(Notifications, FollowTheCabinetInOrderWithTheirFields) {
  CMemoryFiles files;
  const std::string bytes = MixedCabinet().Build();
  files.Add("media/mixed.cab", bytes);
  const CExtraction result = ExtractAll(files, "mixed.cab", "media/");
  ASSERT_TRUE(result.ok) << result.erf.erfOper;

  using T = FDINOTIFICATIONTYPE;
  const std::vector<T> expected = {cab::fdintCABINET_INFO,    cab::fdintENUMERATE,       cab::fdintPARTIAL_FILE,
                                   cab::fdintCOPY_FILE,       cab::fdintCLOSE_FILE_INFO, cab::fdintCOPY_FILE,
                                   cab::fdintCLOSE_FILE_INFO, cab::fdintCOPY_FILE,       cab::fdintCLOSE_FILE_INFO,
                                   cab::fdintENUMERATE};
  ASSERT_EQ(result.Types(), expected);
  const auto& n = result.notifications;

  EXPECT_EQ(n[0].psz1, "next.cab");
  EXPECT_EQ(n[0].psz2, "Disk 6");
  EXPECT_EQ(n[0].psz3, "media/");
  EXPECT_EQ(n[0].setID, 0x2211);
  EXPECT_EQ(n[0].iCabinet, 4);

  const size_t coffFiles = 36 + 4 + 5 + (9 + 7 + 9 + 7) + 2 * 11;
  EXPECT_EQ(n[1].cb, static_cast<int32_t>(coffFiles));
  EXPECT_EQ(n[1].iFolder, 4);
  EXPECT_EQ(n[1].setID, 0x2211);

  EXPECT_EQ(n[2].psz1, "continued.txt");
  EXPECT_EQ(n[2].psz2, "prev.cab");
  EXPECT_EQ(n[2].psz3, "Disk 4");
  EXPECT_EQ(n[2].cb, 10);
  EXPECT_EQ(n[2].iFolder, IFOLD_FROM_PREV);

  EXPECT_EQ(n[3].psz1, "alpha.txt");
  EXPECT_EQ(n[3].psz2, "prev.cab");
  EXPECT_EQ(n[3].cb, 10);
  EXPECT_EQ(n[3].date, 0x1234);
  EXPECT_EQ(n[3].time, 0x5678);
  EXPECT_EQ(n[3].attribs, 0x20);
  EXPECT_EQ(n[4].psz1, "alpha.txt");
  EXPECT_EQ(n[4].date, 0x1234);
  EXPECT_EQ(n[4].time, 0x5678);
  EXPECT_NE(n[4].hf, 0);
  EXPECT_EQ(n[4].cb, 0);

  EXPECT_EQ(n[7].psz1, "tools\\run.exe");
  EXPECT_EQ(n[7].attribs, 0x61);
  EXPECT_EQ(n[8].attribs, 0x21) << "the run-after-extraction bit is cleared";
  EXPECT_EQ(n[8].cb, 1) << "and reported through cb";
  EXPECT_EQ(n[8].iFolder, 1);

  EXPECT_EQ(n[9].cb, static_cast<int32_t>(coffFiles + 16 * 4 + 14 + 10 + 10 + 14));
  EXPECT_EQ(n[9].iFolder, 0);

  EXPECT_EQ(result.files.at("alpha.txt"), "alpha text");
  EXPECT_EQ(result.files.at("empty.txt"), "");
  EXPECT_EQ(result.files.at("tools\\run.exe"), "MZ-program");
  EXPECT_EQ(result.files.count("continued.txt"), 0u);
}

TEST(Notifications, ZeroByteFileIsOpenedAndClosedWithoutAWrite) {
  CMemoryFiles files;
  CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"empty.txt", ""}});
  files.Add("empty.cab", cabinet.Build());
  const CExtraction result = ExtractAll(files, "empty.cab");
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.files.at("empty.txt"), "");
  EXPECT_EQ(files.writeCalls, 0u);
}

TEST(Notifications, SkippedFilesAreNeitherReadNorClosed) {
  CMemoryFiles files;
  CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"a", std::string(5000, 'a')}, {"b", "bbb"}}, 1000);
  files.Add("skip.cab", cabinet.Build());
  CExtraction settings;
  settings.skipAllFiles = true;
  const CExtraction result = ExtractAll(files, "skip.cab", "", settings);
  ASSERT_TRUE(result.ok);
  const std::vector<FDINOTIFICATIONTYPE> expected = {cab::fdintCABINET_INFO, cab::fdintENUMERATE, cab::fdintCOPY_FILE,
                                                     cab::fdintCOPY_FILE, cab::fdintENUMERATE};
  EXPECT_EQ(result.Types(), expected);
  EXPECT_LT(files.bytesRead, 1000u) << "no data block is read for skipped files";
}

// An enumerate callback that, at the end of the list, sends the decoder back to the first entry once.
struct CEnumerateRun {
  int32_t firstEntry = -1;
  bool rewound = false;
  int copies = 0;
  CMemoryFiles* files = nullptr;
};

cab::FdiHandle RewindingNotify(FDINOTIFICATIONTYPE type, cab::FDINOTIFICATION* record) {
  auto& run = *static_cast<CEnumerateRun*>(record->pv);
  switch (type) {
    case cab::fdintENUMERATE:
      if (run.firstEntry < 0) {
        run.firstEntry = record->cb;
      } else if (!run.rewound && record->iFolder == 0) {
        run.rewound = true;
        record->cb = run.firstEntry;
        record->iFolder = 2;
      }
      return 0;
    case cab::fdintCOPY_FILE:
      ++run.copies;
      return run.files->OpenForWrite(record->psz1);
    case cab::fdintCLOSE_FILE_INFO:
      CMemoryFiles::Close(record->hf);
      return 1;
    default:
      return 0;
  }
}

TEST(Notifications, EnumerateCanSetTheRemainingCountAndThePositionOfTheNextEntry) {
  CMemoryFiles files;
  CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"one", "1111"}, {"two", "22"}});
  files.Add("enum.cab", cabinet.Build());
  cab::ERF erf;
  cab::HFDI decoder = files.CreateDecoder(&erf);
  CEnumerateRun run;
  run.files = &files;
  char name[] = "enum.cab";
  char path[] = "";
  EXPECT_TRUE(cab::FDICopy(decoder, name, path, 0, RewindingNotify, nullptr, &run));
  EXPECT_TRUE(run.rewound);
  EXPECT_EQ(run.copies, 4) << "both entries are read a second time from the rewound position";
  EXPECT_EQ(files.Contents("two"), "22");
  cab::FDIDestroy(decoder);
  EXPECT_EQ(files.liveAllocations, 0u);
}

TEST(IsCabinet, ReportsTheHeaderOfACabinetAndLeavesTheErrorRecordAloneForOtherFiles) {
  CMemoryFiles files;
  CTestCabinet cabinet = MixedCabinet();
  files.Add("mixed.cab", cabinet.Build());
  files.Add("text.txt", std::string(100, 't'));
  files.Add("short.cab", "MSCF");
  cab::ERF erf;
  cab::HFDI decoder = files.CreateDecoder(&erf);
  char mixed[] = "mixed.cab";
  char text[] = "text.txt";
  char shortCab[] = "short.cab";

  cab::FDICABINETINFO info;
  const cab::FdiHandle handle = CMemoryFiles::Open(mixed, 0x8000, 0x180);
  ASSERT_TRUE(cab::FDIIsCabinet(decoder, handle, &info));
  EXPECT_EQ(info.cbCabinet, static_cast<int32_t>(files.Contents("mixed.cab").size()));
  EXPECT_EQ(info.cFolders, 2);
  EXPECT_EQ(info.cFiles, 4);
  EXPECT_EQ(info.setID, 0x2211);
  EXPECT_EQ(info.iCabinet, 4);
  EXPECT_EQ(info.fReserve, 1);
  EXPECT_NE(info.hasprev, 0);
  EXPECT_EQ(info.hasnext, 2);
  EXPECT_EQ(CMemoryFiles::Seek(handle, 0, 1), 36) << "the handle is left after the header";
  CMemoryFiles::Close(handle);

  for (char* name : {text, shortCab}) {
    const cab::FdiHandle other = CMemoryFiles::Open(name, 0x8000, 0x180);
    EXPECT_FALSE(cab::FDIIsCabinet(decoder, other, &info)) << name;
    CMemoryFiles::Close(other);
  }
  EXPECT_EQ(erf.fError, 0);
  EXPECT_EQ(erf.erfOper, 0);

  cabinet.version = 0x0104;
  files.Add("future.cab", cabinet.Build());
  char future[] = "future.cab";
  const cab::FdiHandle newer = CMemoryFiles::Open(future, 0x8000, 0x180);
  EXPECT_FALSE(cab::FDIIsCabinet(decoder, newer, &info));
  EXPECT_EQ(erf.erfOper, cab::FDIERROR_UNKNOWN_CABINET_VERSION);
  EXPECT_EQ(erf.erfType, 0x0104);
  EXPECT_NE(erf.fError, 0);
  CMemoryFiles::Close(newer);
  cab::FDIDestroy(decoder);
}

}  // namespace
