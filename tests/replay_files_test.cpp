// gas-replay's files: checkpoints that continue a run exactly, files that are refused, saves that
// fail without harm, and .npy fields read back by numpy.
#include "program_run.h"
#include "replay_grid.h"
#include "sanitized.h"
#include "text_lines.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The layout documented in docs/file-formats.md: a 32-byte header, the settings (two doubles, eight
// int32 and, from version 2 on, the brush), then six grid fields and two spectral fields of floats.
constexpr std::size_t HEADER_SIZE = 32;
constexpr std::size_t checkpoint_bytes(std::size_t n, int version = 2) {
    return HEADER_SIZE + 2 * 8 + 8 * 4 + (version >= 2 ? 4 : 0) + 4 * (6 * n * n + 2 * n * (n + 2));
}
constexpr std::size_t CHECKPOINT_BYTES = checkpoint_bytes(GRID_N);
constexpr std::size_t VERSION_AT = 12, GRID_AT = 16, CRC_AT = 20, LENGTH_AT = 24;
constexpr std::size_t TIME_STEP_AT = 32, SIM_TIME_AT = 40, AUTO_ANIMATION_AT = 48,
                      SHOW_VECTORS_AT = 56, REST_ON_RETURN_AT = 60, BRUSH_AT = 80;

const char *const FIELD_NAMES[] = {"velocity_x", "velocity_y", "density",    "density_source",
                                   "force_x",    "force_y",    "spectral_x", "spectral_y"};

// Each test in a scratch folder of its own, removed with everything in it.
class ReplayFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/gas-files-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr) << std::strerror(errno);
        folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string path(const std::string &name) const { return folder + "/" + name; }

    std::set<std::string> names_in_folder() const {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Every entry of the folder with what it is: a link with what it names, a device with its
    // numbers, a file with its size, a folder with its count of entries.
    std::map<std::string, std::string> entries_in_folder() const {
        std::map<std::string, std::string> entries;
        for (const std::string &name : names_in_folder()) {
            struct stat status {};
            lstat(path(name).c_str(), &status);
            std::string &what = entries[name];
            if (S_ISLNK(status.st_mode))
                what = "link to " + std::filesystem::read_symlink(path(name)).string();
            else if (S_ISCHR(status.st_mode))
                what = "device " + std::to_string(major(status.st_rdev)) + "," +
                       std::to_string(minor(status.st_rdev));
            else if (S_ISFIFO(status.st_mode))
                what = "pipe";
            else if (S_ISDIR(status.st_mode))
                what = "folder of " +
                       std::to_string(std::distance(std::filesystem::directory_iterator(path(name)),
                                                    std::filesystem::directory_iterator{}));
            else
                what = "file of " + std::to_string(status.st_size);
        }
        return entries;
    }

    std::string folder;
};

void put_le(std::string &bytes, std::size_t at, std::uint64_t value, int count) {
    for (int b = 0; b < count; ++b)
        bytes[at + b] = char(value >> (8 * b));
}

void put_double(std::string &bytes, std::size_t at, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_le(bytes, at, bits, 8);
}

// Makes the header's CRC-32 match the contents again, after a change to them.
void reseal(std::string &bytes) {
    const auto *payload = reinterpret_cast<const Bytef *>(bytes.data() + HEADER_SIZE);
    put_le(bytes, CRC_AT, crc32(crc32(0, nullptr, 0), payload, uInt(bytes.size() - HEADER_SIZE)),
           4);
}

std::string dump_all_fields() {
    std::string script;
    for (const char *name : FIELD_NAMES)
        script += "dump "s + name + "\n";
    return script;
}

const std::string STIR = "reshape 500 500\ndrag 100 400\ndrag 140 380\ndrag 180 350\nframe 12\n"
                         "key a\nframe 20\n";

// ---------------------------------------------------------------------------------------------
// Round trips

struct RoundTrip {
    std::string name, before_save;
};

