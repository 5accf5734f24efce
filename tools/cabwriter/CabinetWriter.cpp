#include "CabinetWriter.h"

#include "CabinetFormat.h"
#include "Checksum.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace cabwriter {

namespace {

constexpr size_t MAX_TEXT = cab::NAME_CAPACITY - 1;
constexpr uint16_t MAX_ENTRIES = 0xFFFF;
constexpr uint16_t HEADER_RESERVE_LIMIT = 60000;
// Uncompressed bytes a folder may hold: its offsets are 32-bit and a cabinet's block count 16-bit.
constexpr uint64_t FOLDER_STREAM_LIMIT = MAX_FILE_SIZE;
constexpr size_t MAX_CABINETS = 0xFFFF;
// Room kept for the first data of a folder so that its part in a cabinet is never empty.
constexpr uint64_t MIN_DATA_ROOM = 64;

void AppendU8(std::string& out, unsigned value) { out += static_cast<char>(value & 0xFF); }
void AppendU16(std::string& out, unsigned value) {
  AppendU8(out, value);
  AppendU8(out, value >> 8);
}
void AppendU32(std::string& out, uint64_t value) {
  AppendU16(out, static_cast<unsigned>(value & 0xFFFF));
  AppendU16(out, static_cast<unsigned>((value >> 16) & 0xFFFF));
}
void AppendText(std::string& out, const std::string& text) {
  out += text;
  out += '\0';
}

struct CFileRecord {
  std::string name;
  uint32_t size = 0;
  uint32_t offset = 0;  // in the folder's uncompressed stream
  uint16_t date = 0, time = 0, attribs = 0;
  size_t folder = 0;
};

// A folder's blocks in one cabinet, already handed to the sink: only their count and size are kept.
struct CFolderPart {
  size_t folder = 0;
  unsigned blocks = 0;
  uint64_t dataBytes = 0;  // with the blocks' headers
};

struct CEntry {
  CFileRecord file;
  bool fromPrevious = false;
  bool toNext = false;
  size_t part = 0;
};

struct CCabinetDraft {
  std::vector<CFolderPart> parts;
  std::vector<CEntry> entries;
  uint64_t used = 0;
};

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where a compressed block goes: placed at once, or queued for the thread that places blocks.
using CTakeBlock = std::function<bool(std::string stored, uint16_t cbUncomp, uint64_t blockStart, std::string& error)>;

// Cuts a folder's uncompressed stream into blocks and compresses each as soon as it is full.
class CFolderStream {
 public:
  explicit CFolderStream(const CMethod& method) : compressor_(CreateBlockCompressor(method)) {}

  void Start(CTakeBlock take) {
    compressor_->Reset();
    take_ = std::move(take);
    pending_.clear();
    emitted_ = 0;
  }

  bool Feed(const uint8_t* data, size_t size, std::string& error) {
    size_t at = 0;
    while (at < size) {
      const size_t piece = std::min(size - at, MAX_BLOCK_UNCOMPRESSED - pending_.size());
      pending_.append(reinterpret_cast<const char*>(data) + at, piece);
      at += piece;
      if (pending_.size() == MAX_BLOCK_UNCOMPRESSED && !Emit(error)) return false;
    }
    return true;
  }

  bool Flush(std::string& error) { return pending_.empty() || Emit(error); }

 private:
  bool Emit(std::string& error) {
    std::string stored = compressor_->CompressBlock(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
    const uint64_t blockStart = emitted_;
    const auto cbUncomp = static_cast<uint16_t>(pending_.size());
    emitted_ += pending_.size();
    pending_.clear();
    return take_(std::move(stored), cbUncomp, blockStart, error);
  }

  std::unique_ptr<CBlockCompressor> compressor_;
  CTakeBlock take_;
  std::string pending_;
  uint64_t emitted_ = 0;
};

// Reads a file into the folder stream, holding the source to the size its entry gives.
bool ReadFile(CFileSource& source, const std::string& name, uint64_t size, CFolderStream& stream, std::string& error) {
  uint64_t left = size;
  const auto take = [&](const uint8_t* data, size_t piece, std::string& failure) {
    if (piece > left) {
      failure = "more bytes than its size were added for " + name;
      return false;
    }
    left -= piece;
    return stream.Feed(data, piece, failure);
  };
  if (!source.Read(take, error)) return false;
  if (left == 0) return true;
  error = "fewer bytes than its size were added for " + name;
  return false;
}

struct CCompressedBlock {
  std::string stored;
  uint16_t cbUncomp = 0;
};

struct CQueuedFile {
  CFileSource* source = nullptr;
  std::string name;
  uint64_t size = 0;
};

// A folder laid out by the caller and compressed by a worker. The worker reads `files` alone; the
// rest is shared under the pool's lock.
struct CFolderJob {
  std::vector<CQueuedFile> files;
  size_t part = 0;  // in the cabinet being built
  std::deque<CCompressedBlock> blocks;
  size_t heldBytes = 0;
  bool finished = false;  // every block is queued, or the worker failed
  std::string error;      // why it failed
};

// Workers that compress whole folders, each its own in order, while the caller places the blocks of
// the oldest folder. Workers start as folders come, up to the number of threads, and take folders in
// order, so the oldest is always being compressed or done.
class CFolderPool {
 public:
  CFolderPool(CMethod method, unsigned threads) : method_(method), threads_(threads) {}
  ~CFolderPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  CFolderPool(const CFolderPool&) = delete;
  CFolderPool& operator=(const CFolderPool&) = delete;

