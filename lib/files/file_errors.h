// How the file code reports: a reason in words in a FileError, then, at the library's edge, a
// gas::Error of kind file that names the file.
#pragma once

#include "atomic_file.h"

// Writes the reason into `error`; false, for `return refuse(...)`.
bool refuse(FileError& error, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Throws gas::Error(file) with "PATH: PROBLEM", PATH shown escaped, and the system's error number
// behind it (0 when the file itself is at fault).
[[noreturn]] void throw_file_error(const char* path, const char* problem, int error_number);
