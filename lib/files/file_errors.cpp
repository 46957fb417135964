/*
 * Formats a failure's reason into the caller's buffer, or throws one with its path.
 */
#include "file_errors.h"

#include "gas-solver/error.h"

#include <cstdarg>
#include <cstdio>

bool refuse(FileError& error, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // A reason longer than the buffer is cut short, still null-terminated.
    std::vsnprintf(error, sizeof error, format, arguments);
    va_end(arguments);
    return false;
}

void throw_file_error(const char* path, const char* problem, int error_number) {
    throw gas::Error(gas::Error::Kind::file, gas::shown(path) + ": " + problem, error_number, path);
}