  bool Submit(std::unique_ptr<CFolderJob> job, std::string& error) {
    bool needsWorker = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back(job.get());
      if (jobs_.empty()) writing_ = job.get();
      jobs_.push_back(std::move(job));
      needsWorker = idle_ < waiting_.size() && workers_.size() < threads_;
    }
    changed_.notify_all();
    if (!needsWorker) return true;
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error& failure) {
      if (!workers_.empty()) return true;  // the running ones take the folder in turn
      error = std::string("cannot start a thread to compress with: ") + failure.what();
      return false;
    }
    return true;
  }

  // Hands the blocks of the oldest folders to `place` in order: those ready, or with `wait` every
  // block of every folder submitted.
  template <typename Place>
  bool PlaceBlocks(bool wait, Place place, std::string& error) {
    while (!jobs_.empty()) {
      CFolderJob& job = *jobs_.front();
      std::unique_lock<std::mutex> lock(mutex_);
      if (wait) changed_.wait(lock, [&job] { return !job.blocks.empty() || job.finished; });
      if (!job.blocks.empty()) {
        CCompressedBlock block = std::move(job.blocks.front());
        job.blocks.pop_front();
        job.heldBytes -= block.stored.size();
        lock.unlock();
        changed_.notify_all();
        if (!place(job.part, block, error)) return false;
        continue;
      }
      if (!job.finished) return true;
      if (!job.error.empty()) {
        error = job.error;
        return false;
      }
      jobs_.pop_front();
      writing_ = jobs_.empty() ? nullptr : jobs_.front().get();
      if (writing_) aheadBytes_ -= writing_->heldBytes;
      lock.unlock();
      changed_.notify_all();
    }
    return true;
  }

 private:
  void Work() {
    CFolderStream stream(method_);
    for (;;) {
      CFolderJob* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        changed_.wait(lock, [this] { return cancelled_ || !waiting_.empty(); });
        --idle_;
        if (cancelled_) return;
        job = waiting_.front();
        waiting_.pop_front();
      }
      std::string error;
      const bool compressed = Compress(*job, stream, error);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->finished = true;
        if (!compressed) job->error = error.empty() ? "the folder could not be compressed" : error;
      }
      changed_.notify_all();
    }
  }

  bool Compress(CFolderJob& job, CFolderStream& stream, std::string& error) {
    stream.Start([this, &job](std::string stored, uint16_t cbUncomp, uint64_t, std::string& failure) {
      return Queue(job, {std::move(stored), cbUncomp}, failure);
    });
    for (const CQueuedFile& file : job.files) {
      if (!ReadFile(*file.source, file.name, file.size, stream, error)) return false;
    }
    return stream.Flush(error);
  }

  // The folder being written waits while it holds WRITING_FOLDER_BYTES that the caller has not yet
  // taken; the folders ahead of it wait while they hold FOLDERS_AHEAD_BYTES together.
  bool HasRoom(const CFolderJob& job, size_t size) const {
    if (&job == writing_) return job.blocks.empty() || job.heldBytes + size <= WRITING_FOLDER_BYTES;
    return aheadBytes_ + size <= FOLDERS_AHEAD_BYTES;
  }

  bool Queue(CFolderJob& job, CCompressedBlock block, std::string& error) {
    // A compressor may hand back its block in a larger buffer; what waits holds only its bytes.
    block.stored.shrink_to_fit();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const size_t size = block.stored.size();
      changed_.wait(lock, [&] { return cancelled_ || HasRoom(job, size); });
      if (cancelled_) {
        error = "stopped";
        return false;
      }
      job.heldBytes += size;
      if (&job != writing_) aheadBytes_ += size;
      job.blocks.push_back(std::move(block));
    }
    changed_.notify_all();
    return true;
  }

  const CMethod method_;
  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<CFolderJob>> jobs_;  // not yet placed, oldest first
  CFolderJob* writing_ = nullptr;                 // the oldest, whose blocks the caller places
  size_t aheadBytes_ = 0;                         // held by the others
  std::deque<CFolderJob*> waiting_;               // for a worker
  size_t idle_ = 0;
  bool cancelled_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

