#include "DemoMedia.h"

#include "Commands.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Folders of one cabinet's content: each gets `count` text files of `minSize` to `maxSize` bytes.
struct CContentPlan {
  const char* folder;
  unsigned count;
  unsigned minSize;
  unsigned maxSize;
  const char* extension;
};

struct CCabinetPlan {
  const char* name;
  const char* feature;
  const char* folderProperty;
  const char* method;
  std::vector<unsigned> disks;  // one disk: a single cabinet; two: a set of two cabinets, each on its disk
  std::vector<CContentPlan> content;
};

// The extraction takes the cabinets by disk label, then by folder property. Tutorials.cab, on disk 1,
// continues in Tutorials2.cab on disk 2, so the one disk prompt comes in the middle of that set; every
// cabinet after it lies on disk 2.
const std::vector<CCabinetPlan>& CabinetPlans() {
  static const std::vector<CCabinetPlan> plans = {
      {"Library.cab",
       "Library",
       "LIBDIR",
       "mszip",
       {1},
       {{"Pipes", 40, 2000, 12000, ".sym"},
        {"Valves", 40, 2000, 12000, ".sym"},
        {"Fittings", 40, 2000, 12000, ".sym"}}},
      {"UserData.cab",
       "UserData",
       "USERDATADIR",
       "none",
       {2},
       {{"Templates", 12, 500, 3000, ".txt"}, {"Settings", 12, 500, 3000, ".ini"}}},
      {"Samples.cab",
       "Samples",
       "SAMPLEDIR",
       "quantum:21",
       {2},
       {{"Plant-A", 20, 5000, 20000, ".txt"},
        {"Plant-B", 20, 5000, 20000, ".txt"},
        {"Plant-C", 20, 5000, 20000, ".txt"}}},
      {"Tutorials.cab",
       "Tutorials",
       "TUTORIALDIR",
       "lzx:21",
       {1, 2},
       {{"Lesson-01", 6, 8000, 24000, ".txt"},
        {"Lesson-02", 6, 8000, 24000, ".txt"},
        {"Lesson-03", 6, 8000, 24000, ".txt"},
        {"Lesson-04", 6, 8000, 24000, ".txt"},
        {"Lesson-05", 6, 8000, 24000, ".txt"},
        {"Lesson-06", 6, 8000, 24000, ".txt"},
        {"Lesson-07", 6, 8000, 24000, ".txt"},
        {"Lesson-08", 6, 8000, 24000, ".txt"},
        {"Lesson-09", 6, 8000, 24000, ".txt"},
        {"Lesson-10", 6, 8000, 24000, ".txt"},
        {"Lesson-11", 6, 8000, 24000, ".txt"},
        {"Lesson-12", 6, 8000, 24000, ".txt"}}},
  };
  return plans;
}

