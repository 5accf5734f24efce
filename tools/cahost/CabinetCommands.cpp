// cahost list and cahost test: the decoder over host files, listing a cabinet's entries or decoding every
// file of a cabinet (and of the rest of its set) into a sink that writes nothing.
#include "AnsiText.h"
#include "CommandLine.h"
#include "Commands.h"
#include "HostFiles.h"
#include "JsonText.h"
#include "MsiCabinets.h"
#include "StoredNames.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Help text for list. The record order it promises (cabinet, then file entries, then summary) is
// kept by PrintListHeading, PrintListedEntry and PrintListTotals, and the escaping of names is
// done by storednames::Escape and storednames::Json.
constexpr const char* LIST_USAGE =
    "usage: cahost list [--json | --names-only] [--scan] [--quiet] CABINET\n"
    "\n"
    "Lists the file entries of CABINET in stored order: date, time, attributes (r read-only, h hidden,\n"
    "s system, a archive, x run after extraction, u name in UTF-8), size, folder (<p continued from the\n"
    "previous cabinet, n> continued in the next, <b> both), the folder's method and the name, then the\n"
    "totals. Control characters in names are shown escaped (\\n, \\t, \\xHH); bytes of a UTF-8 name\n"
    "that are not valid UTF-8 are shown as U+FFFD, and a line on standard error says so.\n"
    "\n"
    "  --names-only  print only the names, one per line\n"
    "  --scan        CABINET is a file holding cabinets (a self-extracting program): list each one\n"
    "                found inside, saying at which offset it starts (the JSON cabinet record carries\n"
    "                \"offset\")\n"
    "  --json        print one JSON object per line (JSON Lines), each with a \"record\" member:\n"
    "                \"cabinet\" first: path, setId, index (in the set), folders, files, previous\n"
    "                and next (cabinet names, or null);\n"
    "                \"file\" for each entry: name, size, folder (its index in this cabinet),\n"
    "                continued (\"no\", \"from previous\", \"into next\" or \"both\"), method, date,\n"
    "                time, attributes, utf8 (the name is flagged UTF-8), nameReplaced (invalid bytes\n"
    "                of the name became U+FFFD);\n"
    "                \"summary\" last: files, bytes, namesReplaced\n"
    "  --quiet       print nothing but errors; the exit status tells whether the list reads\n"
    "\n"
    "\n"
    "CABINET may be a Windows Installer package (.msi): each cabinet stream that its Media table names\n"
    "is listed in disk order as the cabinet PACKAGE:STREAM.\n"
    "\n"
    "Exit status: 0 when the whole list was read, 1 otherwise, 2 on a usage error.\n";

// Help text for test. The walk through the set that it describes is the loop in TestCabinet, and
// the JSON members are the ones PrintTestedFile writes; PrintTestedFile also adds nameReplaced
// when a name held invalid bytes.
constexpr const char* TEST_USAGE =
    "usage: cahost test [--sha256] [--json] [--scan] [--quiet] CABINET\n"
    "\n"
    "Decodes every file of CABINET without writing anything and prints each file's size and name. When\n"
    "CABINET names a next cabinet, that one (found in the same folder, whatever the letter case) is tested\n"
    "after it, and so on through the set. CABINET may be a Windows Installer package (.msi): each cabinet\n"
    "stream that its Media table names is tested in disk order as the cabinet PACKAGE:STREAM.\n"
    "\n"
    "  --sha256  also print the SHA-256 of each file's content\n"
    "  --scan    CABINET is a file holding cabinets (a self-extracting program): test each one found\n"
    "            inside, saying at which offset it starts\n"
    "  --json    print one JSON object per line: cabinet, name, size and, with --sha256, sha256\n"
    "  --quiet   print nothing but errors\n"
    "\n"
    "Exit status: 0 when every file decoded, 1 otherwise, 2 on a usage error.\n";

// Returns 1 so that callers can hand it straight back as the exit status.
int NoEmbeddedCabinet(const char* command, const std::string& path) {
  std::fprintf(stderr, "cahost %s: %s: no cabinet found inside; check that it holds one\n", command, path.c_str());
  return 1;
}

