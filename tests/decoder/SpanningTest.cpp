// Files and blocks that continue from one cabinet into the next.
#include "MemoryFiles.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using namespace cabtest;

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 11 + seed * 29 + (i >> 9)) & 0xFF);
  return bytes;
}

// Three cabinets whose boundary blocks are split; "head" ends in a split block, "split-a" and "split-b"
// lie inside one, "long" runs through all three cabinets; "zero" and "tail" are the last cabinet's own.
CSpanningSet ThreePartSet() {
  CSpanningSet set;
  set.names = {"p1.cab", "p2.cab", "p3.cab"};
  set.contents = {{"head", Pattern(2100, 1)},
                  {"split-a", Pattern(200, 2)},
                  {"split-b", Pattern(300, 3)},
                  {"long", Pattern(6400, 4)}};
  set.lastCabinetFiles = {{"zero", ""}, {"tail", Pattern(500, 5)}};
  set.blockSize = 1000;
  set.blocksPerCabinet = {3, 3, 3};
  set.splitBoundaryBlocks = true;
  return set;
}

void AddSet(CMemoryFiles& files, const CSpanningSet& set, const std::string& folder = "") {
  const std::vector<std::string> cabinets = set.Build();
  for (size_t i = 0; i < cabinets.size(); ++i) files.Add(folder + set.names[i], cabinets[i]);
}

TEST(Spanning, CopyingEachCabinetInTurnExtractsEveryFileOnce) {
  for (bool split : {true, false}) {
    SCOPED_TRACE(split ? "split boundary blocks" : "whole blocks");
    CSpanningSet set = ThreePartSet();
    set.splitBoundaryBlocks = split;
    set.firstCabinetFiles = {{"own-1", Pattern(1500, 6)}, {"own-2", Pattern(10, 7)}};
    CMemoryFiles files;
    AddSet(files, set);
    std::map<std::string, int> extractions;
    for (const std::string& cabinet : set.names) {
      const CExtraction result = ExtractAll(files, cabinet);
      ASSERT_TRUE(result.ok) << cabinet << ": error " << result.erf.erfOper;
      for (const auto& [name, content] : result.files) {
        ++extractions[name];
        for (const auto* group : {&set.contents, &set.firstCabinetFiles, &set.lastCabinetFiles}) {
          for (const auto& expected : *group) {
            if (expected.first == name) {
              EXPECT_EQ(content, expected.second) << name;
            }
          }
        }
      }
    }
    EXPECT_EQ(extractions.size(), 8u);
    for (const auto& [name, count] : extractions) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(files.OpenHandleCount(), 0u);
  }
}

TEST(Spanning, NotificationsAcrossTheSet) {
  CMemoryFiles files;
  const CSpanningSet set = ThreePartSet();
  AddSet(files, set, "cd/");
  const CExtraction first = ExtractAll(files, "p1.cab", "cd/");
  ASSERT_TRUE(first.ok);
  std::vector<std::pair<cab::FDINOTIFICATIONTYPE, std::string>> seen;
  for (const CNotification& n : first.notifications) seen.emplace_back(n.type, n.psz1);
  using P = std::pair<cab::FDINOTIFICATIONTYPE, std::string>;
  const std::vector<P> expected = {P{cab::fdintCABINET_INFO, "p2.cab"}, P{cab::fdintENUMERATE, ""},
                                   P{cab::fdintCOPY_FILE, "head"},      P{cab::fdintNEXT_CABINET, "p2.cab"},
                                   P{cab::fdintCABINET_INFO, "p3.cab"}, P{cab::fdintCLOSE_FILE_INFO, "head"},
                                   P{cab::fdintCOPY_FILE, "split-a"},   P{cab::fdintCLOSE_FILE_INFO, "split-a"},
                                   P{cab::fdintCOPY_FILE, "split-b"},   P{cab::fdintCLOSE_FILE_INFO, "split-b"},
                                   P{cab::fdintCOPY_FILE, "long"},      P{cab::fdintNEXT_CABINET, "p3.cab"},
                                   P{cab::fdintCABINET_INFO, ""},       P{cab::fdintCLOSE_FILE_INFO, "long"},
                                   P{cab::fdintENUMERATE, ""}};
  EXPECT_EQ(seen, expected);
  const CNotification& next = first.notifications[3];
  EXPECT_EQ(next.psz2, "Disk 2");
  EXPECT_EQ(next.psz3, "cd/");
  EXPECT_EQ(next.setID, set.setID);
  EXPECT_EQ(next.iCabinet, 1);
  EXPECT_EQ(next.fdie, 0);
  EXPECT_EQ(first.notifications[11].iCabinet, 2);
  EXPECT_EQ(first.notifications[10].iFolder, IFOLD_PREV_AND_NEXT) << "long as listed in p2.cab";

  const CExtraction middle = ExtractAll(files, "p2.cab", "cd/");
  ASSERT_TRUE(middle.ok);
  size_t partials = 0;
  for (const CNotification& n : middle.notifications) {
    EXPECT_NE(n.type, cab::fdintCOPY_FILE);
    if (n.type != cab::fdintPARTIAL_FILE) continue;
    ++partials;
    EXPECT_EQ(n.psz2, "p1.cab");
    EXPECT_EQ(n.psz3, "Disk 1");
  }
  EXPECT_EQ(partials, 4u);
}

