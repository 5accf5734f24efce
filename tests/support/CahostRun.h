// Runs the built cahost as a person would and keeps what it printed.
#pragma once

#include <cstddef>
#include <string>

struct CCahostResult {
  int status = -1;
  std::string out;
  std::string err;

  // Both streams, standard output first, as a shell shows them when nothing is interleaved.
  std::string Output() const { return out + err; }
};

// arguments are passed to the shell as written; stdin is empty and is no terminal. shellPrefix runs
// before cahost in the same shell (limits, a folder to work in), or stands before it in a pipeline.
CCahostResult RunCahost(const std::string& arguments, const std::string& shellPrefix = "");

// Poorly compressible bytes, so that a small cabinet size splits them over several cabinets.
std::string NoiseBytes(size_t count);
