// Every way a copy fails: the error code recorded, and nothing left open or allocated afterwards.
#include "MemoryFiles.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace cabtest;

CTestCabinet BaseCabinet() {
  CTestCabinet cabinet;
  cabinet.AddStoredFolder({{"a.txt", std::string(150, 'a')}, {"b.txt", std::string(100, 'b')}}, 100);
  return cabinet;
}

struct CErrorCase {
  const char* what;
  int expected;
  std::function<void(CTestCabinet&)> edit = nullptr;
  std::function<void(std::string&)> patch = nullptr;
  std::function<void(CExtraction&, CMemoryFiles&)> settle = nullptr;
  std::string cabinetName = "case.cab";
};

const size_t FIRST_BLOCK = 36 + 8 + 2 * 22;  // header, one folder, entries "a.txt" and "b.txt"

std::vector<CErrorCase> ErrorCases() {
  return {
      {"cabinet missing", cab::FDIERROR_CABINET_NOT_FOUND, nullptr, nullptr, nullptr, "absent.cab"},
      {"path and name over 255 characters", cab::FDIERROR_CABINET_NOT_FOUND, nullptr, nullptr, nullptr,
       std::string(250, 'n') + ".cab"},
      {"wrong signature", cab::FDIERROR_NOT_A_CABINET, nullptr, [](std::string& b) { b[0] = 'X'; }},
      {"header cut short", cab::FDIERROR_NOT_A_CABINET, nullptr, [](std::string& b) { b.resize(30); }},
      {"reserve record cut short", cab::FDIERROR_NOT_A_CABINET, [](CTestCabinet& c) { c.reserveFlag = true; },
       [](std::string& b) { b.resize(38); }},
      {"header reserve cut short", cab::FDIERROR_NOT_A_CABINET,
       [](CTestCabinet& c) {
         c.reserveFlag = true;
         c.headerReserve = std::string(60, 'r');
       },
       [](std::string& b) { b.resize(70); }},
      {"unknown version", cab::FDIERROR_UNKNOWN_CABINET_VERSION, [](CTestCabinet& c) { c.version = 0x0102; }},
      {"next cabinet name without terminator", cab::FDIERROR_CORRUPT_CABINET,
       [](CTestCabinet& c) {
         c.hasNext = true;
         c.nextCabinet = std::string(300, 'x');
       }},
      {"file name of 256 characters", cab::FDIERROR_CORRUPT_CABINET,
       [](CTestCabinet& c) { c.files[1].name = std::string(256, 'f'); }},
      {"file list cut short", cab::FDIERROR_CORRUPT_CABINET, nullptr,
       [](std::string& b) { b.resize(36 + 8 + 22 + 10); }},
      {"files offset beyond the end", cab::FDIERROR_CORRUPT_CABINET, nullptr,
       [](std::string& b) { PutU32(b, 16, 0x7FFFFFF0); }},
      {"folder index beyond the folders", cab::FDIERROR_CORRUPT_CABINET,
       [](CTestCabinet& c) { c.files[1].iFolder = 3; }},
      {"data block checksum wrong", cab::FDIERROR_CORRUPT_CABINET,
       [](CTestCabinet& c) { c.folders[0].blocks[1].csumXor = 0x100; }},
      {"stored byte changed under a checksum", cab::FDIERROR_CORRUPT_CABINET, nullptr,
       [](std::string& b) { b[FIRST_BLOCK + 8 + 5] ^= 1; }},
      {"stored block larger than the input buffer", cab::FDIERROR_CORRUPT_CABINET,
       [](CTestCabinet& c) {
         c.folders[0].blocks[2].stored = std::string(32769, 'b');
         c.folders[0].blocks[2].cbUncomp = 32769;
       }},
      {"folder holds fewer blocks than its files need", cab::FDIERROR_CORRUPT_CABINET,
       [](CTestCabinet& c) { c.folders[0].cCFDataOverride = 2; }},
      {"cabinet ends inside a data block", cab::FDIERROR_CORRUPT_CABINET, nullptr,
       [](std::string& b) { b.resize(b.size() - 20); }},
      {"file reaching past the folder", cab::FDIERROR_CORRUPT_CABINET,
       [](CTestCabinet& c) { c.files[1].cbFile = 101; }},
      {"stored block decoding to another size", cab::FDIERROR_MDI_FAIL,
       [](CTestCabinet& c) { c.folders[0].blocks[0].cbUncomp = 99; }},
      {"unknown method 4", cab::FDIERROR_BAD_COMPR_TYPE, [](CTestCabinet& c) { c.folders[0].typeCompress = 4; }},
      {"method value 15", cab::FDIERROR_BAD_COMPR_TYPE, [](CTestCabinet& c) { c.folders[0].typeCompress = 0x0F; }},
      {"Quantum window exponent 9", cab::FDIERROR_MDI_FAIL,
       [](CTestCabinet& c) { c.folders[0].typeCompress = TypeQuantum(9); }},
      {"Quantum window exponent 22", cab::FDIERROR_MDI_FAIL,
       [](CTestCabinet& c) { c.folders[0].typeCompress = TypeQuantum(22); }},
      {"write cut short", cab::FDIERROR_TARGET_FILE, nullptr, nullptr,
       [](CExtraction&, CMemoryFiles& f) { f.writeLimit = 120; }},
      {"close-file notification answering 0", cab::FDIERROR_TARGET_FILE, nullptr, nullptr,
       [](CExtraction& e, CMemoryFiles&) { e.answerCloseFileInfo = 0; }},
      {"cabinet-info notification answering -1", cab::FDIERROR_USER_ABORT, nullptr, nullptr,
       [](CExtraction& e, CMemoryFiles&) { e.answerCabinetInfo = -1; }},
      {"copy-file notification answering -1", cab::FDIERROR_USER_ABORT, nullptr, nullptr,
       [](CExtraction& e, CMemoryFiles&) { e.abortAtCopyFile = true; }},
      {"close-file notification answering -1", cab::FDIERROR_USER_ABORT, nullptr, nullptr,
       [](CExtraction& e, CMemoryFiles&) { e.answerCloseFileInfo = -1; }},
      {"partial-file notification answering -1", cab::FDIERROR_USER_ABORT,
       [](CTestCabinet& c) {
         c.hasPrevious = true;
         c.files[0].iFolder = IFOLD_FROM_PREV;
       },
       nullptr, [](CExtraction& e, CMemoryFiles&) { e.answerPartialFile = -1; }},
      {"no memory for the method's input buffer", cab::FDIERROR_ALLOC_FAIL, nullptr, nullptr,
       [](CExtraction&, CMemoryFiles& f) { f.allocationsAllowed = 3; }},
      {"no memory for a compressed method's output buffer", cab::FDIERROR_ALLOC_FAIL,
       [](CTestCabinet& c) { c.folders[0].typeCompress = TYPE_MSZIP; }, nullptr,
       [](CExtraction&, CMemoryFiles& f) { f.allocationsAllowed = 4; }},
      {"no memory for a compressed method's context", cab::FDIERROR_ALLOC_FAIL,
       [](CTestCabinet& c) { c.folders[0].typeCompress = TypeLzx(21); }, nullptr,
       [](CExtraction&, CMemoryFiles& f) { f.allocationsAllowed = 5; }},
      {"LZX window larger than the memory granted", cab::FDIERROR_ALLOC_FAIL,
       [](CTestCabinet& c) { c.folders[0].typeCompress = TypeLzx(21); }, nullptr,
       [](CExtraction&, CMemoryFiles& f) { f.largestAllocationAllowed = 1u << 20; }},
      {"no memory for the entry buffers", cab::FDIERROR_ALLOC_FAIL, nullptr, nullptr,
       [](CExtraction&, CMemoryFiles& f) { f.allocationsAllowed = 1; }},
      {"no memory for the header reserve", cab::FDIERROR_ALLOC_FAIL,
       [](CTestCabinet& c) {
         c.reserveFlag = true;
         c.headerReserve = "rr";
       },
       nullptr, [](CExtraction&, CMemoryFiles& f) { f.allocationsAllowed = 1; }},
  };
}