// Said on standard error, so that the listing itself stays what it is without --scan.
void SayEmbeddedCabinet(const char* command, const std::string& path, const hostfiles::CEmbeddedCabinet& embedded) {
  // The offset is cast so that it matches %llu whatever type uint64_t stands for.
  std::fprintf(stderr, "cahost %s: %s: cabinet at offset %llu (%u bytes)\n", command, path.c_str(),
               static_cast<unsigned long long>(embedded.offset), embedded.size);
}

// Tells, on standard error, which stream of a package comes next; nothing when quiet.
std::function<void(const std::string&)> StreamAnnouncer(const char* command, bool quiet) {
  // Converting nullptr gives an empty std::function, which is the announcer used when quiet.
  if (quiet) return nullptr;
  return [command](const std::string& line) {
    // Stream names are escaped so that control characters in them never reach the terminal raw.
    std::fprintf(stderr, "cahost %s: %s\n", command, storednames::Escape(line).c_str());
  };
}

// Runs the command on each cabinet stream of the package that options name, as if it named the stream.
template <typename TOptions, typename TRun>
int RunOnEachStream(const char* command, const TOptions& options, TRun run) {
  // The command runs on a copy of the options that names one stream, so the caller's options are
  // left as they were for the next stream.
  return ForEachMsiCabinet(command, options.cabinet, StreamAnnouncer(command, options.quiet),
                           [&](const std::string& cabinet) {
                             TOptions one = options;
                             one.cabinet = cabinet;
                             // A stream is taken as one whole cabinet, so ListCabinet does not set
                             // an embedded view for it even when --scan was given.
                             one.scan = false;
                             return run(one);
                           });
}