// From the save on, a run that loads prints exactly what the run straight through prints; the
// file has the documented size, and a save right after the load gives the same bytes.
TEST_F(ReplayFiles, LoadedRunContinuesByteIdentically) {
    auto presses = [](const char* key, int count) {
        std::string text;
        for (int n = 0; n < count; ++n)
            text += "key "s + key + "\n";
        return text;
    };
    // 510 presses of t take the step from 0.5 to -0.01; 18600 to -18.1, where every frame ends
    // at rest, and 17800 presses of y from there to -0.3, where the flow grows again: raised to
    // 0.5 before a frame runs, the next frame must start from rest as it would without the save.
    const std::vector<RoundTrip> cases = {
        {"fresh state", ""},
        {"stirred, scripted pointer on", STIR},
        {"negative time step, flags on",
         STIR + presses("t", 510) + "key w\nkey v\ndrag 300 200\nframe 7\n"},
        {"came to rest below zero, raised again",
         STIR + presses("t", 18600) + "frame 2\n" + presses("y", 17800) + "frame 40\n" +
             presses("y", 800)},
    };
    // No reshape: the window size, like everything else, must come from the checkpoint.
    // Every field and setting right after the save point, and again a few frames on.
    const std::string look = dump_all_fields() + "state\n";
    const std::string go_on =
        look + "key y\nframe 3\ndrag 120 340\ndrag 160 300\nframe 2\nkey a\nframe 4\nkey t\n" +
        look;
    // The loading run starts from another state (silently): the load must replace all of it.
    const std::string elsewhere = "reshape 300 200\ndrag 50 50\ndrag 80 20\nkey a\nkey w\nkey v\n"
                                  "frame 3\n";
    // Blanks around the name are dropped, blanks inside it kept.
    const std::string saved = path("saved run.ckpt"), resaved = path("resaved");
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayRun head = run_replay(c.before_save);
        const ReplayRun straight = run_replay(c.before_save + go_on);
        const ReplayRun saving = run_replay(c.before_save + "save \t" + saved + "  \n" + go_on);
        const ReplayRun loading = run_replay(elsewhere + "load " + saved + "\n" + go_on);
        const ReplayRun saving_again = run_replay("load " + saved + "\nsave " + resaved + "\n");
        for (const ReplayRun *run : {&head, &straight, &saving, &loading, &saving_again}) {
            ASSERT_EQ(run->exit_status, 0) << run->err;
            ASSERT_EQ(run->err, "");
        }
        ASSERT_EQ(straight.out.compare(0, head.out.size(), head.out), 0);
        EXPECT_TRUE(saving.out == straight.out) << "saving changed the output";
        EXPECT_TRUE(loading.out == straight.out.substr(head.out.size()))
            << "the loaded run went another way";
        EXPECT_EQ(lines_of(loading.out).size(), 20u); // twice eight dumps and a state; two dt lines
        const std::string bytes = read_file(saved);
        EXPECT_EQ(bytes.size(), CHECKPOINT_BYTES);
        EXPECT_TRUE(read_file(resaved) == bytes) << "the loaded state saves to other bytes";
        EXPECT_EQ(names_in_folder(), (std::set<std::string>{"saved run.ckpt", "resaved"}));
    }
}

// A checkpoint is the whole state, its grid size included: one saved by a run of one size loads
// into a run of any other, which from there prints what the saving run printed, byte for byte,
// and saves the same bytes.
TEST_F(ReplayFiles, CheckpointOfAnotherGridSizeLoadsAtItsOwnSize) {
    struct Case {
        int saved_at, loaded_into;
        std::string brush; // of the saving run; the loading run starts with the default
    };
    const std::string go_on = "state\nframe 3\ndrag 120 340\ndrag 160 300\nframe 2\n" +
                              dump_all_fields() + "state\n";
    const std::string saved = path("saved"), resaved = path("resaved");
    for (const Case& c : {Case{64, GRID_N, "area"}, Case{GRID_N, 64, "area"}, Case{256, 8, "cell"}}) {
        SCOPED_TRACE(testing::Message() << c.saved_at << " loaded into " << c.loaded_into);
        const std::vector<std::string> saving_grid = {"--grid", std::to_string(c.saved_at),
                                                      "--brush", c.brush};
        const std::vector<std::string> loading_grid = {"--grid", std::to_string(c.loaded_into)};
        const ReplayRun head = run_replay(STIR, saving_grid);
        const ReplayRun saving = run_replay(STIR + "save " + saved + "\n" + go_on, saving_grid);
        const ReplayRun loading = run_replay("reshape 300 200\ndrag 50 50\nframe 2\nload " + saved +
                                                 "\nsave " + resaved + "\n" + go_on,
                                             loading_grid);
        for (const ReplayRun *run : {&head, &saving, &loading}) {
            ASSERT_EQ(run->exit_status, 0) << run->err;
            ASSERT_EQ(run->err, "");
        }
        EXPECT_TRUE(loading.out == saving.out.substr(head.out.size()))
            << "the loaded run went another way";
        const std::vector<std::string> lines = lines_of(loading.out);
        ASSERT_FALSE(lines.empty());
        const std::string grid = " grid=" + std::to_string(c.saved_at) + " brush=" + c.brush;
        EXPECT_EQ(lines.back().substr(lines.back().size() - grid.size()), grid) << lines.back();
        EXPECT_EQ(read_file(saved).size(), checkpoint_bytes(std::size_t(c.saved_at)));
        EXPECT_TRUE(read_file(resaved) == read_file(saved))
            << "the loaded state saves to other bytes";
    }
}

// A checkpoint of version 1, written (tests/data) by the build before the brush, loads as brush
// cell, with which that run pushed, and goes on printing what that build printed (its output,
// kept beside it) after loading it.
TEST_F(ReplayFiles, VersionOneCheckpointLoadsAsBrushCellAndContinuesAsBefore) {
    const std::string script = "load " GAS_TEST_DATA "/version1-grid16.ckpt\nframe 2\n"
                               "drag 150 100\nstroke 150 100 20 190 9\nframe 3\ndump density\n"
                               "dump force_x\ndump velocity_y\n";
    const ReplayRun run = run_replay(script);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(run.out == read_file(GAS_TEST_DATA "/version1-continued.txt"))
        << "the continuation differs from the one before the brush";
    const ReplayRun state = run_replay("load " GAS_TEST_DATA "/version1-grid16.ckpt\nstate\n");
    EXPECT_EQ(state.out.substr(state.out.size() - 20), " grid=16 brush=cell\n");
}

// ---------------------------------------------------------------------------------------------
// Refused files

struct BadFile {
    std::string name;
    std::function<void(std::string &)> damage; // applied to a real checkpoint
    std::string message;                       // what the error says after "FILE: "
};

// What a header of a grid that no simulation runs is refused with.
std::string impossible_grid(int n) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "written for a %d × %d grid, which no simulation runs (an even size from 8 to "
                  "46338)", n, n);
    return text;
}