// Deterministic prose about piping, so that every run packs the same content and the compressed
// methods have realistic text to work on.
class CTextSource {
 public:
  unsigned Next(unsigned bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

  std::string Sentence() {
    static const std::array<const char*, 48> words = {
        "pipe",      "flange",     "valve",    "elbow",    "tee",     "reducer",  "gasket",    "bolt",
        "nominal",   "diameter",   "schedule", "pressure", "rating",  "weld",     "socket",    "thread",
        "isometric", "spool",      "support",  "hanger",   "slope",   "drain",    "vent",      "header",
        "branch",    "insulation", "steel",    "copper",   "fitting", "routing",  "clearance", "nozzle",
        "pump",      "vessel",     "line",     "number",   "class",   "material", "drawing",   "sheet",
        "the",       "a",          "each",     "with",     "along",   "before",   "after",     "between"};
    std::string sentence;
    const unsigned length = 6 + Next(10);
    for (unsigned i = 0; i < length; ++i) {
      if (i > 0) sentence += ' ';
      sentence += words[Next(static_cast<unsigned>(words.size()))];
      if (Next(9) == 0) sentence += " DN" + std::to_string(15 + 5 * Next(60));
    }
    sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    return sentence + ". ";
  }

  std::string Text(const std::string& title, size_t size) {
    std::string text = title + "\r\n\r\n";
    while (text.size() < size) {
      text += Sentence();
      if (Next(5) == 0) text += "\r\n\r\n";
    }
    text.resize(size);
    return text;
  }

 private:
  uint32_t state_ = 20270427u;
};

bool WriteTextFile(const fs::path& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (out.fail()) error = "cannot write " + path.string();
  return !out.fail();
}

bool GenerateContent(const CCabinetPlan& plan, const fs::path& root, CTextSource& source, CDemoCabinet& cabinet,
                     std::string& error) {
  for (const CContentPlan& part : plan.content) {
    const fs::path folder = root / part.folder;
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure) {
      error = "cannot create " + folder.string() + ": " + failure.message();
      return false;
    }
    for (unsigned i = 1; i <= part.count; ++i) {
      const std::string name = std::string(part.folder) + "-" + std::to_string(100 + i).substr(1) + part.extension;
      const size_t size = part.minSize + source.Next(part.maxSize - part.minSize);
      const std::string title = std::string(plan.feature) + " \\ " + part.folder + " \\ " + name;
      if (!WriteTextFile(folder / name, source.Text(title, size), error)) return false;
      ++cabinet.files;
      cabinet.bytes += size;
    }
  }
  return true;
}

// The method itself when this build of the writer has a compressor for it, else MSZIP.
uint64_t SizeOf(const fs::path& path) {
  std::error_code failure;
  const uintmax_t size = fs::file_size(path, failure);
  return failure ? 0 : static_cast<uint64_t>(size);
}

bool Pack(const std::vector<std::string>& arguments, std::string& error) {
  if (RunPackCommand(arguments) == 0) return true;
  error = "cahost pack failed for " + arguments[arguments.size() - 2];
  return false;
}

bool CreateFolder(const fs::path& folder, std::string& error) {
  std::error_code failure;
  fs::create_directories(folder, failure);
  if (failure) error = "cannot create " + folder.string() + ": " + failure.message();
  return !failure;
}

// The folder of the cabinets on a disk, as the package's zdCabinet rows name it ("Content").
fs::path ContentFolderOnDisk(const fs::path& media, unsigned disk) {
  return media / ("disk" + std::to_string(disk)) / "Content";
}

bool MoveFile(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code failure;
  fs::rename(from, to, failure);
  if (failure) error = "cannot move " + from.string() + " to " + to.string() + ": " + failure.message();
  return !failure;
}

// A set of exactly two cabinets: packed once whole to learn its size, then split at 60 % of it into the
// scratch folder, and each part moved to its own disk.
bool PackTwoCabinetSet(CDemoCabinet& cabinet, const fs::path& media, const fs::path& scratch, std::string& error) {
  const fs::path whole = scratch / "whole" / cabinet.name;
  if (!CreateFolder(whole.parent_path(), error)) return false;
  if (!Pack({"--method", cabinet.method, whole.string(), cabinet.contentFolder}, error)) return false;
  const uint64_t limit = std::max<uint64_t>(SizeOf(whole) * 6 / 10, 65536);
  const fs::path first = scratch / cabinet.name;
  if (!Pack({"--method", cabinet.method, "--max-cabinet-size", std::to_string(limit), "--disk-name",
             "Lindqvist Piping Content, set part %d", first.string(), cabinet.contentFolder},
            error))
    return false;
  const std::string stem = first.stem().string();
  const fs::path second = scratch / (stem + "2.cab");
  if (!fs::exists(second) || fs::exists(scratch / (stem + "3.cab"))) {
    error = cabinet.name + " did not split into a set of exactly two cabinets";
    return false;
  }
  cabinet.cabinetFiles.clear();
  for (size_t part = 0; part < 2; ++part) {
    const fs::path& packed = part == 0 ? first : second;
    const fs::path placed = ContentFolderOnDisk(media, cabinet.disks[part]) / packed.filename();
    if (!CreateFolder(placed.parent_path(), error) || !MoveFile(packed, placed, error)) return false;
    cabinet.cabinetFiles.push_back(placed.string());
  }
  return true;
}

