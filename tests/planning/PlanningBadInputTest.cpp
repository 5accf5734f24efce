// zdCabinet tables with absurd rows, written for each test: the planning pass plans what it can,
// passes over names that are no plain file names, and never writes outside the main key.
#include "CabinetModel.h"
#include "PlanningActions.h"
#include "PlanningFixture.h"
#include "RegistryKey.h"

#include <fstream>
#include <vector>

namespace {

using Row = std::vector<std::string>;

const std::string kMainKey = "Software\\Maker\\Host\\R1\\C01\\moxCabinet";

void WriteTable(const std::string& folder, const std::string& name, const Row& columns, const Row& types,
                const std::vector<Row>& rows, const std::string& keyColumn = "") {
  std::ofstream out(folder + "/" + name + ".idt", std::ios::binary);
  auto line = [&out](const Row& fields) {
    for (size_t i = 0; i < fields.size(); ++i) out << (i ? "\t" : "") << fields[i];
    out << "\r\n";
  };
  line(columns);
  line(types);
  line({name, keyColumn.empty() ? columns[0] : keyColumn});
  for (const Row& row : rows) line(row);
}

class PlanningBadInput : public PlanningFixture {
 protected:
  // A package with the given zdCabinet rows (label first, so that the label orders them), two
  // features and a few cost components. Every zdCabinet column may be null and of any length, and
  // the label is the key, so that a cabinet may come twice.
  void WritePackage(const std::vector<Row>& cabinets) {
    package_ = host_ + "/package";
    std::filesystem::create_directories(package_);
    WriteTable(
        package_, "Property", {"Property", "Value"}, {"s72", "l0"},
        {{"Manufacturer", "Maker"}, {"VELDREGPRODUCTNAME", "Host"}, {"VELDVERSION", "R1"}, {"VELDCOOKIE", "C01"}});
    WriteTable(package_, "Feature",
               {"Feature", "Feature_Parent", "Title", "Description", "Display", "Level", "Directory_", "Attributes"},
               {"s38", "S38", "L64", "L255", "I2", "i2", "S72", "i2"},
               {{"Base", "", "Base", "", "2", "1", "", "0"}, {"Extra", "", "Extra", "", "4", "1", "", "0"}});
    WriteTable(package_, "ReserveCost", {"ReserveKey", "Component_", "ReserveFolder", "ReserveLocal", "ReserveSource"},
               {"s72", "s72", "S72", "i4", "i4"},
               {{"R1", "LibCost", "", "1000", "0"},
                {"R2", "NestCost", "", "700", "0"},
                {"R3", "NegCost", "", "-5", "0"},
                {"R4", "HugeCost", "", "2000000000", "0"}});
    std::vector<Row> rows;
    for (const Row& row : cabinets) rows.push_back({row[1], row[2], row[0], row[3], row[4], row[5], row[6]});
    WriteTable(package_, "zdCabinet",
               {"Cabinet", "FeatureAssoc", "VolumeLabel", "Source", "Directory_", "CostComponent", "DiskPrompt"},
               {"S0", "S0", "S0", "S0", "S0", "S0", "L0"}, rows, "VolumeLabel");
  }

  UINT RunFirstInstallation() {
    sim::LoadError error;
    session_ = sim::OpenSession(package_, "", host_, error);
    if (session_ == 0) {
      ADD_FAILURE() << error.Describe();
      return ERROR_FUNCTION_NOT_CALLED;
    }
    sim::SetFeatureState(session_, "Base", INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL);
    sim::SetFeatureState(session_, "Extra", INSTALLSTATE_LOCAL, INSTALLSTATE_UNKNOWN);
    sim::SetProperty(session_, "LIBDIR", "D:\\Data\\Library\\");
    // An empty source that can be entered: the source check looks for the cabinets in vain and
    // keeps the source.
    std::filesystem::create_directories(host_ + "/source");
    sim::MapDrive("S:", host_ + "/source", platform::DriveKind::Fixed, "SOURCE");
    sim::SetProperty(session_, "SourceDir", "S:\\");
    return PlanCabinets(session_);
  }

  static std::vector<std::string> ValueNames(const std::string& path) {
    std::vector<std::string> names;
    CRegistryKey key;
    if (!key.Open(platform::UserHive(), path)) return names;
    std::string name;
    for (uint32_t i = 0; key.EnumValue(i, name); ++i) names.push_back(name);
    return names;
  }