TEST_F(ReplayFiles, DamagedFilesAreRefusedWithWhatIsWrong) {
    const std::string good = path("good");
    ASSERT_EQ(run_replay(STIR + "save " + good + "\n").exit_status, 0);
    const std::string checkpoint = read_file(good);
    ASSERT_EQ(checkpoint.size(), CHECKPOINT_BYTES);
    const std::vector<BadFile> cases = {
        {"empty", [](std::string &b) { b.clear(); }, "empty file"},
        {"text", [](std::string &b) { b = "state\n"; }, "not a checkpoint"},
        {"damaged magic", [](std::string &b) { b[1] ^= 0x20; }, "not a checkpoint"},
        {"start of the magic only", [](std::string &b) { b.resize(5); }, "truncated"},
        {"cut in the header", [](std::string &b) { b.resize(HEADER_SIZE - 1); }, "truncated"},
        {"other byte order", [](std::string &b) { put_le(b, 8, 0x04030201, 4); }, "byte order"},
        {"other version", [](std::string &b) { put_le(b, VERSION_AT, 3, 4); },
         "format version 3; this build reads versions 1 and 2"},
        // Version 1 has no brush: these contents are 4 bytes longer than its header says.
        {"version 1 of version 2's contents", [](std::string &b) { put_le(b, VERSION_AT, 1, 4); },
         "the header gives 321652 bytes of contents where a checkpoint of a 100 × 100 grid has "
         "321648"},
        // A grid the simulation takes, but not the one the contents are the size of.
        {"another grid than the contents'", [](std::string &b) { put_le(b, GRID_AT, 64, 4); },
         "where a checkpoint of a 64 × 64 grid has"},
        {"odd grid", [](std::string &b) { put_le(b, GRID_AT, GRID_N + 1, 4); },
         impossible_grid(GRID_N + 1)},
        {"grid below 8", [](std::string &b) { put_le(b, GRID_AT, 6, 4); }, impossible_grid(6)},
        {"grid 0", [](std::string &b) { put_le(b, GRID_AT, 0, 4); }, impossible_grid(0)},
        {"grid beyond 46338", [](std::string &b) { put_le(b, GRID_AT, 46340, 4); },
         impossible_grid(46340)},
        {"wrong length in the header",
         [](std::string &b) { put_le(b, LENGTH_AT, CHECKPOINT_BYTES - HEADER_SIZE + 4, 8); },
         "the header gives"},
        {"one byte short", [](std::string &b) { b.pop_back(); }, "truncated"},
        {"cut in half", [](std::string &b) { b.resize(b.size() / 2); }, "truncated"},
        {"one byte more", [](std::string &b) { b += '\0'; }, "longer than its header says"},
        {"twice over", [](std::string &b) { b += b; }, "longer than its header says"},
        {"one bit of a value", [](std::string &b) { b[b.size() - 3] ^= 0x01; },
         "checksum mismatch"},
        {"one bit of the checksum", [](std::string &b) { b[CRC_AT] ^= 0x80; }, "checksum mismatch"},
        // Values a sealed file may hold and the program cannot take.
        {"flag of 2", [](std::string &b) { put_le(b, AUTO_ANIMATION_AT, 2, 4), reseal(b); },
         "auto_animation is 2; a flag is 0 or 1"},
        {"flag of -1", [](std::string &b) { put_le(b, SHOW_VECTORS_AT, 0xffffffff, 4), reseal(b); },
         "show_vectors is -1; a flag is 0 or 1"},
        {"rest flag of 7", [](std::string &b) { put_le(b, REST_ON_RETURN_AT, 7, 4), reseal(b); },
         "rest_on_return is 7; a flag is 0 or 1"},
        {"brush of 2", [](std::string &b) { put_le(b, BRUSH_AT, 2, 4), reseal(b); },
         "brush is 2; it is 0 (area) or 1 (cell)"},
        {"time step NaN", [](std::string &b) { put_double(b, TIME_STEP_AT, NAN), reseal(b); },
         "time_step is nan"},
        {"time step beyond float",
         [](std::string &b) { put_double(b, TIME_STEP_AT, -1e300), reseal(b); },
         "time_step is -1e+300"},
        {"infinite sim_time",
         [](std::string &b) { put_double(b, SIM_TIME_AT, INFINITY), reseal(b); },
         "sim_time is inf"},
    };
    const std::string bad = path("bad");
    for (const BadFile &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = checkpoint;
        c.damage(bytes);
        write_file(bad, bytes);
        const ReplayRun run = run_replay("key y\nload " + bad + "\nstate\n");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "dt = 0.501000\n");
        const std::string prefix = "gas-replay: line 2: " + bad + ": ";
        EXPECT_EQ(run.err.compare(0, prefix.size(), prefix), 0) << run.err;
        EXPECT_NE(run.err.find(c.message, prefix.size()), std::string::npos) << run.err;
    }
}

TEST_F(ReplayFiles, FilesThatCannotBeReadAreRefused) {
    std::filesystem::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0) << std::strerror(errno);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {path("missing"), "cannot open: "s + std::strerror(ENOENT)},
        {path("folder"), "is a folder"},
        // With no writer, an open that waits would wait for ever.
        {path("pipe"), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        // Opens, but a read at offset 0 fails: no page of the process is mapped there.
        {"/proc/self/mem", "cannot read: "s + std::strerror(EIO)},
    };
    for (const auto &[file, message] : cases) {
        const ReplayRun run = run_replay("load " + file + "\n");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err.rfind("gas-replay: line 1: " + file + ": " + message, 0), 0u) << run.err;
    }
    const ReplayRun nameless = run_replay("load   \n");
    EXPECT_EQ(nameless.err, "gas-replay: line 1: missing file name after load\n");
}