// The folder part with its trailing separator, and the name, as FDICopy takes them.
void SplitCabinetPath(const std::string& path, std::string& folder, std::string& name) {
  // Only '/' splits the path. For example, "dir/sub/a.cab" gives folder "dir/sub/" and name
  // "a.cab", and "a.cab" gives folder "" and name "a.cab".
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the person at the keyboard can do about a decoder error.
const char* WhatToDo(int fdiError) {
  // A code with no entry gives "", which ErrorLine takes to mean there is no hint and so adds no
  // "; ".
  switch (fdiError) {
    case cab::FDIERROR_CABINET_NOT_FOUND:
      return "check the path";
    case cab::FDIERROR_NOT_A_CABINET:
      return "name a .cab file";
    case cab::FDIERROR_UNKNOWN_CABINET_VERSION:
    case cab::FDIERROR_BAD_COMPR_TYPE:
      return "this cabinet was written by a tool this one does not read";
    case cab::FDIERROR_CORRUPT_CABINET:
    case cab::FDIERROR_MDI_FAIL:
      return "the file is damaged; copy it again from its source";
    case cab::FDIERROR_ALLOC_FAIL:
      return "free some memory and try again";
    case cab::FDIERROR_RESERVE_MISMATCH:
    case cab::FDIERROR_WRONG_CABINET:
      return "the cabinets beside it are not all of one set";
    default:
      return "";
  }
}

// Used in place of "check the path" when the cabinet that is missing is a later one of the set,
// not the one the user typed.
constexpr const char* MISSING_NEXT_CABINET_HINT = "the set goes on in it; put it beside the first cabinet";

// Where a block failed to decode and which check it broke; "" for other failures.
std::string DecodeFailureOf(cab::HFDI decoder) {
  // FDIDescribeFailure fills a 160-byte buffer. A true result adds " in " before its text, so that
  // in ErrorLine it reads straight after the reason.
  char where[160];
  return cab::FDIDescribeFailure(decoder, where, sizeof(where)) ? std::string(" in ") + where : std::string();
}

// The decoder's text for its error; its number only when there is no text to say it plainly.
std::string PlainReason(int fdiError) {
  // The text for -1 serves as the generic text. When fdiError maps to that same text, its number
  // is appended (for example "(error 42)"), so that different unlisted codes stay apart.
  const std::string text = cab::FdiErrorText(fdiError);
  return text == cab::FdiErrorText(-1) ? text + " (error " + std::to_string(fdiError) + ")" : text;
}

// nextOfSet: the cabinet is one the set went on in, not the one the user named.
std::string ErrorLine(const std::string& cabinet, const cab::ERF& erf, bool nextOfSet = false,
                      const std::string& where = "") {
  // When a later cabinet of the set is not found, the hint says to put it beside the first
  // cabinet; every other case uses WhatToDo.
  const std::string hint =
      nextOfSet && erf.erfOper == cab::FDIERROR_CABINET_NOT_FOUND ? MISSING_NEXT_CABINET_HINT : WhatToDo(erf.erfOper);
  // Gives, for example, "a.cab: REASON in WHERE; HINT". The "; HINT" part is left out when the
  // hint is empty.
  return cabinet + ": " + PlainReason(erf.erfOper) + where + (hint.empty() ? "" : "; " + hint);
}

uint16_t LittleEndian16(const std::vector<uint8_t>& bytes, size_t at) {
  // Reads the low byte first: bytes 0x34 then 0x12 give 0x1234. Callers check that at + 1 is
  // inside the vector before calling.
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// What the header says beyond the decoder's notifications: each folder's method, the name of the
// previous cabinet; empty when the header cannot be read (the decoder then reports why).
struct CCabinetFacts {
  // The 16-bit method word of each folder, in header order. Its size is the folder count that the
  // JSON heading prints, and it may be shorter than the header's count when the file is cut short.
  std::vector<uint16_t> methods;
  uint16_t files = 0;
  std::string previous;
  // Tells a header with no previous cabinet apart from one whose previous name is empty.
  bool hasPrevious = false;
};

// The zero-terminated text at `at`, advancing past it.
std::string ReadText(const std::vector<uint8_t>& bytes, size_t& at) {
  std::string text;
  while (at < bytes.size() && bytes[at] != 0) text += static_cast<char>(bytes[at++]);
  // Steps past the terminator. When the text runs to the end of the data, at ends one past the
  // size, and the later `at + 8 <= size` check then stops the folder loop.
  ++at;
  return text;
}

CCabinetFacts ReadCabinetFacts(const std::string& path, uint64_t offset) {
  // When the file cannot be opened, seekg and read do nothing and gcount is 0, so the facts come
  // back empty.
  std::ifstream in(hostfiles::ResolveCase(path), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  // Room for the fixed 36-byte header, the 4 bytes of reserve sizes and up to 65535 header reserve
  // bytes, with the rest for what follows them. A shorter file is read whole and the vector is cut
  // to gcount.
  std::vector<uint8_t> bytes(36 + 4 + 65535 + 4 * 256 + 65535u * 263u);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  CCabinetFacts facts;
  if (bytes.size() < 36) return facts;
  // In the fixed header, offset 26 holds the folder count, 28 the file count and 30 the flags.
  const unsigned folders = LittleEndian16(bytes, 26);
  facts.files = LittleEndian16(bytes, 28);
  const unsigned flags = LittleEndian16(bytes, 30);
  size_t at = 36;
  unsigned folderReserve = 0;
  // Flag 4 means the reserve sizes are present: 2 bytes of header reserve size at `at`, then the
  // folder reserve byte at at + 2. For example, a header reserve of 6 moves at from 36 to 46.
  if (flags & 4) {
    if (at + 4 > bytes.size()) return facts;
    folderReserve = bytes[at + 2];
    at += 4 + LittleEndian16(bytes, at);
  }
  // Flag 1 means two zero-terminated texts follow: the previous cabinet's name, kept, and a second
  // text that is skipped.
  if (flags & 1) {
    facts.hasPrevious = true;
    facts.previous = ReadText(bytes, at);
    ReadText(bytes, at);
  }
  // Flag 2 means the same two texts for the next cabinet. Both are skipped here because the
  // decoder's CABINET_INFO already gives the next name.
  if (flags & 2) {
    ReadText(bytes, at);
    ReadText(bytes, at);
  }
  // Each folder entry takes 8 bytes plus the folder reserve, and its method word sits at +6.
  for (unsigned i = 0; i < folders && at + 8 <= bytes.size(); ++i, at += 8 + folderReserve) {
    facts.methods.push_back(LittleEndian16(bytes, at + 6));
  }
  return facts;
}

std::string MethodName(uint16_t typeCompress) {
  // The low 4 bits give the method and bits 8 to 12 give the window. For example, 0x1503 gives
  // type 3 and window 0x15, so "LZX:21".
  const unsigned window = (typeCompress >> 8) & 0x1F;
  switch (typeCompress & 0x0F) {
    case 0:
      return "stored";
    case 1:
      return "MSZIP";
    case 2:
      return "Quantum:" + std::to_string(window);
    case 3:
      return "LZX:" + std::to_string(window);
    default:
      return "type " + std::to_string(typeCompress & 0x0F);
  }
}

// iFolder values marking an entry whose data crosses a cabinet boundary; any other value is a
// folder index in this cabinet.
constexpr uint16_t CONTINUED_FROM_PREVIOUS = 0xFFFD;
constexpr uint16_t CONTINUED_INTO_NEXT = 0xFFFE;
constexpr uint16_t CONTINUED_BOTH = 0xFFFF;

std::string FolderText(uint16_t iFolder) {
  switch (iFolder) {
    case CONTINUED_FROM_PREVIOUS:
      return "<p";
    case CONTINUED_INTO_NEXT:
      return "n>";
    case CONTINUED_BOTH:
      return "<b>";
    default:
      return std::to_string(iFolder);
  }
}

const char* ContinuedText(uint16_t iFolder) {
  switch (iFolder) {
    case CONTINUED_FROM_PREVIOUS:
      return "from previous";
    case CONTINUED_INTO_NEXT:
      return "into next";
    case CONTINUED_BOTH:
      return "both";
    default:
      return "no";
  }
}

std::string AttributeText(uint16_t attributes) {
  // One position per letter, with '-' where the bit is clear. For example, 0x21 (read-only and
  // archive) gives "r--a--".
  std::string text = "------";
  const char letters[] = {'r', 'h', 's', 'a', 'x', 'u'};
  const uint16_t bits[] = {0x01, 0x02, 0x04, 0x20, 0x40, storednames::NAME_IS_UTF};
  for (size_t i = 0; i < sizeof bits / sizeof bits[0]; ++i) {
    if (attributes & bits[i]) text[i] = letters[i];
  }
  return text;
}

// --json and --names-only both set the same field, so only one style is ever in force.
enum class ListStyle { Table, NamesOnly, Json };

// Passed to ListEntry as FDICopy's pv. RunList gives each embedded cabinet a fresh copy, so that
// the heading flag and the counters start over for each one.
struct CListing {
  CCabinetFacts facts;
  std::string cabinet;
  ListStyle style = ListStyle::Table;
  bool quiet = false;
  bool scan = false;
  hostfiles::CEmbeddedCabinet embedded;  // with scan, the cabinet inside the file
  // Set on the first CABINET_INFO, so that the heading is printed once per cabinet.
  bool opened = false;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t namesReplaced = 0;
};

void PrintListedEntry(const CListing& listing, const cab::FDINOTIFICATION& record, const std::string& method,
                      size_t folder) {
  const storednames::CDecodedName name = storednames::Decode(record.psz1, record.attribs);
  if (listing.style == ListStyle::NamesOnly) {
    std::printf("%s\n", storednames::Escape(name.utf8).c_str());
    return;
  }
  char date[16];
  char time[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1980u + (record.date >> 9), (record.date >> 5) & 0x0Fu,
                record.date & 0x1Fu);
  // The date packs years since 1980 in bits 9 and up, the month in bits 5 to 8 and the day in bits
  // 0 to 4. The time packs hours, minutes and seconds halved, so 0x0843 gives "01:02:06" and only
  // even seconds appear.
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", record.time >> 11, (record.time >> 5) & 0x3Fu,
                (record.time & 0x1Fu) * 2);
  if (listing.style == ListStyle::Json) {
    // The name goes through storednames::Json and the method through JsonText. cb is cast to
    // uint32_t to match %u.
    std::printf(
        "{\"record\":\"file\",\"name\":%s,\"size\":%u,\"folder\":%zu,\"continued\":\"%s\",\"method\":%s,"
        "\"date\":\"%s\",\"time\":\"%s\",\"attributes\":\"%s\",\"utf8\":%s,\"nameReplaced\":%s}\n",
        storednames::Json(name.utf8).c_str(), static_cast<uint32_t>(record.cb), folder, ContinuedText(record.iFolder),
        JsonText(method).c_str(), date, time, AttributeText(record.attribs).c_str(),
        (record.attribs & storednames::NAME_IS_UTF) != 0 ? "true" : "false", name.replaced ? "true" : "false");
    return;
  }
  // The column widths match the heading that PrintListHeading prints for the table.
  std::printf("%s %s %s %12u %-5s %-10s %s\n", date, time, AttributeText(record.attribs).c_str(),
              static_cast<uint32_t>(record.cb), FolderText(record.iFolder).c_str(), method.c_str(),
              storednames::Escape(name.utf8).c_str());
}

// The heading waits for the cabinet to open, so that a failure prints nothing but its error line.
void PrintListHeading(const CListing& listing, const cab::FDINOTIFICATION& record) {
  // Quiet output and the names-only style print no heading at all.
  if (listing.quiet || listing.style == ListStyle::NamesOnly) return;
  if (listing.style == ListStyle::Table) {
    std::printf("%-19s %-6s %12s %-5s %-10s %s\n", "Date", "Attr", "Size", "Fold", "Method", "Name");
    return;
  }
  // The next name comes from the notification; the previous name comes from the header facts,
  // because the notification does not carry it. An empty next name prints as null.
  const std::string next = record.psz1 != nullptr && *record.psz1 != '\0' ? JsonText(record.psz1) : "null";
  const std::string previous = listing.facts.hasPrevious ? JsonText(listing.facts.previous) : "null";
  // The offset member appears only with --scan, so that output without it keeps its usual shape.
  const std::string offset = listing.scan ? ",\"offset\":" + std::to_string(listing.embedded.offset) : "";
  std::printf(
      "{\"record\":\"cabinet\",\"path\":%s%s,\"setId\":%u,\"index\":%u,\"folders\":%zu,\"files\":%u,"
      "\"previous\":%s,\"next\":%s}\n",
      JsonText(listing.cabinet).c_str(), offset.c_str(), static_cast<unsigned>(record.setID),
      static_cast<unsigned>(record.iCabinet), listing.facts.methods.size(), static_cast<unsigned>(listing.facts.files),
      previous.c_str(), next.c_str());
}

// Answers every notification with 0. For COPY_FILE, unlike TestNotify's sink handle, this leaves
// the file undecoded, so list reads only the entries.
cab::FdiHandle ListEntry(cab::FDINOTIFICATIONTYPE type, cab::FDINOTIFICATION* record) {
  CListing& listing = *static_cast<CListing*>(record->pv);
  if (type == cab::fdintCABINET_INFO && !listing.opened) {
    listing.opened = true;
    PrintListHeading(listing, *record);
  }
  // Entries continued from the previous cabinet come as PARTIAL_FILE and are listed and counted
  // like the others.
  if (type != cab::fdintCOPY_FILE && type != cab::fdintPARTIAL_FILE) return 0;
  const uint16_t iFolder = record->iFolder;
  const std::vector<uint16_t>& methods = listing.facts.methods;
  // An entry continued from the previous cabinet belongs to the first folder, and one continued
  // into the next belongs to the last. With 3 folders, 0xFFFE gives folder 2.
  const size_t folder =
      iFolder == CONTINUED_FROM_PREVIOUS ? 0 : (iFolder >= CONTINUED_INTO_NEXT ? methods.size() - 1 : iFolder);
  // A folder outside the header's list shows its method as "?".
  const std::string method = folder < methods.size() ? MethodName(methods[folder]) : "?";
  ++listing.files;
  listing.bytes += static_cast<uint32_t>(record->cb);
  // The name is decoded again here, so that replacements are counted even when quiet suppresses
  // the line.
  if (storednames::Decode(record->psz1, record->attribs).replaced) ++listing.namesReplaced;
  if (!listing.quiet) PrintListedEntry(listing, *record, method, folder);
  return 0;
}

void PrintListTotals(const CListing& listing) {
  if (listing.quiet) return;
  const auto files = static_cast<unsigned long long>(listing.files);
  const auto bytes = static_cast<unsigned long long>(listing.bytes);
  if (listing.style == ListStyle::Json) {
    std::printf("{\"record\":\"summary\",\"files\":%llu,\"bytes\":%llu,\"namesReplaced\":%llu}\n", files, bytes,
                static_cast<unsigned long long>(listing.namesReplaced));
    return;
  }
  // The names-only style prints no totals line, yet the warning about replaced names still goes to
  // standard error.
  if (listing.style == ListStyle::Table) std::printf("%llu files, %llu bytes\n", files, bytes);
  if (listing.namesReplaced != 0) {
    std::fprintf(stderr, "cahost list: %llu name(s) hold bytes that are not valid UTF-8, shown as U+FFFD\n",
                 static_cast<unsigned long long>(listing.namesReplaced));
  }
}

int ListCabinet(CListing& listing) {
  const std::string& cabinet = listing.cabinet;
  std::string folder, name;
  SplitCabinetPath(cabinet, folder, name);
  // The header is read first because the decoder's notifications carry neither the folder methods
  // nor the previous name.
  listing.facts = ReadCabinetFacts(cabinet, listing.embedded.offset);
  // With --scan the decoder must read from the cabinet's offset inside the file; RunList clears
  // this view once every cabinet is done.
  if (listing.scan) hostfiles::SetEmbeddedView(cabinet, listing.embedded.offset);
  cab::ERF erf;
  cab::HFDI decoder = hostfiles::CreateDecoder(&erf);
  if (decoder == nullptr) {
    std::fprintf(stderr, "cahost list: %s\n", storednames::Escape(ErrorLine(cabinet, erf)).c_str());
    return 1;
  }
  // &listing reaches ListEntry as pv. FDICopy takes the name and the folder separately, in the
  // form SplitCabinetPath gives them.
  const bool listed = cab::FDICopy(decoder, name.data(), folder.data(), 0, ListEntry, nullptr, &listing) != 0;
  // The decoder is destroyed before the error is reported; erf still holds the error code the
  // decoder set.
  cab::FDIDestroy(decoder);
  if (!listed) {
    std::fprintf(stderr, "cahost list: %s\n", storednames::Escape(ErrorLine(cabinet, erf)).c_str());
    return 1;
  }
  PrintListTotals(listing);
  return 0;
}

// Takes the one CABINET operand into `cabinet`.
COptionTable::OperandAction TheCabinet(std::string& cabinet) {
  return [&cabinet](const std::string& operand) {
    // A second operand, or an empty one, is refused, since an empty cabinet would be taken as no
    // operand at all.
    if (!cabinet.empty() || operand.empty()) return std::string("needs exactly one CABINET");
    cabinet = operand;
    return std::string();
  };
}

// Empty when the arguments are good, else what is wrong with them.
std::string ParseListOptions(const Arguments& arguments, CListing& listing) {
  COptionTable options;
  options.AddFlag({"--json"}, [&listing] { listing.style = ListStyle::Json; });
  options.AddFlag({"--names-only"}, [&listing] { listing.style = ListStyle::NamesOnly; });
  options.AddFlag({"--scan"}, listing.scan);
  options.AddFlag({"--quiet", "-q"}, listing.quiet);
  const std::string problem = options.Read(arguments, TheCabinet(listing.cabinet));
  if (!problem.empty()) return problem;
  // Catches the case where no operand was given at all.
  return listing.cabinet.empty() ? "needs a CABINET" : "";
}

int RunList(const Arguments& arguments) {
  CListing listing;
  const auto stop =
      StatusBeforeStart("list", LIST_USAGE, arguments, [&] { return ParseListOptions(arguments, listing); });
  if (stop) return *stop;
  // A package is handled stream by stream before --scan is looked at.
  if (IsCompoundFile(listing.cabinet)) return RunOnEachStream("list", listing, ListCabinet);
  if (!listing.scan) return ListCabinet(listing);
  const std::vector<hostfiles::CEmbeddedCabinet> found = hostfiles::FindEmbeddedCabinets(listing.cabinet);
  if (found.empty()) return NoEmbeddedCabinet("list", listing.cabinet);
  int status = 0;
  for (const hostfiles::CEmbeddedCabinet& embedded : found) {
    // Each embedded cabinet gets its own listing with fresh counters. The overall status is the
    // worst of them, 1 if any cabinet failed.
    CListing one = listing;
    one.embedded = embedded;
    if (!listing.quiet) SayEmbeddedCabinet("list", listing.cabinet, embedded);
    status = std::max(status, ListCabinet(one));
  }
  // Clears the view so that later opens read files from their start.
  hostfiles::SetEmbeddedView("", 0);
  return status;
}

struct CTestOptions {
  bool sha256 = false;
  bool scan = false;
  bool json = false;
  bool quiet = false;
  std::string cabinet;
};

// Shared through pv by every FDICopy call for one set. TestCabinet resets the per-cabinet fields
// before each call, while the counters run across the whole set.
struct CTestRun {
  const CTestOptions* options = nullptr;
  std::string cabinetName;
  std::string nextCabinet;  // named by the cabinet this copy started with
  bool sawCabinetInfo = false;
  // Only the first cabinet's PARTIAL_FILE entries count as files begun elsewhere. Later cabinets'
  // entries of that kind were already decoded by spanning from the cabinet before.
  bool firstOfRun = true;  // later cabinets' continued entries were decoded by spanning into them
  std::string failure;     // the first reason to fail beyond the decoder's own error
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t partial = 0;
  uint64_t namesReplaced = 0;
  std::string firstPartial;  // "NAME continues from CABINET", for the failure line
};

void PrintTestedFile(const CTestRun& run, const storednames::CDecodedName& name, uint64_t size,
                     const std::string& digest) {
  const CTestOptions& options = *run.options;
  if (options.quiet) return;
  const std::string shown = storednames::Escape(name.utf8);
  if (options.json) {
    std::printf("{\"cabinet\":%s,\"name\":%s,\"size\":%llu%s%s}\n", JsonText(run.cabinetName).c_str(),
                storednames::Json(name.utf8).c_str(), static_cast<unsigned long long>(size),
                options.sha256 ? (",\"sha256\":\"" + digest + "\"").c_str() : "",
                name.replaced ? ",\"nameReplaced\":true" : "");
  } else if (options.sha256) {
    std::printf("%s %12llu %s\n", digest.c_str(), static_cast<unsigned long long>(size), shown.c_str());
  } else {
    std::printf("%12llu %s\n", static_cast<unsigned long long>(size), shown.c_str());
  }
}

cab::FdiHandle TestNotify(cab::FDINOTIFICATIONTYPE type, cab::FDINOTIFICATION* record) {
  CTestRun& run = *static_cast<CTestRun*>(record->pv);
  switch (type) {
    case cab::fdintCABINET_INFO:
      // Only the first CABINET_INFO of a copy sets the next name, so that the loop continues after
      // the cabinet this copy started with.
      if (!run.sawCabinetInfo) run.nextCabinet = record->psz1;
      run.sawCabinetInfo = true;
      return 0;
    case cab::fdintPARTIAL_FILE:
      if (!run.firstOfRun) return 0;
      // The first such file is recorded for the failure line, for example "x.dll continues from
      // a.cab"; the rest are only counted.
      if (run.partial++ == 0) {
        run.firstPartial = storednames::Escape(storednames::Decode(record->psz1, record->attribs).utf8) +
                           " continues from " + storednames::Escape(record->psz2);
      }
      return 0;
    case cab::fdintCOPY_FILE: {
      // The one shared sink is reset for each file, so that its byte count and hash cover only
      // this file. Returning SINK_HANDLE makes the decoder write into it.
      hostfiles::CSink& sink = hostfiles::Sink();
      sink = hostfiles::CSink();
      sink.hash = run.options->sha256;
      return hostfiles::SINK_HANDLE;
    }
    case cab::fdintCLOSE_FILE_INFO: {
      hostfiles::CSink& sink = hostfiles::Sink();
      ++run.files;
      run.bytes += sink.bytes;
      const storednames::CDecodedName name = storednames::Decode(record->psz1, record->attribs);
      if (name.replaced) ++run.namesReplaced;
      PrintTestedFile(run, name, sink.bytes, sink.hash ? sink.sha.FinishHex() : std::string());
      // Returning 1 reports the close as a success, letting the decoder go on to the next file.
      return 1;
    }
    case cab::fdintNEXT_CABINET:
      // When the decoder cannot move to the next cabinet, the reason is stored and -1 stops
      // FDICopy. TestCabinet then prints run.failure instead of the decoder's error.
      if (record->fdie != 0) {
        run.failure =
            std::string(record->psz1) + ": " + cab::FdiErrorText(record->fdie) + "; " +
            (record->fdie == cab::FDIERROR_CABINET_NOT_FOUND ? MISSING_NEXT_CABINET_HINT : WhatToDo(record->fdie));
        return -1;
      }
      return 0;
    case cab::fdintENUMERATE:
      return 0;
  }
  return 0;
}

// Empty when the arguments are good, else what is wrong with them.
std::string ParseTestOptions(const Arguments& arguments, CTestOptions& options) {
  COptionTable table;
  table.AddFlag({"--scan"}, options.scan);
  table.AddFlag({"--sha256"}, options.sha256);
  table.AddFlag({"--json"}, options.json);
  table.AddFlag({"--quiet", "-q"}, options.quiet);
  const std::string problem = table.Read(arguments, TheCabinet(options.cabinet));
  if (!problem.empty()) return problem;
  return options.cabinet.empty() ? "needs a CABINET" : "";
}

// Declared ahead because RunTest passes it to RunOnEachStream before its body appears.
int TestCabinet(const CTestOptions& options);

int RunTest(const Arguments& arguments) {
  CTestOptions options;
  const auto stop =
      StatusBeforeStart("test", TEST_USAGE, arguments, [&] { return ParseTestOptions(arguments, options); });
  if (stop) return *stop;
  if (IsCompoundFile(options.cabinet)) return RunOnEachStream("test", options, TestCabinet);
  if (!options.scan) return TestCabinet(options);
  const std::vector<hostfiles::CEmbeddedCabinet> found = hostfiles::FindEmbeddedCabinets(options.cabinet);
  if (found.empty()) return NoEmbeddedCabinet("test", options.cabinet);
  int status = 0;
  for (const hostfiles::CEmbeddedCabinet& embedded : found) {
    if (!options.quiet) SayEmbeddedCabinet("test", options.cabinet, embedded);
    // All embedded cabinets share the same options, so only the view changes from one to the next.
    hostfiles::SetEmbeddedView(options.cabinet, embedded.offset);
    status = std::max(status, TestCabinet(options));
  }
  hostfiles::SetEmbeddedView("", 0);
  return status;
}

int TestCabinet(const CTestOptions& options) {
  std::string folder, name;
  SplitCabinetPath(options.cabinet, folder, name);
  cab::ERF erf;
  cab::HFDI decoder = hostfiles::CreateDecoder(&erf);
  if (decoder == nullptr) {
    std::fprintf(stderr, "cahost test: %s\n", storednames::Escape(ErrorLine(options.cabinet, erf)).c_str());
    return 1;
  }
  CTestRun run;
  run.options = &options;
  std::set<std::string> visited;
  int status = 0;
  // Each FDICopy leaves the next cabinet's name in run; an empty name ends the set.
  while (!name.empty()) {
    // Names are compared in lower case, so that a set whose names lead back to an earlier cabinet
    // stops. For example, "A.CAB" after "a.cab" counts as the same cabinet.
    if (!visited.insert(InLowerCase(name)).second) {
      std::fprintf(stderr, "cahost test: %s%s: the set names this cabinet twice\n", folder.c_str(), name.c_str());
      status = 1;
      break;
    }
    run.cabinetName = name;
    run.sawCabinetInfo = false;
    run.nextCabinet.clear();
    // One decoder is reused for every cabinet of the set and destroyed once after the loop.
    if (!cab::FDICopy(decoder, name.data(), folder.data(), 0, TestNotify, nullptr, &run)) {
      const std::string reason =
          run.failure.empty() ? ErrorLine(folder + name, erf, !run.firstOfRun, DecodeFailureOf(decoder)) : run.failure;
      std::fprintf(stderr, "cahost test: %s\n", storednames::Escape(reason).c_str());
      status = 1;
      break;
    }
    name = run.nextCabinet;
    run.firstOfRun = false;
  }
  cab::FDIDestroy(decoder);
  // Files that began in an earlier, untested cabinet fail the test only when everything else
  // decoded, and they fail it with a hint to start from the first cabinet.
  if (status == 0 && run.partial != 0) {
    std::fprintf(stderr,
                 "cahost test: %llu file(s) begin in an earlier cabinet (%s); test the set from its first cabinet\n",
                 static_cast<unsigned long long>(run.partial), run.firstPartial.c_str());
    status = 1;
  }
  if (run.namesReplaced != 0 && !options.quiet) {
    std::fprintf(stderr, "cahost test: %llu name(s) hold bytes that are not valid UTF-8, shown as U+FFFD\n",
                 static_cast<unsigned long long>(run.namesReplaced));
  }
  // The "all decoded" line is left out for JSON and for quiet output.
  if (status == 0 && !options.quiet && !options.json) {
    std::fprintf(stderr, "cahost test: %llu files, %llu bytes, all decoded\n",
                 static_cast<unsigned long long>(run.files), static_cast<unsigned long long>(run.bytes));
  }
  return status;
}

}  // namespace

// Entry points that let code outside this file reach list and test.
int RunListCommand(const Arguments& arguments) { return RunList(arguments); }
int RunTestCommand(const Arguments& arguments) { return RunTest(arguments); }
