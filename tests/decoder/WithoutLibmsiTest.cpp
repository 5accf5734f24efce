// A cahost built where libmsi is missing refuses an .msi and says what to install; this test links
// that variant of the package readers whatever the machine has.
#include "MsiTables.h"

#include <gtest/gtest.h>

TEST(WithoutLibmsi, APackageIsRefusedSayingWhatToInstall) {
  std::vector<std::string> streams;
  std::string error;
  EXPECT_FALSE(ReadMsiCabinetStreamNames("setup.msi", streams, error));
  EXPECT_EQ(error,
            "setup.msi: this cahost was built without libmsi and cannot read the cabinet streams of an .msi; "
            "install libmsi-dev (./run does) and build again");
  EXPECT_FALSE(ExportMsiTables("setup.msi", "tables", error));
  EXPECT_NE(error.find("install libmsi-dev"), std::string::npos) << error;
}