// ---------------------------------------------------------------------------------------------
// Failed saves

// gas-replay's argument vector for execv, with `options`, which it points into.
std::vector<char *> replay_argv(const std::vector<std::string> &options) {
    std::vector<char *> argv{const_cast<char *>(GAS_REPLAY_PATH)};
    for (const std::string &option : options)
        argv.push_back(const_cast<char *>(option.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs gas-replay on `script` (standard input) in a child that `prepare` sets up first, standard
// output to /dev/null. The standard error text and the exit status; -1 when it did not exit by
// itself.
std::pair<std::string, int> run_in_child(const std::string &script, const std::function<bool()> &prepare,
                                         const std::vector<std::string> &options = {}) {
    int err[2];
    if (pipe(err) != 0)
        return {"pipe: "s + std::strerror(errno), -1};
    std::vector<char *> argv = replay_argv(options);
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(script.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || dup2(in, 0) < 0 || dup2(null, 1) < 0 || dup2(err[1], 2) < 0 ||
            !prepare())
            _exit(127);
        execv(GAS_REPLAY_PATH, argv.data());
        _exit(127);
    }
    close(err[1]);
    const std::string text = read_to_end(err[0]);
    const int status = wait_for_end(child);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// gas-replay on `script` in a child whose files may grow to `limit` bytes at most, with SIGXFSZ at
// its default, which ends a process that writes past the limit unless it ignores the signal itself.
std::pair<std::string, int> run_with_file_size_limit(const std::string &script, rlim_t limit) {
    return run_in_child(script, [limit] {
        const rlimit size_limit{limit, limit};
        return setrlimit(RLIMIT_FSIZE, &size_limit) == 0 && signal(SIGXFSZ, SIG_DFL) != SIG_ERR;
    });
}

// A save that runs into the file size limit at its first byte, half-way or at its last byte
// leaves the old checkpoint byte for byte and no temporary file; one that fits replaces it.
TEST_F(ReplayFiles, SaveOverACheckpointIsWholeOrNothing) {
    const std::string target = path("run.ckpt"), script = path("script"), fresh = path("fresh");
    ASSERT_EQ(run_replay("key t\nsave " + target + "\n").exit_status, 0);
    const std::string old_bytes = read_file(target);
    write_file(script, STIR + "save " + target + "\n");
    ASSERT_EQ(run_replay(STIR + "save " + fresh + "\n").exit_status, 0);
    const std::string new_bytes = read_file(fresh);
    ASSERT_NE(new_bytes, old_bytes);
    std::filesystem::remove(fresh);

    const std::string too_large = target + ": cannot write: " + std::strerror(EFBIG) + "\n";
    for (const rlim_t limit :
         {rlim_t(0), rlim_t(CHECKPOINT_BYTES / 2), rlim_t(CHECKPOINT_BYTES - 1)}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const auto [err, status] = run_with_file_size_limit(script, limit);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err, "gas-replay: line 8: " + too_large);
        EXPECT_TRUE(read_file(target) == old_bytes) << "the old checkpoint changed";
        EXPECT_EQ(names_in_folder(), (std::set<std::string>{"run.ckpt", "script"}));
    }
    const auto [err, status] = run_with_file_size_limit(script, CHECKPOINT_BYTES);
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(read_file(target) == new_bytes) << "the checkpoint was not replaced whole";
    EXPECT_EQ(names_in_folder(), (std::set<std::string>{"run.ckpt", "script"}));
}

// In a folder the process may write but not read (0333), where the folder cannot be synced after
// a rename, every kind of file fails before it replaces anything: the old file stays, no temporary
// file is left. Once the save replaced the file, it had reported "cannot open its folder" anyway.
// As root, whom permissions do not stop, the run gives up the power to pass them first (a root
// that keeps its uid still reaches the build folder, which another user may not).
TEST_F(ReplayFiles, FolderThatCannotBeReadFailsTheSaveBeforeTheFileIsReplaced) {
    const bool root = geteuid() == 0;
    const std::string write_only = path("write-only");
    std::filesystem::create_directory(write_only);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"save", "run.ckpt"}, {"export density", "field.npy"}, {"video 2", "clip.mp4"}};
    for (const auto &[command, name] : cases)
        write_file(write_only + "/" + name, "an earlier file\n");
    const std::string script = path("script");
    std::string commands = "reshape 64 48\ndrag 10 10\ndrag 30 20\nframe 3\n";
    ASSERT_EQ(chmod(write_only.c_str(), 0333), 0);
    for (const auto &[command, name] : cases) {
        SCOPED_TRACE(command);
        const std::string target = write_only + "/" + name;
        write_file(script, commands + command + " " + target + "\n");
        ASSERT_EQ(chmod(script.c_str(), 0644), 0);
        const auto [err, status] = run_in_child(script, [root] {
            // attention: out of the bounding set, so that the exec does not give them back
            return !root || (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
                             prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0);
        });
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err, "gas-replay: line 5: " + target + ": cannot open its folder to sync it: " +
                           std::strerror(EACCES) + "\n");
        EXPECT_TRUE(read_file(target) == "an earlier file\n") << "the old file was replaced";
    }
    ASSERT_EQ(chmod(write_only.c_str(), 0700), 0);
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(write_only))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"clip.mp4", "field.npy", "run.ckpt"}));
}

