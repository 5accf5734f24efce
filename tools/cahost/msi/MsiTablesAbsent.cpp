// The build found no libmsi: a folder of .idt files still works, an .msi is refused with what to do.
#include "MsiTables.h"

bool ExportMsiTables(const std::string& msiPath, const std::string&, std::string& error) {
  error = msiPath +
          ": this cahost was built without libmsi and reads only folders of .idt files; install "
          "libmsi-dev (./run does) and build again";
  return false;
}

namespace {

std::string WithoutLibmsi(const std::string& msiPath) {
  return msiPath +
         ": this cahost was built without libmsi and cannot read the cabinet streams of an .msi; install "
         "libmsi-dev (./run does) and build again";
}

}  // namespace

bool ReadMsiCabinetStreamNames(const std::string& msiPath, std::vector<std::string>&, std::string& error) {
  error = WithoutLibmsi(msiPath);
  return false;
}

bool CopyMsiStream(const std::string& msiPath, const std::string&, int, std::string& error) {
  error = WithoutLibmsi(msiPath);
  return false;
}
