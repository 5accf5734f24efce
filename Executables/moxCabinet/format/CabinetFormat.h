// The container of the Microsoft Cabinet format, version 1.3: structure sizes, flags, the special
// folder indices of files that span cabinets, and the limits every reader and writer keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cab {

constexpr uint32_t CABINET_SIGNATURE = 0x4643534D;  // "MSCF"
constexpr uint16_t CABINET_VERSION = 0x0103;

constexpr uint32_t CFHEADER_SIZE = 36;
constexpr uint32_t CFHEADER_RESERVE_FIELDS_SIZE = 4;  // cbCFHeader, cbCFFolder, cbCFData
constexpr uint32_t CFFOLDER_SIZE = 8;
constexpr uint32_t CFDATA_SIZE = 8;
constexpr uint32_t CFFILE_SIZE = 16;

constexpr uint16_t CAB_FLAG_HASPREV = 0x0001;
constexpr uint16_t CAB_FLAG_HASNEXT = 0x0002;
constexpr uint16_t CAB_FLAG_RESERVE = 0x0004;

constexpr uint16_t IFOLD_CONTINUED_FROM_PREV = 0xFFFD;
constexpr uint16_t IFOLD_CONTINUED_TO_NEXT = 0xFFFE;
constexpr uint16_t IFOLD_CONTINUED_PREV_AND_NEXT = 0xFFFF;

constexpr uint16_t ATTRIBUTE_RUN_AFTER_EXTRACT = 0x0040;
constexpr uint16_t ATTRIBUTE_NAME_IS_UTF = 0x0080;

constexpr size_t NAME_CAPACITY = 256;         // 255 characters and the terminating zero
constexpr uint32_t MAX_BLOCK_OUTPUT = 32768;  // a data block's uncompressed bytes at most

// typeCompress: the method in bits 0-3, the window exponent of Quantum and LZX in bits 8-12.
enum : unsigned {
  METHOD_STORED = 0,
  METHOD_MSZIP = 1,
  METHOD_QUANTUM = 2,
  METHOD_LZX = 3,
  METHOD_NONE = 15,  // no method chosen
};

inline unsigned MethodOf(uint16_t typeCompress) { return typeCompress & 0x0Fu; }
inline unsigned WindowExponentOf(uint16_t typeCompress) { return (typeCompress >> 8) & 0x1Fu; }
inline uint16_t MakeTypeCompress(unsigned method, unsigned windowExponent) {
  return static_cast<uint16_t>(method | (windowExponent << 8));
}

}  // namespace cab