// A destination that is not a regular file, or that cannot be one, is refused before anything
// is written: pipes stay pipes, devices devices, links keep what they name. As root the devices
// are copies made here (a mistake would replace a node of this folder, not of /dev).
TEST_F(ReplayFiles, WritesToPlacesThatCannotHoldTheFileFail) {
    std::filesystem::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0) << std::strerror(errno);
    std::filesystem::create_symlink("pipe", path("link to pipe"));
    std::filesystem::create_symlink("loop b", path("loop a"));
    std::filesystem::create_symlink("loop a", path("loop b"));
    const long longest_name = pathconf(folder.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest_name, 0);
    const std::string too_long(std::size_t(longest_name) + 1, 'n');
    std::vector<std::pair<std::string, std::string>> cases = {
        // The name repeated in the message shows its control character escaped.
        {"save " + path("no\x1b folder/x"),
         path("no\\x1b folder/x") +
             ": cannot create a file in its folder: " + std::strerror(ENOENT)},
        {"save " + path("folder"), path("folder") + ": not a regular file"},
        {"export density " + path("folder/"), path("folder/") + ": not a regular file"},
        {"save " + path("pipe"), path("pipe") + ": not a regular file"},
        {"export velocity_x " + path("link to pipe"),
         path("link to pipe") + ": not a regular file"},
        {"save " + path("loop a"),
         path("loop a") + ": cannot follow its link: " + std::strerror(ELOOP)},
        {"save " + path(too_long),
         path(too_long) + ": cannot write: " + std::strerror(ENAMETOOLONG)},
    };
    // The numbers of /dev/full, where a write fails with "No space left on device".
    if (mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        std::filesystem::create_symlink(path("full"), path("link to full"));
        cases.push_back({"save " + path("full"), path("full") + ": not a regular file"});
        cases.push_back({"export force_y " + path("link to full"),
                         path("link to full") + ": not a regular file"});
    }
    const std::map<std::string, std::string> before = entries_in_folder();
    for (const auto &[command, message] : cases) {
        SCOPED_TRACE(command);
        const ReplayRun run = run_replay(command + "\n");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, "gas-replay: line 1: " + message + "\n");
        EXPECT_EQ(entries_in_folder(), before);
    }
}

struct Replacing {
    std::string name, command; // the command without its file name
    std::string umask;         // the run's, in octal
    std::function<void()> make_destination;
    std::string destination, target; // the name given; the file that must hold the new bytes
    mode_t mode;                      // the target's permissions afterwards
    std::vector<std::pair<std::string, std::string>> links; // that must still name the same
};

