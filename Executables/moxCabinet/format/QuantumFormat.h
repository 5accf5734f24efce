// The Quantum method's symbol sets and the base values and extra bits behind its length and position
// symbols: one copy, read by the decoder and by the writer's encoder alike, so the two cannot drift.
#pragma once

#include <cstdint>

namespace cab {

constexpr unsigned QUANTUM_MIN_WINDOW_EXPONENT = 10;
constexpr unsigned QUANTUM_MAX_WINDOW_EXPONENT = 21;
constexpr unsigned QUANTUM_LITERAL_MODELS = 4;
constexpr unsigned QUANTUM_POSITION_MODELS = 3;  // for matches of 3 bytes, 4 bytes, longer
constexpr unsigned QUANTUM_SELECTOR_SYMBOLS = 7;
constexpr unsigned QUANTUM_LITERAL_SYMBOLS = 64;  // per literal model, four models for the 256 bytes
constexpr unsigned QUANTUM_LENGTH_SYMBOLS = 27;
constexpr unsigned QUANTUM_MAX_POSITION_SLOTS = 42;
constexpr unsigned QUANTUM_SHORT_POSITION_SLOTS = 24;   // base offsets below 4096
constexpr unsigned QUANTUM_MEDIUM_POSITION_SLOTS = 36;  // base offsets below 0x40000
constexpr unsigned QUANTUM_FIRST_MATCH_SELECTOR = 4;    // 4: three bytes, 5: four bytes, 6: coded length
constexpr uint32_t QUANTUM_SHORTEST_CODED_LENGTH = 5;

constexpr uint32_t QUANTUM_POSITION_BASE[QUANTUM_MAX_POSITION_SLOTS] = {
    0,     1,     2,     3,     4,     6,     8,      12,     16,     24,     32,     48,     64,      96,
    128,   192,   256,   384,   512,   768,   1024,   1536,   2048,   3072,   4096,   6144,   8192,    12288,
    16384, 24576, 32768, 49152, 65536, 98304, 131072, 196608, 262144, 393216, 524288, 786432, 1048576, 1572864};
constexpr uint8_t QUANTUM_POSITION_EXTRA_BITS[QUANTUM_MAX_POSITION_SLOTS] = {
    0, 0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,
    9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19};
constexpr uint8_t QUANTUM_LENGTH_BASE[QUANTUM_LENGTH_SYMBOLS] = {
    0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 18, 22, 26, 30, 38, 46, 54, 62, 78, 94, 110, 126, 158, 190, 222, 254};
constexpr uint8_t QUANTUM_LENGTH_EXTRA_BITS[QUANTUM_LENGTH_SYMBOLS] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                                       3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

}  // namespace cab