std::string ExpandNamePattern(const std::string& pattern, unsigned number) {
  std::string out;
  for (size_t at = 0; at < pattern.size(); ++at) {
    if (pattern.compare(at, 2, "%d") == 0) {
      out += std::to_string(number);
      ++at;
    } else {
      out += pattern[at];
    }
  }
  return out;
}

std::string CheckFile(const CFileInfo& file) {
  if (file.size > FOLDER_STREAM_LIMIT) {
    return "file too large for a cabinet folder: " + file.storedName + " (" + std::to_string(file.size) +
           " bytes; a folder holds at most " + std::to_string(FOLDER_STREAM_LIMIT) + ")";
  }
  return CheckStoredName(file.storedName);
}

std::string CheckStoredName(const std::string& name) {
  if (name.empty()) return "empty stored name";
  if (name.size() > MAX_TEXT) return "stored name longer than 255 characters: " + name;
  if (name.find('\0') != std::string::npos) return "stored name with a zero byte";
  if (name[0] == '\\' || name[0] == '/' || (name.size() >= 2 && name[1] == ':')) return "absolute stored name: " + name;
  if (name.find('/') != std::string::npos) return "stored name with '/' (folders are separated by '\\'): " + name;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find('\\', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty()) return "stored name with an empty folder: " + name;
    if (part == "." || part == "..") return "stored name with '" + part + "': " + name;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

struct CCabinetWriter::CState {
  CState(CWriterOptions writerOptions, CCabinetSink& cabinetSink)
      : options(std::move(writerOptions)), sink(cabinetSink) {
    // In a set, where a file goes depends on the compressed size of all before it, so folders are
    // compressed in turn there.
    if (options.threads > 1 && !Spanning()) {
      pool = std::make_unique<CFolderPool>(options.method, options.threads);
    } else {
      stream = std::make_unique<CFolderStream>(options.method);
    }
  }

  CWriterOptions options;
  CCabinetSink& sink;
  std::unique_ptr<CFolderStream> stream;  // compresses on the caller's thread
  std::unique_ptr<CFolderPool> pool;      // or compresses on workers
  std::unique_ptr<CFolderJob> queued;     // the open folder's files, for a worker
  CCabinetDraft cabinet;                  // the one being built
  size_t cabinetIndex = 0;
  bool failed = false;

  bool folderOpen = false;
  bool folderSpanned = false;
  size_t folderCount = 0;
  uint64_t folderFed = 0;
  size_t placingPart = 0;  // of the cabinet being built, the one that receives blocks

  uint64_t FolderEntrySize() const { return cab::CFFOLDER_SIZE + options.folderReserve; }
  uint64_t DataHeaderSize() const { return cab::CFDATA_SIZE + options.dataReserve; }
  bool HasReserveRecord() const {
    return options.reserveRecord || options.headerReserve != 0 || options.folderReserve != 0 ||
           options.dataReserve != 0;
  }
  bool Spanning() const { return options.maxCabinetSize != 0; }

  std::string CabinetName(size_t index) const {
    return index == 0 ? options.firstCabinetName
                      : ExpandNamePattern(options.nextNamePattern, static_cast<unsigned>(index + 1));
  }
  std::string DiskName(size_t index) const {
    return ExpandNamePattern(options.diskNamePattern, static_cast<unsigned>(index + 1));
  }
  uint64_t NamesSize(size_t index) const { return CabinetName(index).size() + DiskName(index).size() + 2; }

  // The header as budgeted: in a set every cabinet is counted with a next cabinet.
  uint64_t HeaderSize(size_t index, bool hasNext) const {
    uint64_t size = cab::CFHEADER_SIZE;
    if (HasReserveRecord()) size += cab::CFHEADER_RESERVE_FIELDS_SIZE + options.headerReserve;
    if (index > 0) size += NamesSize(index - 1);
    if (hasNext) size += NamesSize(index + 1);
    return size;
  }

  CCabinetDraft& Current() { return cabinet; }
  uint64_t Remaining() {
    return Current().used >= options.maxCabinetSize ? 0 : options.maxCabinetSize - Current().used;
  }

  void StartCabinet() {
    cabinet = CCabinetDraft();
    Current().used = HeaderSize(cabinetIndex, Spanning());
  }

  bool CompleteCabinet(bool hasNext, std::string& error) {
    std::string head;
    if (!SerializeHead(hasNext, head, error)) return false;
    return sink.CompleteCabinet(CabinetName(cabinetIndex), head, error);
  }

  bool StartNextCabinet(std::string& error) {
    if (cabinetIndex + 1 >= MAX_CABINETS) {
      error = "more than 65535 cabinets in the set";
      return false;
    }
    if (!CompleteCabinet(true, error)) return false;
    ++cabinetIndex;
    StartCabinet();
    return true;
  }

  void OpenFolder() {
    Current().parts.push_back({folderCount, 0, 0});
    Current().used += FolderEntrySize();
    folderOpen = true;
    folderSpanned = false;
    folderFed = 0;
    if (pool) {
      queued = std::make_unique<CFolderJob>();
      queued->part = Current().parts.size() - 1;
      return;
    }
    placingPart = Current().parts.size() - 1;
    stream->Start([this](std::string stored, uint16_t cbUncomp, uint64_t blockStart, std::string& error) {
      return PlaceBlock(std::move(stored), cbUncomp, blockStart, error);
    });
  }

  bool CloseFolder(std::string& error) {
    // The last block may still span into a new cabinet, which lists the folder's files again.
    const bool flushed = pool || stream->Flush(error);
    folderOpen = false;
    ++folderCount;
    if (!pool) return flushed;
    return pool->Submit(std::move(queued), error) && PlaceCompressedBlocks(false, error);
  }

  // Places the blocks the workers have made, in order: those ready, or with `wait` all of them.
  bool PlaceCompressedBlocks(bool wait, std::string& error) {
    return !pool || pool->PlaceBlocks(
                        wait,
                        [this](size_t part, CCompressedBlock& block, std::string& failure) {
                          placingPart = part;
                          return PlaceBlock(std::move(block.stored), block.cbUncomp, 0, failure);
                        },
                        error);
  }

  bool PlaceBlock(std::string stored, uint16_t cbUncomp, uint64_t blockStart, std::string& error) {
    bool freshCabinet = false;
    while (Spanning() && Remaining() < DataHeaderSize() + stored.size()) {
      if (freshCabinet) {
        error = "--max-cabinet-size is too small to hold a data block with the entries that continue into it";
        return false;
      }
      if (Remaining() > DataHeaderSize()) {
        const size_t room = static_cast<size_t>(Remaining() - DataHeaderSize());
        // cbUncomp 0: the block continues in the next cabinet.
        if (!PutBlock(stored.substr(0, room), 0, error)) return false;
        stored.erase(0, room);
      }
      if (!SpanIntoNextCabinet(blockStart, error)) return false;
      freshCabinet = true;
    }
    return PutBlock(stored, cbUncomp, error);
  }

  bool PutBlock(const std::string& stored, uint16_t cbUncomp, std::string& error) {
    const uint64_t size = DataHeaderSize() + stored.size();
    Current().used += size;
    CFolderPart& part = Current().parts[placingPart];
    ++part.blocks;
    part.dataBytes += size;
    return sink.AppendData(BlockBytes(stored, cbUncomp), error);
  }

  // The open folder continues in a new cabinet from the block that starts at blockStart; every file
  // with bytes from there on is listed again at the head of the new cabinet.
  bool SpanIntoNextCabinet(uint64_t blockStart, std::string& error) {
    std::vector<CFileRecord> crossing;
    for (CEntry& entry : Current().entries) {
      const CFileRecord& file = entry.file;
      if (file.folder == folderCount && file.size > 0 && file.offset + uint64_t{file.size} > blockStart) {
        entry.toNext = true;
        crossing.push_back(file);
      }
    }
    // After a span the decoder reads entries from the new cabinet, so whatever this cabinet lists after
    // the first continued file would never be seen: empty files stay ahead of the continued ones.
    std::stable_partition(Current().entries.begin(), Current().entries.end(),
                          [](const CEntry& entry) { return !entry.toNext; });
    if (!StartNextCabinet(error)) return false;
    Current().parts.push_back({folderCount, 0, 0});
    placingPart = Current().parts.size() - 1;
    Current().used += FolderEntrySize();
    for (CFileRecord& file : crossing) {
      Current().used += cab::CFFILE_SIZE + file.name.size() + 1;
      Current().entries.push_back({std::move(file), true, false, 0});
    }
    folderSpanned = true;
    return true;
  }

  bool HasRoomFor(uint64_t entrySize, bool needsFolder) {
    if (Current().entries.size() >= MAX_ENTRIES || Current().parts.size() >= MAX_ENTRIES) return false;
    if (!Spanning()) return true;
    return Remaining() >= entrySize + (needsFolder ? FolderEntrySize() : 0) + DataHeaderSize() + MIN_DATA_ROOM;
  }

  bool MakeRoom(uint64_t entrySize, std::string& error) {
    if (HasRoomFor(entrySize, !folderOpen)) return true;
    if (folderOpen && !CloseFolder(error)) return false;
    if (HasRoomFor(entrySize, true)) return true;
    if (!Spanning()) {
      error = "more than 65535 files or folders in one cabinet; give --max-cabinet-size to make a set";
      return false;
    }
    if ((!Current().entries.empty() || !Current().parts.empty()) && !StartNextCabinet(error)) return false;
    if (HasRoomFor(entrySize, true)) return true;
    error = "--max-cabinet-size is too small to hold the cabinet header and one file entry";
    return false;
  }

  bool Add(const CFileInfo& input, CFileSource& source, std::string& error) {
    error = CheckFile(input);
    if (!error.empty()) return false;
    const uint64_t limit = options.folderSizeLimit == 0 || options.folderSizeLimit > FOLDER_STREAM_LIMIT
                               ? FOLDER_STREAM_LIMIT
                               : options.folderSizeLimit;
    if (folderOpen && (folderSpanned || (folderFed > 0 && folderFed + input.size > limit))) {
      if (!CloseFolder(error)) return false;
    }
    const uint64_t entrySize = cab::CFFILE_SIZE + input.storedName.size() + 1;
    if (!MakeRoom(entrySize, error)) return false;
    if (!folderOpen) OpenFolder();

    CFileRecord record;
    record.name = input.storedName;
    record.size = static_cast<uint32_t>(input.size);
    record.offset = static_cast<uint32_t>(folderFed);
    record.date = input.date;
    record.time = input.time;
    record.attribs = IsAscii(input.storedName) ? input.attribs : static_cast<uint16_t>(input.attribs | NAME_IS_UTF);
    record.folder = folderCount;
    Current().entries.push_back({std::move(record), false, false, Current().parts.size() - 1});
    Current().used += entrySize;
    folderFed += input.size;
    if (!pool) return ReadFile(source, input.storedName, input.size, *stream, error);
    queued->files.push_back({&source, input.storedName, input.size});
    return PlaceCompressedBlocks(false, error);
  }

  bool Finish(std::string& error) {
    return (!folderOpen || CloseFolder(error)) && PlaceCompressedBlocks(true, error) && CompleteCabinet(false, error);
  }

  uint16_t FolderIndexOf(const CEntry& entry) const {
    if (entry.fromPrevious && entry.toNext) return cab::IFOLD_CONTINUED_PREV_AND_NEXT;
    if (entry.fromPrevious) return cab::IFOLD_CONTINUED_FROM_PREV;
    if (entry.toNext) return cab::IFOLD_CONTINUED_TO_NEXT;
    return static_cast<uint16_t>(entry.part);
  }

  // The cabinet being built as it comes before its data: header, folder entries and file entries.
  bool SerializeHead(bool hasNext, std::string& out, std::string& error) const {
    const size_t index = cabinetIndex;
    const bool hasPrevious = index > 0;
    uint64_t folderArray = HeaderSize(index, hasNext);
    uint64_t fileArray = folderArray + cabinet.parts.size() * FolderEntrySize();
    uint64_t dataStart = fileArray;
    for (const CEntry& entry : cabinet.entries) dataStart += cab::CFFILE_SIZE + entry.file.name.size() + 1;
    uint64_t total = dataStart;
    for (const CFolderPart& part : cabinet.parts) total += part.dataBytes;
    if (total > 0xFFFFFFFFu) {
      error = "cabinet larger than 4 GiB: " + CabinetName(index);
      return false;
    }

    out.clear();
    out.reserve(static_cast<size_t>(dataStart));
    AppendU32(out, cab::CABINET_SIGNATURE);
    AppendU32(out, 0);
    AppendU32(out, total);
    AppendU32(out, 0);
    AppendU32(out, fileArray);
    AppendU32(out, 0);
    AppendU16(out, cab::CABINET_VERSION);
    AppendU16(out, static_cast<unsigned>(cabinet.parts.size()));
    AppendU16(out, static_cast<unsigned>(cabinet.entries.size()));
    AppendU16(out, (hasPrevious ? cab::CAB_FLAG_HASPREV : 0u) | (hasNext ? cab::CAB_FLAG_HASNEXT : 0u) |
                       (HasReserveRecord() ? cab::CAB_FLAG_RESERVE : 0u));
    AppendU16(out, options.setId);
    AppendU16(out, static_cast<unsigned>(index));
    if (HasReserveRecord()) {
      AppendU16(out, options.headerReserve);
      AppendU8(out, options.folderReserve);
      AppendU8(out, options.dataReserve);
      out.append(options.headerReserve, '\0');
    }
    if (hasPrevious) {
      AppendText(out, CabinetName(index - 1));
      AppendText(out, DiskName(index - 1));
    }
    if (hasNext) {
      AppendText(out, CabinetName(index + 1));
      AppendText(out, DiskName(index + 1));
    }
    uint64_t blockAt = dataStart;
    for (const CFolderPart& part : cabinet.parts) {
      AppendU32(out, blockAt);
      AppendU16(out, part.blocks);
      AppendU16(out, options.method.TypeCompress());
      out.append(options.folderReserve, '\0');
      blockAt += part.dataBytes;
    }
    for (const CEntry& entry : cabinet.entries) {
      const CFileRecord& file = entry.file;
      AppendU32(out, file.size);
      AppendU32(out, file.offset);
      AppendU16(out, FolderIndexOf(entry));
      AppendU16(out, file.date);
      AppendU16(out, file.time);
      AppendU16(out, file.attribs);
      AppendText(out, file.name);
    }
    return true;
  }

  // A CFDATA block: its header, checksum included, and the stored bytes.
  std::string BlockBytes(const std::string& stored, uint16_t cbUncomp) const {
    std::string header;
    AppendU16(header, static_cast<unsigned>(stored.size()));
    AppendU16(header, cbUncomp);
    header.append(options.dataReserve, '\0');
    uint32_t sum = cab::CabinetChecksum(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), 0);
    sum = cab::CabinetChecksum(reinterpret_cast<const uint8_t*>(header.data()), header.size(), sum);
    std::string out;
    out.reserve(4 + header.size() + stored.size());
    AppendU32(out, sum);
    out += header;
    out += stored;
    return out;
  }
};

