// What the pool of threads.h takes from the system it runs on: sleeping on a word of memory
// until another thread wakes it, and its threads' names. Linux's futex natively
// (thread_platform.cpp), emscripten's in the browser's threaded build (lib/web/).
#pragma once

#include <cstdint>
#include <thread>

// Sleeps while the 32-bit word at `word` holds `expected`, until wake_all_on_word(word); may
// return early, so the caller looks again.
void wait_on_word(void* word, std::uint32_t expected) noexcept;
// Wakes every thread asleep on the 32-bit word at `word`.
void wake_all_on_word(void* word) noexcept;
// Names `thread` where the system shows names (top, debuggers).
void name_thread(std::thread& thread, const char* name) noexcept;
