// Allocations that fail, as the library's one error: gas::Error of kind memory.
#pragma once

#include <cstdint>

// Throws gas::Error(memory): "WHAT needs N MiB of memory, which cannot be allocated".
[[noreturn]] void throw_memory_error(const char* what, std::uint64_t bytes);