CCabinetWriter::CCabinetWriter(CWriterOptions options, CCabinetSink& sink)
    : state_(std::make_unique<CState>(std::move(options), sink)) {
  state_->StartCabinet();
}

CCabinetWriter::~CCabinetWriter() = default;

bool CCabinetWriter::CheckOptions(const CWriterOptions& options, std::string& error) {
  if (options.headerReserve > HEADER_RESERVE_LIMIT) {
    error = "header reserve above 60000 bytes";
    return false;
  }
  std::vector<std::string> names = {options.firstCabinetName};
  if (options.maxCabinetSize != 0) {
    if (options.nextNamePattern.empty()) {
      error = "a cabinet set needs a next-cabinet name pattern";
      return false;
    }
    names.push_back(ExpandNamePattern(options.nextNamePattern, 65535));
    names.push_back(ExpandNamePattern(options.diskNamePattern, 65535));
  }
  for (const std::string& name : names) {
    if (name.size() > MAX_TEXT) {
      error = "cabinet or disk name longer than 255 characters: " + name;
      return false;
    }
  }
  return true;
}

template <typename Step>
bool CCabinetWriter::Attempt(Step step, std::string& error) {
  if (state_->failed) {
    error = "the writer failed earlier";
    return false;
  }
  state_->failed = !step();
  return !state_->failed;
}

bool CCabinetWriter::AddFile(const CFileInfo& file, CFileSource& source, std::string& error) {
  return Attempt([&] { return state_->Add(file, source, error); }, error);
}

bool CCabinetWriter::Finish(std::string& error) {
  return Attempt([&] { return state_->Finish(error); }, error);
}

}  // namespace cabwriter
