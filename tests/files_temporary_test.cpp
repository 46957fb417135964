// The temporary files of saves in progress and their clean-up on a signal: many at once, the
// races of a second signal and of a file made while the clean-up runs, a failed open, the
// descriptors of abandoned saves, and memory that cannot be had for a note. The clean-up ends a
// process's saves for good, so each test that runs it runs in a child process of its own.
#include "atomic_file.h"
#include "folder.h"
#include "sanitized.h"
#include "temporary_files.h"

#include "gas-solver/error.h"
#include "gas-solver/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

// While set, the random bytes of a temporary name are all `fixed_random_byte`, one more on each
// call; while `no_memory` is set, the allocations that may fail (new (std::nothrow), as the list
// of notes grows) fail. attention: the sanitizers' runtimes define the allocation functions
// themselves (ThreadSanitizer's statically): those builds keep theirs.
std::atomic<bool> fixed_random{false};
std::atomic<int> fixed_random_byte{0};
std::atomic<bool> no_memory{false};

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (!fixed_random.load()) return syscall(SYS_getrandom, buffer, length, flags);
    std::memset(buffer, fixed_random_byte.fetch_add(1), length);
    return ssize_t(length);
}

#ifndef GAS_TEST_SANITIZED
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (no_memory.load()) return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
#endif

namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process and returns what it found wrong ("" for nothing), or how the
// child ended when it did not return.
template <typename Body> std::string in_child(Body body) {
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const std::string wrong = body();
        [[maybe_unused]] const ssize_t written = write(report[1], wrong.data(), wrong.size());
        _exit(0);
    }
    close(report[1]);
    std::string wrong;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) wrong.append(buffer, std::size_t(got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        wrong += " (child ended with status " + std::to_string(status) + ")";
    return wrong;
}

// The number of descriptors the process has open.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// 40 saves at once, three blocks of notes: the clean-up removes the temporary file of each one
// under way and leaves those put in place (every third), whatever block their notes were in.
TEST(TemporaryFiles, ManySavesAtOnceAreAllCleanedUpAndOnlyThose) {
    Folder folder;
    EXPECT_EQ(in_child([&] {
                  std::vector<std::unique_ptr<AtomicFile>> files;
                  std::vector<std::string> kept;
                  for (int k = 0; k < 40; ++k) {
                      files.push_back(std::make_unique<AtomicFile>());
                      const std::string name = "file" + std::to_string(100 + k);
                      if (!atomic_begin(*files.back(), (folder / name).c_str()))
                          return std::string("not begun: ") + files.back()->error;
                      if (k % 3 == 1) kept.push_back(name);
                  }
                  for (int k = 1; k < 40; k += 3)
                      if (!atomic_commit(*files[std::size_t(k)])) return std::string("not put in place");
                  gas::remove_temporary_files();
                  return folder.names() == kept ? std::string() : "other files left";
              }),
              "");
}

// A file being made when the clean-up begins on another thread: the clean-up waits for it, then
// removes it. Once it has begun, no save may make another file.
TEST(TemporaryFiles, TheCleanUpWaitsForAFileBeingMadeAndRefusesLaterOnes) {
    Folder folder;
    EXPECT_EQ(in_child([&] {
                  std::atomic<bool> cleaned{false};
                  std::thread clean_up;
                  {
                      const Making making;
                      clean_up = std::thread([&] {
                          gas::remove_temporary_files();
                          cleaned = true;
                      });
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                      if (cleaned) return std::string("the clean-up did not wait");
                      const std::string path = folder / ".made";
                      note_temporary_file(path.c_str());
                      close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                  }
                  clean_up.join();
                  if (!folder.names().empty()) return std::string("the file made meanwhile is left");
                  AtomicFile late;
                  if (atomic_begin(late, (folder / "late").c_str()) || !folder.names().empty())
                      return std::string("a save began after the clean-up");
                  return std::string();
              }),
              "");
}

// Two signals, each on a thread of its own, the second once the first's clean-up has begun: the
// second waits until the first has removed every file, and only then ends the process. 4000
// notes make the clean-up take a while.
TEST(TemporaryFiles, ASecondSignalWaitsForTheFirstsCleanUp) {
    constexpr std::size_t FILES = 4000;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Folder folder;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGTERM, SIG_DFL);
            gas::end_cleanly_on({SIGTERM});
            for (std::size_t k = 0; k < FILES; ++k) {
                const std::string path = folder / ("." + std::to_string(k));
                note_temporary_file(path.c_str());
                close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            }
            std::thread([] {
                for (;;) pause();
            }).detach();
            [[maybe_unused]] const ssize_t written = write(ready[1], "r", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char byte;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        kill(child, SIGTERM);
        // attention: a second SIGTERM sent before the first is taken would merge with it
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (folder.names().size() == FILES && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(folder.names().size(), 0u) << "files left";
    }
}

// A temporary name that another process's file already has: the open fails, the save takes
// another name, and the first one is no longer noted, so a signal later leaves that file alone.
TEST(TemporaryFiles, ANameTakenByAnotherFileIsNotRemovedByTheCleanUp) {
    Folder folder;
    EXPECT_EQ(in_child([&] {
                  // the name that all-zero random bytes give
                  const std::string others = folder / ".kept.AAAAAA";
                  close(open(others.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                  fixed_random = true;
                  AtomicFile file;
                  fixed_random_byte = 0;
                  const bool begun = atomic_begin(file, (folder / "kept").c_str());
                  fixed_random = false;
                  if (!begun) return std::string("not begun: ") + file.error;
                  if (file.temp_path == others) return std::string("the other file was taken");
                  gas::remove_temporary_files();
                  return folder.names() == std::vector<std::string>{".kept.AAAAAA"}
                             ? std::string()
                             : std::string("the other process's file is gone, or ours left");
              }),
              "");
}

// Saves given up on at each step, many times over, leave no descriptor open: not the temporary
// file's, not its folder's.
TEST(TemporaryFiles, AbandonedSavesLeaveNoDescriptorOpen) {
    Folder folder;
    const int before = open_descriptors();
    for (int k = 0; k < 200; ++k) {
        AtomicFile begun;
        ASSERT_TRUE(atomic_begin(begun, (folder / "begun").c_str())) << begun.error;
        atomic_abandon(begun);
        // the destination turned into a folder while the file was written: the commit fails
        AtomicFile refused;
        ASSERT_TRUE(atomic_begin(refused, (folder / "refused").c_str())) << refused.error;
        fs::create_directory(folder / "refused");
        EXPECT_FALSE(atomic_commit(refused));
        atomic_abandon(refused);
        fs::remove(folder / "refused");
        AtomicFile missing;
        EXPECT_FALSE(atomic_save(missing, (folder / "no/such/folder").c_str(), "x", 1));
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

// No memory to note a temporary file (the first block full, another not to be had): the save
// fails before it creates anything, as a file error whose number and words say memory, whatever
// errno held before.
TEST(TemporaryFiles, NoMemoryForANoteIsAFileErrorOfMemory) {
#ifdef GAS_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator stays in place";
#endif
    Folder folder;
    EXPECT_EQ(in_child([&] {
                  std::vector<std::unique_ptr<AtomicFile>> held;
                  for (int k = 0; k < 16; ++k) {
                      held.push_back(std::make_unique<AtomicFile>());
                      if (!atomic_begin(*held.back(), (folder / ("held" + std::to_string(k))).c_str()))
                          return std::string("not begun");
                  }
                  const std::vector<std::string> before = folder.names();
                  gas::Session session(16, 1);
                  no_memory = true;
                  errno = EEXIST;
                  std::string wrong;
                  try {
                      gas::save_checkpoint(session, (folder / "saved").c_str());
                      wrong = "saved";
                  } catch (const gas::Error& e) {
                      const std::string message = e.what();
                      if (e.kind() != gas::Error::Kind::file) wrong += "not a file error; ";
                      if (e.error_number() != ENOMEM) wrong += "errno " + std::to_string(e.error_number()) + "; ";
                      if (message.find(std::strerror(ENOMEM)) == std::string::npos)
                          wrong += "message: " + message;
                  }
                  no_memory = false;
                  if (folder.names() != before) wrong += "; a file was made";
                  return wrong;
              }),
              "");
}

} // namespace