// A replaced file keeps its permissions, and its owner and group where the process may set them
// (as root); a link is followed through relative and absolute steps to the file at the end,
// which is replaced in its own folder while every link stays; a new file gets 0666 less the
// umask. Each command writes the bytes it writes to a new file of another folder.
TEST_F(ReplayFiles, ReplacingKeepsLinksPermissionsAndOwners) {
    const std::string setup = "reshape 64 48\ndrag 10 10\ndrag 30 20\nframe 3\n";
    auto old_file = [this](const std::string &name, mode_t mode) {
        write_file(path(name), "an earlier file\n");
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    };
    for (const char *subfolder : {"data", "one", "two", "out", "reference"})
        std::filesystem::create_directory(path(subfolder));
    std::vector<Replacing> cases = {
        {"0600 checkpoint", "save", "022", [&] { old_file("run.ckpt", 0600); }, "run.ckpt",
         "run.ckpt", 0600, {}},
        {"0604 field through a relative link", "export density", "022",
         [&] {
             old_file("data/field.npy", 0604);
             std::filesystem::create_symlink("data/field.npy", path("field.npy"));
         },
         "field.npy", "data/field.npy", 0604, {{"field.npy", "data/field.npy"}}},
        {"picture through an absolute link to a relative one", "snapshot", "077",
         [&] {
             old_file("two/shot.png", 0640);
             std::filesystem::create_symlink("../two/shot.png", path("one/shot.png"));
             std::filesystem::create_symlink(path("one/shot.png"), path("shot.png"));
         },
         "shot.png", "two/shot.png", 0640,
         {{"shot.png", path("one/shot.png")}, {"one/shot.png", "../two/shot.png"}}},
        {"video through a link to no file yet", "video 2", "027",
         [&] { std::filesystem::create_symlink("out/clip.mp4", path("clip.mp4")); }, "clip.mp4",
         "out/clip.mp4", 0640, {{"clip.mp4", "out/clip.mp4"}}},
        {"new checkpoint under umask 027", "save", "027", [] {}, "new.ckpt", "new.ckpt", 0640, {}},
        {"new field under umask 0", "export force_x", "0", [] {}, "new.npy", "new.npy", 0666, {}},
    };
    const bool root = geteuid() == 0;
    if (root)
        cases.push_back({"another user's checkpoint", "save", "022",
                         [&] {
                             old_file("theirs.ckpt", 0640);
                             ASSERT_EQ(chown(path("theirs.ckpt").c_str(), 4242, 4343), 0);
                         },
                         "theirs.ckpt", "theirs.ckpt", 0640, {}});
    for (const Replacing &c : cases) {
        SCOPED_TRACE(c.name);
        c.make_destination();
        const std::string reference = path("reference/" + c.destination);
        const std::string command = setup + c.command + " ";
        ASSERT_EQ(run_replay(command + reference + "\n").exit_status, 0);
        const ReplayRun run = run_program(
            {"sh", "-c", "umask " + c.umask + " && exec \"$0\"", GAS_REPLAY_PATH},
            command + c.destination + "\n", {folder, {}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(read_file(path(c.target)) == read_file(reference)) << "other bytes";
        struct stat status {};
        ASSERT_EQ(stat(path(c.target).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode) << std::oct << (status.st_mode & 07777);
        if (c.name == "another user's checkpoint") {
            EXPECT_EQ(std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid),
                      "4242:4343");
        }
        for (const auto &[link, names] : c.links) {
            ASSERT_TRUE(std::filesystem::is_symlink(path(link))) << link << " was replaced";
            EXPECT_EQ(std::filesystem::read_symlink(path(link)).string(), names);
        }
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left: " << entry.path();
    }
}

// Runs gas-replay on `script` under ptrace up to its fsync of a file named `temporary_prefix`
// and more, that is in the middle of a save, with the new file whole but not yet in place; sends
// it `signal_number` there and lets it go on. The signal that then ended it; 0 when it exited,
// and -1 when it never came to such an fsync.
int signal_in_the_middle_of_a_save(const std::string &script, const std::string &temporary_prefix,
                                   int signal_number) {
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(script.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || dup2(in, 0) < 0 || dup2(null, 1) < 0 ||
            signal(signal_number, SIG_DFL) == SIG_ERR ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(127);
        execl(GAS_REPLAY_PATH, GAS_REPLAY_PATH, static_cast<char *>(nullptr));
        _exit(127);
    }
    auto wait_for = [child](int &status) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    };
    int status = 0;
    wait_for(status); // the stop at the start of the new program
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool signalled = false;
    for (int passed_on = 0; !signalled;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, passed_on);
        wait_for(status);
        passed_on = 0;
        if (!WIFSTOPPED(status))
            return -1;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            passed_on = WSTOPSIG(status); // a signal for the program itself
            continue;
        }
        __ptrace_syscall_info call{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) <= 0 ||
            call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_fsync)
            continue;
        std::error_code unreadable;
        const std::string file =
            std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/" +
                                              std::to_string(call.entry.args[0]),
                                          unreadable)
                .filename()
                .string();
        if (file.rfind(temporary_prefix, 0) != 0)
            continue;
        kill(child, signal_number);
        ptrace(PTRACE_DETACH, child, nullptr, nullptr);
        signalled = true;
    }
    wait_for(status);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A signal that ends the run in the middle of a save ends it as the signal does by default, and
// leaves the old checkpoint and no temporary file.
TEST_F(ReplayFiles, SignalInTheMiddleOfASaveLeavesTheOldFileAndNoTemporaryOne) {
    const std::string target = path("run.ckpt"), script = path("script");
    ASSERT_EQ(run_replay("key t\nsave " + target + "\n").exit_status, 0);
    const std::string old_bytes = read_file(target);
    write_file(script, STIR + "save " + target + "\nstate\n");
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        EXPECT_EQ(signal_in_the_middle_of_a_save(script, ".run.ckpt.", signal_number),
                  signal_number);
        EXPECT_TRUE(read_file(target) == old_bytes) << "the old checkpoint changed";
        EXPECT_EQ(names_in_folder(), (std::set<std::string>{"run.ckpt", "script"}));
    }
}

#if defined(__x86_64__)
// Runs gas-replay on `script` under ptrace, and makes its first fsync of a folder fail with EIO, as
// a disk's write error would: the system call is skipped at its entry and its result set at its
// exit, and the run goes on untraced (LeakSanitizer cannot run under ptrace). The standard error
// text and the exit status; -1 when it did not exit by itself.
std::pair<std::string, int> run_with_failing_folder_sync(const std::string &script) {
    int err[2];
    if (pipe(err) != 0)
        return {"pipe: "s + std::strerror(errno), -1};
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(script.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || dup2(in, 0) < 0 || dup2(null, 1) < 0 || dup2(err[1], 2) < 0 ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(127);
        execl(GAS_REPLAY_PATH, GAS_REPLAY_PATH, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    int status = 0;
    waitpid(child, &status, 0); // the stop at the start of the new program
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool failing = false; // between the entry and the exit of a skipped fsync
    for (int passed_on = 0;;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, passed_on);
        if (waitpid(child, &status, 0) < 0 || !WIFSTOPPED(status))
            break;
        passed_on = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            passed_on = WSTOPSIG(status); // a signal for the program itself
            continue;
        }
        user_regs_struct registers{};
        ptrace(PTRACE_GETREGS, child, nullptr, &registers);
        if (failing) { // the exit of the skipped call
            registers.rax = static_cast<unsigned long long>(-EIO);
            ptrace(PTRACE_SETREGS, child, nullptr, &registers);
            ptrace(PTRACE_DETACH, child, nullptr, nullptr);
            waitpid(child, &status, 0);
            break;
        } else if (registers.orig_rax == SYS_fsync &&
                   std::filesystem::is_directory("/proc/" + std::to_string(child) + "/fd/" +
                                                 std::to_string(registers.rdi))) {
            registers.orig_rax = static_cast<unsigned long long>(-1); // no such call: skipped
            ptrace(PTRACE_SETREGS, child, nullptr, &registers);
            failing = true;
        }
    }
    const std::string text = read_to_end(err[0]);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}
