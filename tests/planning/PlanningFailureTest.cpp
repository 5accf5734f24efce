// The failure lines of the source check and the patch pass when the record they read is missing.
#include "PlanningFixture.h"
#include "PlanningPasses.h"
#include "Registry.h"

#include <vector>

namespace {

const std::string kMainKey = "Software\\Maker\\Host\\R1\\C01\\moxCabinet";
// The line after a key that could not be opened: a key that is not there is a file not found.
const std::string kKeyMissing = "\r\n     (error 2: The system cannot find the file specified.)";

void CreateKey(platform::RegistryKey hive, const std::string& path) {
  platform::RegistryKey key = nullptr;
  ASSERT_TRUE(platform::CreateRegistryKey(hive, path, key));
  platform::CloseRegistryKey(key);
}

class PlanningFailure : public PlanningFixture {
 protected:
  void SetUp() override {
    PlanningFixture::SetUp();
    OpenSession("planning-example");
    AttachSession(session_);
  }
};

TEST_F(PlanningFailure, SourceCheckWithoutRecordEndsWithZeroAndSaysWhy) {
  struct {
    std::string path;
    bool withMainKey;
    std::string line;
  } const cases[] = {
      {"", false, " !=> CustomActionData not set."},
      {kMainKey, false, "Could not open main cab key: " + kMainKey + kKeyMissing},
      {kMainKey, true, "Could not open CabFiles sub key: CabFiles" + kKeyMissing},
  };
  for (const auto& c : cases) {
    if (c.withMainKey) CreateKey(platform::UserHive(), kMainKey);
    EXPECT_EQ(CheckCabinetSources(c.path), 0u) << c.line;
    EXPECT_NE(ReadLog().find(c.line + "\r\n"), std::string::npos) << c.line;
  }
  EXPECT_TRUE(sim::ActionsRun(session_).empty());
  ExpectNothingLeftOpen();
}

TEST_F(PlanningFailure, PatchPassWithoutCabinetRecordsMarksNothing) {
  sim::SetProperty(session_, "MOXPATCHFEATURES", "Library,PATCHDIR");
  uint32_t extractTotal = 7;
  RunPatchPass(session_, 0, extractTotal);
  EXPECT_EQ(extractTotal, 7u);
  EXPECT_NE(ReadLog().find(
                " !=> For patching, could not open "
                "Software\\[Manufacturer]\\[VELDREGPRODUCTNAME]\\[VELDVERSION]\\[VELDCOOKIE]\\moxCabinet\\CabFiles" +
                kKeyMissing + "\r\n"),
            std::string::npos);
  EXPECT_EQ(sim::ExportRegistry().find("PatchFolders"), std::string::npos);
  ExpectNothingLeftOpen();
}

}  // namespace