  static std::vector<std::string> SubkeyNames(const std::string& path) {
    std::vector<std::string> names;
    CRegistryKey key;
    if (!key.Open(platform::UserHive(), path)) return names;
    std::string name;
    for (uint32_t i = 0; key.EnumSubkey(i, name); ++i) names.push_back(name);
    return names;
  }

  static std::string CabinetValue(const std::string& cabinet, const std::string& value) {
    CRegistryKey key;
    key.Open(platform::UserHive(), kMainKey + "\\CabFiles\\" + cabinet);
    return key.GetString(value);
  }

  static uint32_t CabinetCost(const std::string& cabinet) {
    CRegistryKey key;
    key.Open(platform::UserHive(), kMainKey + "\\CabFiles\\" + cabinet);
    return key.GetDword(VALUE_COST);
  }

  std::string package_;
};

std::string NestedExpression(int depth) {
  std::string text = "Base";
  for (int i = 0; i < depth; ++i) text = "(" + text + "+Extra)";
  return text;
}

TEST_F(PlanningBadInput, AbsurdRowsArePlannedOrPassedOverInsideTheMainKey) {
  const std::string longName(5000, 'x');
  const std::string longFolder(5000, 'D');
  // label, cabinet, expression, source, folder, cost component, disk prompt
  WritePackage({
      {"L01", "", "Base", "Content", "LIBDIR", "LibCost", "Disk"},
      {"L02", longName + ".cab", "Base", "Content", "LIBDIR", "LibCost", "Disk"},
      {"L03", "..\\..\\..\\Evil.cab", "Base", "Content", "LIBDIR", "LibCost", "Disk"},
      {"L04", "Sub\\Inner.cab", "Base", "Content", "LIBDIR", "LibCost", "Disk"},
      {"L05", "..", "Base", "Content", "LIBDIR", "LibCost", "Disk"},
      {"L06", "Ops.cab", "+-+-", "Content", "LIBDIR", "LibCost", "Disk"},
      {"L07", "Nested.cab", NestedExpression(200), "Content", "LIBDIR", "NestCost", "Disk"},
      {"L08", "LongFolder.cab", "Base", "Content", longFolder, "LibCost", "Disk"},
      {"L09", "NoCost.cab", "Base", "Content", "LIBDIR", "Missing", "Disk"},
      {"L10", "Negative.cab", "Base", "Content", "LIBDIR", "NegCost", "Disk"},
      {"L11", "Dup.cab", "Base", "Content", "LIBDIR", "LibCost", "First"},
      {"L12", "Dup.cab", "Extra", "Content", "LIBDIR", "NestCost", "Second"},
      {"L13", "Empty.cab", "", "", "", "", ""},
  });
  EXPECT_EQ(RunFirstInstallation(), ERROR_SUCCESS);
  ExpectNothingLeftOpen();

  // The passed-over rows keep their numbers; "CabFiles" holds index values only.
  const std::vector<std::string> indexNames = {"05", "06", "07", "08", "09", "10", "11", "12"};
  EXPECT_EQ(ValueNames(kMainKey + "\\CabFiles"), indexNames);
  const std::vector<std::string> cabinets = {"Dup.cab",    "Empty.cab",  "LongFolder.cab", "Negative.cab",
                                             "Nested.cab", "NoCost.cab", "Ops.cab"};
  EXPECT_EQ(SubkeyNames(kMainKey + "\\CabFiles"), cabinets);

  EXPECT_EQ(CabinetValue("Ops.cab", VALUE_ACTION), ACTION_NULL);
  EXPECT_EQ(CabinetValue("Nested.cab", VALUE_ACTION), ACTION_EXTRACT);
  EXPECT_EQ(CabinetValue("LongFolder.cab", VALUE_ACTION), ACTION_EXTRACT);
  EXPECT_TRUE(CabinetValue("LongFolder.cab", VALUE_FOLDER) == longFolder);
  EXPECT_EQ(CabinetValue("Dup.cab", VALUE_ACTION), ACTION_NULL);  // the later row's values stay
  EXPECT_EQ(CabinetValue("Dup.cab", VALUE_DISK_PROMPT), "Second");
  EXPECT_EQ(CabinetValue("Empty.cab", VALUE_ACTION), ACTION_NULL);
  EXPECT_EQ(CabinetCost("NoCost.cab"), 0u);
  EXPECT_EQ(CabinetCost("Negative.cab"), 0u);
  EXPECT_EQ(CabinetCost("Dup.cab"), 700u);

  // Folder names that no enumeration could return are not recorded as folders.
  EXPECT_EQ(ValueNames(kMainKey + "\\Directories"), std::vector<std::string>{"LIBDIR"});

  // Nested (700) + LongFolder (1000) + the first Dup.cab row (1000); the zero costs add nothing.
  EXPECT_EQ(sim::GetProperty(session_, HANDOFF_EXTRACT), kMainKey);
  const std::string log = ReadLog();
  EXPECT_NE(log.find(" !=> Cabinet name of 0 characters passed over: not a plain file name\r\n"), std::string::npos);
  EXPECT_NE(log.find(" !=> Cabinet name of 5004 characters passed over: not a plain file name\r\n"), std::string::npos);
  EXPECT_NE(log.find(" !=> Folder name of 5000 characters passed over\r\n"), std::string::npos);
  EXPECT_NE(log.find(" !=> Folder name of 0 characters passed over\r\n"), std::string::npos);
  bool progressSeen = false;
  for (const sim::RecordedMessage& message : sim::Transcript(session_)) {
    if ((message.type & 0xFF000000) != INSTALLMESSAGE_PROGRESS) continue;
    progressSeen = true;
    EXPECT_EQ(message.fields.at(2).value_or(""), "2700");
  }
  EXPECT_TRUE(progressSeen);

  // Every key written lies on the main key's path in either hive.
  std::istringstream exported(sim::ExportRegistry());
  for (std::string line; std::getline(exported, line);) {
    if (line.empty() || line[0] != '[') continue;
    const std::string key = line.substr(1, line.size() - 2);
    const size_t hiveEnd = key.find('\\');
    const std::string below = hiveEnd == std::string::npos ? "" : key.substr(hiveEnd + 1);
    const bool onPath =
        kMainKey.compare(0, below.size(), below) == 0 || below.compare(0, kMainKey.size(), kMainKey) == 0;
    EXPECT_TRUE(onPath) << "key outside the main key: " << key.substr(0, 200);
  }
}

TEST_F(PlanningBadInput, CabinetsWithoutCostCauseNoHandOff) {
  WritePackage({
      {"L01", "NoCost.cab", "Base", "Content", "LIBDIR", "Missing", "Disk"},
      {"L02", "Negative.cab", "Base", "Content", "LIBDIR", "NegCost", "Disk"},
  });
  EXPECT_EQ(RunFirstInstallation(), ERROR_SUCCESS);
  EXPECT_EQ(CabinetValue("NoCost.cab", VALUE_ACTION), ACTION_EXTRACT);
  EXPECT_EQ(sim::GetProperty(session_, HANDOFF_EXTRACT), "");
  EXPECT_TRUE(sim::Transcript(session_).empty());
  ExpectNothingLeftOpen();
}

TEST_F(PlanningBadInput, ProgressTotalStopsAtTheLargestRecordInteger) {
  WritePackage({
      {"L01", "Huge1.cab", "Base", "Content", "LIBDIR", "HugeCost", "Disk"},
      {"L02", "Huge2.cab", "Base", "Content", "LIBDIR", "HugeCost", "Disk"},
      {"L03", "Small.cab", "Base", "Content", "LIBDIR", "LibCost", "Disk"},
  });
  EXPECT_EQ(RunFirstInstallation(), ERROR_SUCCESS);
  EXPECT_EQ(CabinetCost("Huge2.cab"), 2000000000u);
  const std::vector<sim::RecordedMessage>& transcript = sim::Transcript(session_);
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0].fields.at(2).value_or(""), "2147483647");
  ExpectNothingLeftOpen();
}

TEST_F(PlanningBadInput, RowsPastNinetyNineGetThreeDigitIndexNames) {
  std::vector<Row> rows;
  for (int i = 0; i < 120; ++i) {
    char label[8];
    std::snprintf(label, sizeof label, "L%03d", i);
    rows.push_back({label, "Cab" + std::to_string(i) + ".cab", "Extra", "Content", "LIBDIR", "LibCost", "Disk"});
  }
  WritePackage(rows);
  EXPECT_EQ(RunFirstInstallation(), ERROR_SUCCESS);
  CRegistryKey cabFiles;
  ASSERT_TRUE(cabFiles.Open(platform::UserHive(), kMainKey + "\\CabFiles"));
  EXPECT_EQ(cabFiles.GetString("09"), "Cab9.cab");
  EXPECT_EQ(cabFiles.GetString("99"), "Cab99.cab");
  EXPECT_EQ(cabFiles.GetString("100"), "Cab100.cab");
  EXPECT_EQ(cabFiles.GetString("119"), "Cab119.cab");
  cabFiles.Close();
  ExpectNothingLeftOpen();
}

}  // namespace
