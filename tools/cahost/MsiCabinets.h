// The cabinet streams of a Windows Installer package, for list, test and extract: each is read as a
// cabinet named PACKAGE:STREAM, so that every line says which stream it comes from.
#pragma once

#include <functional>
#include <string>

// Whether the file begins as a compound file does, the container of .msi, .msm and .msp packages.
bool IsCompoundFile(const std::string& path);

// Runs `run` on each cabinet stream of the package, in disk order, with the name PACKAGE:STREAM that the
// decoder opens it by; `say` (unless empty) is told which stream comes next. Errors are printed as
// "cahost COMMAND: ...". Returns the highest status `run` gave, or 1 when the package holds no cabinet
// stream or cannot be read.
int ForEachMsiCabinet(const char* command, const std::string& package,
                      const std::function<void(const std::string&)>& say,
                      const std::function<int(const std::string& cabinet)>& run);