TEST(CopyFailures, RecordTheirCodeAndReleaseEverything) {
  for (const CErrorCase& test : ErrorCases()) {
    SCOPED_TRACE(test.what);
    CMemoryFiles files;
    CTestCabinet cabinet = BaseCabinet();
    if (test.edit) test.edit(cabinet);
    std::string bytes = cabinet.Build();
    if (test.patch) test.patch(bytes);
    files.Add("case.cab", bytes);
    CExtraction settings;
    if (test.settle) test.settle(settings, files);
    const CExtraction result = ExtractAll(files, test.cabinetName, "", settings);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.erf.erfOper, test.expected);
    EXPECT_NE(result.erf.fError, 0);
    EXPECT_EQ(result.erf.erfType, test.expected == cab::FDIERROR_UNKNOWN_CABINET_VERSION ? 0x0102 : 0);
    EXPECT_EQ(files.OpenHandleCount(), 0u) << "cabinet and output handles are closed";
    EXPECT_EQ(files.liveAllocations, 0u);
    for (const CNotification& seen : result.notifications) {
      EXPECT_NE(seen.type, cab::fdintNEXT_CABINET) << "no next cabinet is named";
    }
  }
}

TEST(CopyFailures, FileBeingWrittenIsClosedAndNotReported) {
  CMemoryFiles files;
  CTestCabinet cabinet = BaseCabinet();
  cabinet.folders[0].blocks[1].csumXor = 1;  // inside a.txt's second block
  files.Add("bad.cab", cabinet.Build());
  const CExtraction result = ExtractAll(files, "bad.cab");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.Types().back(), cab::fdintCOPY_FILE);
  EXPECT_EQ(files.Contents("out/a.txt"), std::string(100, 'a')) << "output already written stays written";
  EXPECT_EQ(files.OpenHandleCount(), 0u);
}