#endif

// A folder that cannot be synced after the rename (a write error of the disk) fails the save,
// which says that the file was replaced all the same: the new file is in place, whole, and no
// temporary file is left. It had said only that the folder could not be synced.
TEST_F(ReplayFiles, FolderSyncFailingAfterTheRenameSaysTheFileWasReplaced) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the failure is planted through x86-64's registers";
#else
    const std::string target = path("run.ckpt"), script = path("script"), reference = path("reference");
    write_file(target, "an earlier file\n");
    ASSERT_EQ(run_replay(STIR + "save " + reference + "\n").exit_status, 0);
    write_file(script, STIR + "save " + target + "\n");
    const auto [err, status] = run_with_failing_folder_sync(script);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "gas-replay: line 8: " + target + ": replaced, but cannot sync its folder to disk, "
                   "so a crash may still undo it: " + std::strerror(EIO) + "\n");
    EXPECT_TRUE(read_file(target) == read_file(reference)) << "not the new checkpoint";
    EXPECT_EQ(names_in_folder(), (std::set<std::string>{"reference", "run.ckpt", "script"}));
#endif
}

// A process killed while it saves leaves the file at the destination whole: the old checkpoint
// or a new one. The kill lands once a temporary file is seen, that is in the middle of a save.
TEST_F(ReplayFiles, KilledSaveLeavesAWholeCheckpoint) {
    const std::string target = path("run.ckpt"), script = path("script");
    ASSERT_EQ(run_replay("save " + target + "\n").exit_status, 0);
    std::string saves = STIR;
    for (int n = 0; n < 200; ++n)
        saves += "frame\nsave " + target + "\n";
    write_file(script, saves);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0)
            _exit(127);
        execl(GAS_REPLAY_PATH, GAS_REPLAY_PATH, script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    bool seen_temporary = false;
    for (int look = 0; look < 10000000 && !seen_temporary; ++look) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            break;
        seen_temporary = names_in_folder().size() > 2;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(seen_temporary) << "the kill missed every save; the check below shows little";
    const ReplayRun check = run_replay("load " + target + "\n");
    EXPECT_EQ(check.exit_status, 0) << check.err;
    EXPECT_EQ(check.err, "");
}

// ---------------------------------------------------------------------------------------------
// Out of memory

// The glibc setting that keeps threads' allocations in one arena, whose address space a new
// thread would otherwise reserve 64 MiB of, here and there.
const char ONE_ARENA[] = "MALLOC_ARENA_MAX=1";

// gas-replay's address space (VmSize) in bytes once it has run `setup` and waits for the next
// line; 0 when it could not be learnt.
std::size_t address_space_after(const std::string &setup, const std::vector<std::string> &options) {
#if !defined(__x86_64__)
    return 0; // the number of read() below is x86-64's
#endif
    int in[2];
    if (pipe(in) != 0)
        return 0;
    std::vector<char *> argv = replay_argv(options);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(in[0], 0) < 0 || dup2(null, 1) < 0 || putenv(const_cast<char *>(ONE_ARENA)) != 0)
            _exit(127);
        close(in[1]);
        execv(GAS_REPLAY_PATH, argv.data());
        _exit(127);
    }
    close(in[0]);
    const bool written = write(in[1], setup.data(), setup.size()) == ssize_t(setup.size());
    // Waiting for the next line: the main thread is in read(0, ...), system call 0 on x86-64.
    const std::string proc = "/proc/" + std::to_string(child);
    std::size_t bytes = 0;
    for (int look = 0; written && look < 12000 && bytes == 0; ++look) {
        if (read_file(proc + "/syscall").rfind("0 0x0 ", 0) == 0) {
            std::istringstream status(read_file(proc + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmSize:", 0) == 0)
                    bytes = std::size_t(std::stoull(line.substr(7))) << 10; // in kB
        } else {
            usleep(10000);
        }
    }
    close(in[1]);
    wait_for_end(child);
    return bytes;
}

// gas-replay on `script` with its address space limited to `limit` bytes.
std::pair<std::string, int> run_with_address_space(const std::string &script, std::size_t limit,
                                                   const std::vector<std::string> &options) {
    return run_in_child(script, [limit] {
        const rlimit space{rlim_t(limit), rlim_t(limit)};
        return setrlimit(RLIMIT_AS, &space) == 0 && putenv(const_cast<char *>(ONE_ARENA)) == 0;
    }, options);
}

constexpr std::size_t MIB = std::size_t(1) << 20;
const std::vector<std::string> LARGE_GRID = {"--grid", "2048", "--threads", "1"};

// Where the simulation itself fits but not a second copy of its fields: a save and an export
// still write their files (in pieces, the same bytes as with memory to spare), and a load, which
// reads the whole checkpoint before it changes anything, fails as the library's memory error. They
// all once ended the run with an uncaught std::bad_alloc.
TEST_F(ReplayFiles, OutOfMemorySavesInPiecesAndRefusesALoad) {
#ifdef GAS_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    const std::size_t fitting = address_space_after("frame\n", LARGE_GRID);
    ASSERT_GT(fitting, 0u) << "gas-replay's address space could not be read";
    const std::string saved = path("run.ckpt"), exported = path("density.npy"), script = path("script");
    write_file(script, "frame\nsave " + saved + "\nexport density " + exported + "\nload " + saved + "\n");
    // A 2048 x 2048 checkpoint holds 128 MiB.
    const auto [err, status] = run_with_address_space(script, fitting + 64 * MIB, LARGE_GRID);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "gas-replay: line 4: reading the checkpoint needs 128.0 MiB of memory, which "
                   "cannot be allocated\n");
    const std::string reference = path("reference.ckpt");
    ASSERT_EQ(run_replay("frame\nsave " + reference + "\n", LARGE_GRID).exit_status, 0);
    EXPECT_TRUE(read_file(saved) == read_file(reference)) << "other bytes than with memory to spare";
    EXPECT_EQ(std::filesystem::file_size(exported), 128 + 16 * MIB); // a 128-byte header
    EXPECT_EQ(names_in_folder(), (std::set<std::string>{"density.npy", "reference.ckpt", "run.ckpt",
                                                        "script"}));
}

