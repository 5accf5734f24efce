// Benchmark, not a test: moxSetCabData on a large zdCabinet table over a user copy that already
// records many cabinets and files. Prints the time of the whole action and of the registry save,
// for the full size and for a quarter of it, so that the growth from one to the other shows whether
// anything is worse than linear.
// Usage: bench-planning [ROWS FEATURES FILES_PER_CABINET]   (default 10000 1000 10)
#include "PlanningActions.h"
#include "Registry.h"
#include "SessionContext.h"
#include "Simulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const char* const kMainKey = "Software\\Maker\\Host\\R1\\C01\\moxCabinet";

struct Size {
  int rows;
  int features;
  int filesPerCabinet;
};

std::string Numbered(const char* format, int number) {
  char text[64];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

std::string FeatureOf(int row, const Size& size) { return Numbered("F%04d", row % size.features); }

// Every tenth cabinet belongs to two features.
std::string ExpressionOf(int row, const Size& size) {
  std::string expression = FeatureOf(row, size);
  if (row % 10 == 0) expression += "+" + Numbered("F%04d", (row / 10) % size.features);
  return expression;
}

void WriteTable(const std::string& path, const std::string& header, const std::string& rows) {
  std::ofstream(path, std::ios::binary) << header << rows;
}

void WritePackage(const std::string& folder, const Size& size) {
  std::filesystem::create_directories(folder);
  WriteTable(folder + "/Property.idt", "Property\tValue\r\ns72\tl0\r\nProperty\tProperty\r\n",
             "Manufacturer\tMaker\r\nVELDREGPRODUCTNAME\tHost\r\nVELDVERSION\tR1\r\nVELDCOOKIE\tC01\r\n");
  std::string features;
  for (int i = 0; i < size.features; ++i) features += Numbered("F%04d\t\tFeature\t\t2\t1\t\t0\r\n", i);
  WriteTable(folder + "/Feature.idt",
             "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
             "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\n",
             features);
  std::string costs;
  std::string cabinets;
  for (int row = 0; row < size.rows; ++row) {
    costs += Numbered("R%05d\t", row) + Numbered("K%05d\t\t", row) + std::to_string(1000 + row) + "\t0\r\n";
    cabinets += Numbered("C%05d.cab\t", row) + ExpressionOf(row, size) + Numbered("\tDISK%d\tContent\t", row / 1000) +
                Numbered("DIR%03d\t", row % 100) + Numbered("K%05d\tContent disk\r\n", row);
  }
  WriteTable(folder + "/ReserveCost.idt",
             "ReserveKey\tComponent_\tReserveFolder\tReserveLocal\tReserveSource\r\ns72\ts72\tS72\ti4\ti4\r\n"
             "ReserveCost\tReserveKey\r\n",
             costs);
  WriteTable(folder + "/zdCabinet.idt",
             "Cabinet\tFeatureAssoc\tVolumeLabel\tSource\tDirectory_\tCostComponent\tDiskPrompt\r\n"
             "s72\tS255\tS32\tS255\ts72\tS72\tL128\r\nzdCabinet\tCabinet\r\n",
             cabinets);
}

// The user copy as earlier runs left it: every cabinet recorded with its extracted files.
void WriteRegistry(const std::string& path, const Size& size) {
  std::ofstream out(path, std::ios::binary);
  out << "Windows Registry Editor Version 5.00\r\n\r\n";
  for (const char* hive : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
    out << "[" << hive << "\\" << kMainKey
        << "]\r\n\"SourceDir\"=\"S:\\\\\"\r\n\"UserDataCache\"=\"S:\\\\Cache\\\\\"\r\n"
        << "\"Deployment\"=\"False\"\r\n\r\n";
  }
  const std::string cabFiles = std::string("HKEY_CURRENT_USER\\") + kMainKey + "\\CabFiles";
  out << "[" << cabFiles << "]\r\n";
  for (int row = 0; row < size.rows; ++row)
    out << "\"" << Numbered("%.02d", row) << "\"=\"" << Numbered("C%05d.cab", row) << "\"\r\n";
  out << "\r\n";
  for (int row = 0; row < size.rows; ++row) {
    const std::string cabinet = Numbered("C%05d.cab", row);
    out << "[" << cabFiles << "\\" << cabinet << "]\r\n\"CabName\"=\"" << cabinet
        << "\"\r\n\"Action\"=\"Extract\"\r\n\r\n";
    out << "[" << cabFiles << "\\" << cabinet << "\\Files]\r\n";
    for (int file = 0; file < size.filesPerCabinet; ++file) {
      out << "\"D:\\\\Data\\\\" << Numbered("DIR%03d", row % 100) << "\\\\" << Numbered("C%05d", row)
          << Numbered("\\\\file%03d.dat\"=\"\"\r\n", file);
    }
    out << "\r\n";
  }
}

// A third of the features is being removed, a third stays installed, a third is being installed.
void SetFeatureStates(MSIHANDLE session, const Size& size) {
  for (int i = 0; i < size.features; ++i) {
    const std::string feature = Numbered("F%04d", i);
    if (i % 3 == 0) sim::SetFeatureState(session, feature, INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT);
    if (i % 3 == 1) sim::SetFeatureState(session, feature, INSTALLSTATE_LOCAL, INSTALLSTATE_UNKNOWN);
    if (i % 3 == 2) sim::SetFeatureState(session, feature, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL);
  }
}

// The substitute saves the registry file whenever the last open key closes (so the action's time
// already holds the saves at the ends of its passes); one more value written and its key closed
// gives the time of one save of the whole registry as the action left it.
bool TimeOneSave(double& seconds, std::string& failure) {
  const auto start = std::chrono::steady_clock::now();
  platform::RegistryKey key = nullptr;
  if (!platform::CreateRegistryKey(platform::UserHive(), kMainKey, key)) {
    failure = "cannot open the user copy";
    return false;
  }
  const char marker[] = "1";
  platform::WriteRegistryValue(key, "BenchmarkMarker", platform::REGISTRY_SZ, marker, sizeof marker);
  platform::CloseRegistryKey(key);
  sim::LoadError error;
  const bool saved = sim::SaveRegistry(error);  // reports a failure of the save on close
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!saved) failure = error.Describe();
  return saved;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Run(const std::string& work, const Size& size) {
  const std::string package = work + "/package";
  const std::string registry = work + "/registry.reg";
  std::filesystem::create_directories(work + "/temp");
  std::filesystem::create_directories(work + "/source");
  WritePackage(package, size);
  WriteRegistry(registry, size);

  sim::ResetFileSystem();
  sim::MapDrive("S:", work + "/source", platform::DriveKind::Fixed, "SOURCE");
  sim::MapDrive("T:", work + "/temp", platform::DriveKind::Fixed, "TEMP");
  sim::SetTempFolder("T:\\");
  sim::LoadError error;
  if (!sim::LoadRegistryFile(registry, error)) {
    std::fprintf(stderr, "registry: %s\n", error.Describe().c_str());
    return false;
  }
  const MSIHANDLE session = sim::OpenSession(package, "", work, error);
  if (session == 0) {
    std::fprintf(stderr, "session: %s\n", error.Describe().c_str());
    return false;
  }
  sim::SetProperty(session, "Installed", "1");
  sim::SetProperty(session, "SourceDir", "S:\\");
  SetFeatureStates(session, size);

  const auto actionStart = std::chrono::steady_clock::now();
  const UINT result = PlanCabinets(session);
  const double actionSeconds = SecondsSince(actionStart);
  double saveSeconds = 0;
  std::string failure = "saved";
  const bool saved = TimeOneSave(saveSeconds, failure);
  sim::CloseSession(session);
  CurrentSession = SessionSlot{};

  std::printf(
      "%6d rows %5d features %7d recorded files: moxSetCabData %7.3f s (result %u), registry save %6.3f s "
      "(%s, %.1f MB), log %.1f MB\n",
      size.rows, size.features, size.rows * size.filesPerCabinet, actionSeconds, result, saveSeconds, failure.c_str(),
      static_cast<double>(std::filesystem::file_size(registry)) / 1e6,
      static_cast<double>(std::filesystem::file_size(work + "/temp/wexInstall.log")) / 1e6);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  Size full{10000, 1000, 10};
  if (argc == 4) full = Size{std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
  if (full.rows <= 0 || full.features <= 0 || full.filesPerCabinet < 0) {
    std::fprintf(stderr, "usage: bench-planning [ROWS FEATURES FILES_PER_CABINET]\n");
    return 2;
  }
  char pattern[] = "/tmp/mox-bench-planning-XXXXXX";
  const char* work = mkdtemp(pattern);
  if (work == nullptr) return 1;
  const Size quarter{full.rows / 4, full.features / 4 > 0 ? full.features / 4 : 1, full.filesPerCabinet};
  const bool ok = Run(std::string(work) + "/quarter", quarter) && Run(std::string(work) + "/full", full);
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
