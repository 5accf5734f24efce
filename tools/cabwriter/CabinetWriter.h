// Builds a cabinet, or a set of cabinets: files are added one after the other into folders of the chosen
// method, folders close at the chosen size, and with a cabinet size limit the data continue in further
// cabinets of the set, blocks split across the boundary as the format allows.
//
// The writer streams: each data block goes to the sink as soon as it is compressed, and a cabinet's head
// (header, folder and file entries) once the cabinet is complete, so memory holds one block and the
// entries of one cabinet whatever the size of the input.
//
// With several threads, folders are compressed at once, each on its own worker that reads the folder's
// files itself; the sink still receives every block in order, on the caller's thread, and the cabinets
// are byte for byte those of one thread. The folders compressed ahead of the one being written hold at
// most FOLDERS_AHEAD_BYTES of compressed blocks together before their workers wait, so memory holds
// that, a compressor per thread and the entries of one cabinet. A set split across cabinets is
// compressed on the caller's thread: where each file goes there depends on how small everything before
// it compressed.
//
// A folder that has spanned into a new cabinet takes no further files: a file that begins in a cabinet can
// then always be extracted from that cabinet and those after it, whatever the method.
#pragma once

#include "BlockCompressor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cabwriter {

struct CWriterOptions {
  CMethod method;
  uint64_t folderSizeLimit = 0;  // uncompressed bytes per folder before a new one starts; 0: no limit
  uint64_t maxCabinetSize = 0;   // 0: a single cabinet
  std::string firstCabinetName = "out.cab";
  std::string nextNamePattern;  // "%d" stands for the cabinet's number, the first being 1
  std::string diskNamePattern;
  uint16_t headerReserve = 0;
  uint8_t folderReserve = 0;
  uint8_t dataReserve = 0;
  bool reserveRecord = false;  // writes the reserve record even with all sizes 0
  uint16_t setId = 0;
  unsigned threads = 1;  // folders compressed at once
};

// The compressed bytes that the folders compressed ahead of the one being written may hold together,
// and the one being written, before their workers wait.
constexpr size_t FOLDERS_AHEAD_BYTES = size_t{8} << 20;
constexpr size_t WRITING_FOLDER_BYTES = size_t{1} << 20;

// The attribute bit that marks a stored name as UTF-8; the writer sets it on every name beyond ASCII.
constexpr uint16_t NAME_IS_UTF = 0x80;

// The largest file a folder can hold: its data blocks are counted in 16 bits.
constexpr uint64_t MAX_FILE_SIZE = 0xFFFFull * MAX_BLOCK_UNCOMPRESSED;

struct CFileInfo {
  std::string storedName;  // "\" between folders; UTF-8
  uint64_t size = 0;
  uint16_t date = 0x0021;  // 1980-01-01
  uint16_t time = 0;
  uint16_t attribs = 0x0020;
};

// Where the cabinets go as they are made. The data of the cabinet being built come first, in order;
// when it is complete its head comes, which belongs before those data.
class CCabinetSink {
 public:
  virtual ~CCabinetSink() = default;
  virtual bool AppendData(const std::string& bytes, std::string& error) = 0;
  virtual bool CompleteCabinet(const std::string& name, const std::string& head, std::string& error) = 0;
};

// The bytes of a file, read when its folder is compressed: on the caller's thread, or on a worker while
// the caller goes on adding files, so a source must stay valid until the writer is finished or gone.
class CFileSource {
 public:
  using CTake = std::function<bool(const uint8_t* data, size_t size, std::string& error)>;
  virtual ~CFileSource() = default;
  // Hands the file's bytes to `take` in order, a piece at a time, stopping when `take` refuses; false
  // with a one-line reason when the file cannot be read whole.
  virtual bool Read(const CTake& take, std::string& error) = 0;
};

// The name with "%d" replaced by the number; other text kept as it stands.
std::string ExpandNamePattern(const std::string& pattern, unsigned number);

// Empty when the decoder would take the name as stored; otherwise why not.
std::string CheckStoredName(const std::string& name);

// Empty when the file can be stored (its name and its size); otherwise why not. AddFile checks the same,
// but a caller that checks every file first refuses a set before reading any input.
std::string CheckFile(const CFileInfo& file);

class CCabinetWriter {
 public:
  CCabinetWriter(CWriterOptions options, CCabinetSink& sink);
  ~CCabinetWriter();
  CCabinetWriter(const CCabinetWriter&) = delete;
  CCabinetWriter& operator=(const CCabinetWriter&) = delete;

  // Adds the next file, whose source must give exactly file.size bytes. False with a one-line reason
  // when the file cannot be stored or read; the writer is then unusable, as after any failure. With
  // several threads a failure to read may come from a later call or from Finish.
  bool AddFile(const CFileInfo& file, CFileSource& source, std::string& error);
  // Completes the last cabinet of the set.
  bool Finish(std::string& error);

  // Checks the options before any file is added.
  static bool CheckOptions(const CWriterOptions& options, std::string& error);

 private:
  struct CState;
  // Runs one step unless an earlier one failed; a failed step leaves the writer unusable.
  template <typename Step>
  bool Attempt(Step step, std::string& error);

  std::unique_ptr<CState> state_;
};

}  // namespace cabwriter