TEST(CopyFailures, ContextThatCannotBeAllocatedRecordsError5) {
  CMemoryFiles files;
  files.allocationsAllowed = 0;
  cab::ERF erf;
  EXPECT_EQ(files.CreateDecoder(&erf), nullptr);
  EXPECT_EQ(erf.erfOper, cab::FDIERROR_ALLOC_FAIL);
  EXPECT_NE(erf.fError, 0);
}

TEST(CopyFailures, LaterErrorOverwritesTheRecordAndTheContextStaysUsable) {
  CMemoryFiles files;
  CTestCabinet cabinet = BaseCabinet();
  files.Add("good.cab", cabinet.Build());
  cabinet.folders[0].blocks[0].cbUncomp = 99;
  files.Add("bad.cab", cabinet.Build());
  cab::ERF erf;
  cab::HFDI decoder = files.CreateDecoder(&erf);
  char bad[] = "bad.cab";
  char absent[] = "absent.cab";
  char good[] = "good.cab";
  char path[] = "";
  auto skipAll = [](cab::FDINOTIFICATIONTYPE, cab::FDINOTIFICATION*) -> cab::FdiHandle { return 0; };
  auto copyAll = [](cab::FDINOTIFICATIONTYPE type, cab::FDINOTIFICATION* record) -> cab::FdiHandle {
    if (type == cab::fdintCOPY_FILE) return static_cast<CMemoryFiles*>(record->pv)->OpenForWrite(record->psz1);
    if (type == cab::fdintCLOSE_FILE_INFO) return CMemoryFiles::Close(record->hf) == 0 ? 1 : 0;
    return 0;
  };
  EXPECT_FALSE(cab::FDICopy(decoder, bad, path, 0, copyAll, nullptr, &files));
  EXPECT_EQ(erf.erfOper, cab::FDIERROR_MDI_FAIL);
  EXPECT_FALSE(cab::FDICopy(decoder, absent, path, 0, skipAll, nullptr, &files));
  EXPECT_EQ(erf.erfOper, cab::FDIERROR_CABINET_NOT_FOUND);
  EXPECT_TRUE(cab::FDICopy(decoder, good, path, 0, copyAll, nullptr, &files));
  EXPECT_EQ(files.Contents("b.txt"), std::string(100, 'b'));
  EXPECT_TRUE(cab::FDIDestroy(decoder));
  EXPECT_EQ(files.liveAllocations, 0u);
  EXPECT_EQ(files.OpenHandleCount(), 0u);
}

}  // namespace