// A video whose pictures' copies of the fields cannot be had, where everything before it fits,
// fails as the library's memory error and leaves no file, not even a temporary one; it once
// aborted the run.
TEST_F(ReplayFiles, OutOfMemoryForAVideosPicturesIsAMemoryError) {
#ifdef GAS_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    std::vector<std::string> options = LARGE_GRID;
    options.insert(options.end(), {"--draw-threads", "1"});
    // With the velocities shown, a picture's copies of the fields take 48 MiB.
    const std::string setup = "reshape 16 16\nkey v\nsnapshot " + path("first.png") + "\nframe\n";
    const std::size_t fitting = address_space_after(setup, options);
    ASSERT_GT(fitting, 0u) << "gas-replay's address space could not be read";
    const std::string script = path("script");
    write_file(script, setup + "video 4 " + path("clip.gif") + "\n");
    const auto [err, status] = run_with_address_space(script, fitting + 64 * MIB, options);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.rfind("gas-replay: line 5: drawing the video's pictures needs ", 0), 0u) << err;
    EXPECT_NE(err.find("which cannot be allocated"), std::string::npos) << err;
    EXPECT_EQ(names_in_folder(), (std::set<std::string>{"first.png", "script"}));
}

// ---------------------------------------------------------------------------------------------
// .npy files

std::uint32_t float_bits(const std::string &word) {
    const float value = std::strtof(word.c_str(), nullptr);
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// numpy reads each exported field as float32 of the right shape holding the very values that
// dump prints, bit for bit; the header follows the format's alignment rule.
TEST_F(ReplayFiles, NumpyLoadsTheValuesThatDumpPrints) {
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
        GTEST_SKIP() << "numpy is missing: install python3-numpy to run this test";
    std::string script = STIR, files;
    for (const char *name : FIELD_NAMES) {
        script += "export "s + name + " " + path(name) + ".npy\n";
        files += " '" + path(name) + ".npy'";
    }
    const ReplayRun run = run_replay(script + dump_all_fields());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> dumps = lines_of(run.out);
    ASSERT_EQ(dumps.size(), std::size(FIELD_NAMES));

    const std::string listing = path("listing");
    const std::string python =
        "import sys, numpy\n"
        "for name in sys.argv[1:]:\n"
        "    a = numpy.load(name)\n"
        "    print(a.dtype.str, a.flags['C_CONTIGUOUS'], *a.shape, *a.view('<u4').ravel())\n";
    write_file(path("read.py"), python);
    const std::string command =
        "/usr/bin/python3 '" + path("read.py") + "'" + files + " > '" + listing + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> listed = lines_of(read_file(listing));
    ASSERT_EQ(listed.size(), std::size(FIELD_NAMES));
    for (std::size_t f = 0; f < std::size(FIELD_NAMES); ++f) {
        SCOPED_TRACE(FIELD_NAMES[f]);
        std::istringstream dump(dumps[f]), numpy(listed[f]);
        std::string name, dtype, c_order;
        int rows = 0, columns = 0;
        dump >> name;
        numpy >> dtype >> c_order >> rows >> columns;
        EXPECT_EQ(dtype, "<f4");
        EXPECT_EQ(c_order, "True");
        EXPECT_EQ(rows, GRID_N);
        EXPECT_EQ(columns, f < 6 ? GRID_N : GRID_N + 2);
        int values = 0, non_zero = 0;
        for (std::string word, bits; dump >> word; ++values) {
            ASSERT_TRUE(numpy >> bits) << "numpy has fewer values";
            ASSERT_EQ(std::to_string(float_bits(word)), bits) << "value " << values;
            non_zero += word != "0";
        }
        EXPECT_EQ(values, rows * columns);
        EXPECT_GT(non_zero, 0);

        const std::string bytes = read_file(path(FIELD_NAMES[f]) + ".npy");
        ASSERT_GT(bytes.size(), 10u);
        EXPECT_EQ(bytes.substr(0, 8), "\x93NUMPY\x01\x00"s);
        const std::size_t data_at = 10 + std::uint8_t(bytes[8]) + 256 * std::uint8_t(bytes[9]);
        EXPECT_EQ(data_at % 64, 0u);
        EXPECT_EQ(bytes[data_at - 1], '\n');
        EXPECT_EQ(bytes.size(), data_at + 4 * std::size_t(values));
    }
}

} // namespace