TEST(Spanning, SkippedSpanningFilesArePassedOverInTheNextCabinet) {
  CMemoryFiles files;
  AddSet(files, ThreePartSet());
  CExtraction settings;
  settings.skip = {"head"};
  const CExtraction result = ExtractAll(files, "p1.cab", "", settings);
  ASSERT_TRUE(result.ok) << result.erf.erfOper;
  EXPECT_EQ(result.files.count("head"), 0u);
  EXPECT_EQ(result.files.at("split-a"), Pattern(200, 2));
  EXPECT_EQ(result.files.at("split-b"), Pattern(300, 3));
  EXPECT_EQ(result.files.at("long"), Pattern(6400, 4));
}

TEST(Spanning, NextCabinetIsAskedForAgainWithTheReasonOfTheFailedAttempt) {
  struct {
    const char* what;
    std::function<void(CMemoryFiles&, const CSpanningSet&)> arrange;
    std::string nextCabinetPath;
    std::vector<int> fdies;
    int error;  // 0: the copy succeeds
  } const cases[] = {
      {"cabinet on another disk",
       [](CMemoryFiles& f, const CSpanningSet& s) { AddSet(f, s, "disk/"); },
       "disk/",
       {0, cab::FDIERROR_CABINET_NOT_FOUND},
       0},
      {"cabinet never found", [](CMemoryFiles&, const CSpanningSet&) {}, "", {0, 1, 1, 1}, cab::FDIERROR_USER_ABORT},
      {"cabinet of another set",
       [](CMemoryFiles& f, const CSpanningSet& s) {
         CSpanningSet other = s;
         other.setID = static_cast<uint16_t>(s.setID + 1);
         f.Add("p2.cab", other.Build()[1]);
       },
       "",
       {0, 10, 10, 10},
       cab::FDIERROR_USER_ABORT},
      {"cabinet with another index",
       [](CMemoryFiles& f, const CSpanningSet& s) { f.Add("p2.cab", s.Build()[2]); },
       "",
       {0, 10, 10, 10},
       cab::FDIERROR_USER_ABORT},
      {"cabinet with other reserve sizes",
       [](CMemoryFiles& f, const CSpanningSet& s) {
         std::string bytes = s.Build()[1];
         // Flag 4 with a reserve record of 0, 1, 0 before the names: entries grow by one byte.
         PutU16(bytes, 30, static_cast<uint16_t>(bytes[30] | 4));
         bytes.insert(36, std::string("\0\0\1\0", 4));
         f.Add("p2.cab", bytes);
       },
       "",
       {0, 9, 9, 9},
       cab::FDIERROR_USER_ABORT},
      {"not a cabinet",
       [](CMemoryFiles& f, const CSpanningSet&) { f.Add("p2.cab", "not a cabinet"); },
       "",
       {0, 2, 2, 2},
       cab::FDIERROR_USER_ABORT},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    CMemoryFiles files;
    const CSpanningSet set = ThreePartSet();
    files.Add("p1.cab", set.Build()[0]);
    test.arrange(files, set);
    CExtraction settings;
    settings.nextCabinetPath = test.nextCabinetPath;
    settings.skip = {"long"};
    const CExtraction result = ExtractAll(files, "p1.cab", "", settings);
    std::vector<int> fdies;
    for (const CNotification& n : result.notifications) {
      if (n.type == cab::fdintNEXT_CABINET) fdies.push_back(n.fdie);
    }
    EXPECT_EQ(fdies, test.fdies);
    EXPECT_EQ(result.ok, test.error == 0);
    if (test.error != 0) {
      EXPECT_EQ(result.erf.erfOper, test.error);
    }
    if (test.error == 0) {
      EXPECT_EQ(result.files.at("head"), Pattern(2100, 1));
    }
    EXPECT_EQ(files.OpenHandleCount(), 0u);
  }
}

}  // namespace
