// The decoders' unchecked decode loops are built in two forms: for the baseline processor, and for
// one with BMI2, whose shifts by a count held in any register (shrx, shlx) take one step, need no
// count register and leave the flags alone. Such loops are chains of shifts from one table look-up
// to the next. Only this header knows the processor targets; the processor is asked once per decoder.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#define DECODER_BMI2_FORM __attribute__((target("bmi2")))
namespace cab {
inline bool ProcessorHasBmi2() { return __builtin_cpu_supports("bmi2"); }
}  // namespace cab

#else

#define DECODER_BMI2_FORM
namespace cab {
inline bool ProcessorHasBmi2() { return false; }
}  // namespace cab

#endif

// The body shared by both forms, compiled into each of them.
#if defined(__GNUC__)
#define DECODER_IN_EACH_FORM inline __attribute__((always_inline))
#else
#define DECODER_IN_EACH_FORM inline
#endif