bool PackCabinet(CDemoCabinet& cabinet, const fs::path& media, const fs::path& scratch, std::string& error) {
  if (cabinet.disks.size() == 2) return PackTwoCabinetSet(cabinet, media, scratch, error);
  const fs::path disk = ContentFolderOnDisk(media, cabinet.disks.front());
  if (!CreateFolder(disk, error)) return false;
  const fs::path path = disk / cabinet.name;
  if (!Pack({"--method", cabinet.method, path.string(), cabinet.contentFolder}, error)) return false;
  cabinet.cabinetFiles = {path.string()};
  return true;
}

bool PlaceResourceLibrary(const fs::path& media, const std::string& resourceLibrary, std::string& error) {
  const fs::path folder = media / "disk1" / "Support" / "Zatkit" / "dlls";
  std::error_code failure;
  fs::create_directories(folder, failure);
  if (!failure) fs::copy_file(resourceLibrary, folder / "MoxZatCustomRes.dll", failure);
  if (failure) error = "cannot place the dialog's resource library from " + resourceLibrary + ": " + failure.message();
  return !failure;
}

}  // namespace

bool PrepareDemoMedia(const std::string& workFolder, const std::string& resourceLibrary,
                      std::vector<CDemoCabinet>& cabinets, std::string& error) {
  const fs::path work(workFolder);
  const fs::path scratch = work / "scratch";
  std::error_code failure;
  fs::create_directories(scratch, failure);
  if (failure) {
    error = "cannot create " + scratch.string() + ": " + failure.message();
    return false;
  }
  if (!PlaceResourceLibrary(work / "media", resourceLibrary, error)) return false;
  CTextSource source;
  for (const CCabinetPlan& plan : CabinetPlans()) {
    CDemoCabinet cabinet;
    cabinet.name = plan.name;
    cabinet.feature = plan.feature;
    cabinet.folderProperty = plan.folderProperty;
    cabinet.method = plan.method;
    cabinet.disks = plan.disks;
    cabinet.contentFolder = (work / "content" / plan.feature).string();
    if (!GenerateContent(plan, cabinet.contentFolder, source, cabinet, error)) return false;
    if (!PackCabinet(cabinet, work / "media", scratch, error)) return false;
    cabinets.push_back(cabinet);
  }
  fs::remove_all(scratch, failure);
  return true;
}

std::vector<CDemoFile> ListDemoFiles(const std::string& folder) {
  std::vector<CDemoFile> files;
  std::error_code failure;
  if (!fs::is_directory(folder, failure)) return files;
  for (fs::recursive_directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
    std::error_code sizeFailure;
    if (!it->is_regular_file(sizeFailure)) continue;
    const uintmax_t size = it->file_size(sizeFailure);
    files.push_back({fs::relative(it->path(), folder).generic_string(), sizeFailure ? 0 : static_cast<uint64_t>(size)});
  }
  std::sort(files.begin(), files.end(),
            [](const CDemoFile& a, const CDemoFile& b) { return a.relativePath < b.relativePath; });
  return files;
}

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool CompareDemoFolders(const std::string& expected, const std::string& actual, std::string& difference) {
  const std::vector<CDemoFile> wanted = ListDemoFiles(expected);
  const std::vector<CDemoFile> found = ListDemoFiles(actual);
  for (size_t i = 0; i < std::max(wanted.size(), found.size()); ++i) {
    if (i >= found.size() || (i < wanted.size() && wanted[i].relativePath < found[i].relativePath)) {
      difference = "missing " + wanted[i].relativePath;
      return false;
    }
    if (i >= wanted.size() || wanted[i].relativePath != found[i].relativePath) {
      difference = "unexpected " + found[i].relativePath;
      return false;
    }
    if (ReadWhole(fs::path(expected) / wanted[i].relativePath) != ReadWhole(fs::path(actual) / found[i].relativePath)) {
      difference = "different content in " + found[i].relativePath;
      return false;
    }
  }
  return true;
}
