/*
 * Builds the solver's exceptions, which carry a kind, an error number and a path beside the
 * message, and escapes text into printable ASCII.
 */
#include "gas-solver/error.h"
#include "memory_error.h"

#include <cstdio>

namespace gas {

Error::Error(Kind kind, const std::string& message, int error_number, std::string path)
    : std::runtime_error(message), kind_(kind), error_number_(error_number),
      path_(std::move(path)) {}

Error::~Error() = default;

std::string shown(const char* text) {
    std::string shown;
    // Read as unsigned, so bytes from 0x80 up are not negative and print as two hex digits.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        // The backslash is escaped too, so an escape cannot be confused with literal text; a
        // newline becomes \x0a.
        if (*c >= 0x20 && *c < 0x7f && *c != '\\') {
            shown += char(*c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(*c));
            shown += hex;
        }
    }
    return shown;
}

} // namespace gas

void throw_memory_error(const char* what, std::uint64_t bytes) {
    char message[256];
    std::snprintf(message, sizeof message, "%s needs %.1f MiB of memory, which cannot be allocated",
                  what, double(bytes) / double(1u << 20));
    throw gas::Error(gas::Error::Kind::memory, message);
}
