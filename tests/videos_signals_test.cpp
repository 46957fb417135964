// The library's videos as a host program uses them: several at once on threads, the process's
// signal actions left as the host set them, and the kinds of the errors it reports. ffmpeg is a
// shell script put first on PATH, which acts by the video's name.
#include "folder.h"
#include "program_run.h"

#include "gas-solver/pictures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stands in for ffmpeg: a video named *fails* stops reading at once, or once the file
// "first-done" exists beside it for one named *waits*; one named *ends-badly* reads every
// picture and fails; one named *folder-replaced* succeeds and then leaves a folder where the
// video goes; any other reads every picture and succeeds. One named *mask* first writes the
// signals it started with blocked (its SigBlk line) into "mask" beside the video.
const char FAKE_FFMPEG[] = R"(#!/bin/sh
for output; do :; done
output=${output#file:}
folder=$(dirname "$output")
case $output in *mask*)
    while read -r line; do
        case $line in SigBlk*) echo "$line" > "$folder/mask" ;; esac
    done < /proc/$$/status ;;
esac
case $output in
*ends-badly*) cat >/dev/null; echo 'cannot finish' >&2; exit 1 ;;
*waits*) head -c 1000 >/dev/null; while [ ! -e "$folder/first-done" ]; do sleep 0.01; done
         echo 'gave up' >&2; exit 3 ;;
*fails*) exec 0<&-; echo 'gave up' >&2; exit 3 ;;
esac
cat >/dev/null
echo video > "$output"
case $output in
*folder-replaced*) rm -f "$folder/folder-replaced.mp4"; mkdir "$folder/folder-replaced.mp4" ;;
esac
)";

// The fake ffmpeg first on PATH while the object lives.
class FakeFfmpeg {
  public:
    FakeFfmpeg() : path_(std::getenv("PATH")) {
        write_file(tools_ / "ffmpeg", FAKE_FFMPEG, true);
        setenv("PATH", (tools_.path.string() + ":" + path_).c_str(), 1);
    }
    ~FakeFfmpeg() { setenv("PATH", path_.c_str(), 1); }

  private:
    Folder tools_;
    std::string path_;
};

// A stirred session with a small window.
struct Scene {
    gas::Session session{32, 1};
    gas::Offscreen offscreen;
    Scene() {
        session.record_window_size(64, 48);
        session.on_key('a');
        session.run_frame();
    }
};

// The kind and message of what `record` threw; "none" when it returned.
std::string failure_of(Scene& scene, long long frames, const std::string& path,
                       gas::Error::Kind& kind) {
    try {
        gas::record_video(scene.offscreen, scene.session, frames, path.c_str());
    } catch (const gas::Error& e) {
        kind = e.kind();
        return e.what();
    }
    return "none";
}

std::atomic<int> broken_pipes{0};
void count_broken_pipe(int) { ++broken_pipes; }

// A video whose ffmpeg stops reading fails as ffmpeg's failure, whatever the host set SIGPIPE to,
// and leaves that action as it was: the host's handler never runs, the default ends nothing.
TEST(VideoSignals, FfmpegStoppingLeavesTheHostsSigpipeAsItWas) {
    FakeFfmpeg fake;
    Folder folder;
    Scene scene;
    struct sigaction saved {};
    sigaction(SIGPIPE, nullptr, &saved);
    for (const auto action : {count_broken_pipe, SIG_DFL, SIG_IGN}) {
        SCOPED_TRACE(action == SIG_DFL ? "default" : action == SIG_IGN ? "ignored" : "handler");
        struct sigaction set {};
        set.sa_handler = action;
        sigemptyset(&set.sa_mask);
        sigaction(SIGPIPE, &set, nullptr);
        broken_pipes = 0;
        gas::Error::Kind kind{};
        const std::string message = failure_of(scene, 1000000, folder / "fails.mp4", kind);
        EXPECT_EQ(kind, gas::Error::Kind::external);
        EXPECT_EQ(message, "ffmpeg stopped reading pictures (exit status 3): gave up");
        struct sigaction after {};
        sigaction(SIGPIPE, nullptr, &after);
        EXPECT_EQ(after.sa_handler, action);
        EXPECT_EQ(broken_pipes, 0);
        EXPECT_EQ(folder.names(), std::vector<std::string>{});
    }
    sigaction(SIGPIPE, &saved, nullptr);
}

// A video, whole or failed, leaves the calling thread's signal mask as it was: SIGPIPE, blocked
// for each write to ffmpeg, is taken back, and neither added to a mask nor taken from one.
TEST(VideoSignals, AVideoLeavesTheThreadsSignalMaskAsItWas) {
    FakeFfmpeg fake;
    Folder folder;
    Scene scene;
    for (const bool blocked : {false, true}) {
        for (const std::string name : {"whole.mp4", "fails.mp4"}) {
            SCOPED_TRACE(name + (blocked ? ", SIGPIPE blocked" : ""));
            sigset_t before, after;
            sigemptyset(&before);
            if (blocked) sigaddset(&before, SIGPIPE);
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            gas::Error::Kind kind{};
            const std::string failure =
                failure_of(scene, name == "fails.mp4" ? 1000000 : 5, folder / name, kind);
            EXPECT_EQ(failure == "none", name == "whole.mp4") << failure;
            pthread_sigmask(SIG_SETMASK, nullptr, &after);
            EXPECT_EQ(sigismember(&after, SIGPIPE), blocked ? 1 : 0);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

// ffmpeg starts with the signal mask of the thread that records, not with the signals that the
// library blocks while it starts ffmpeg: here SIGUSR1 alone.
TEST(VideoSignals, FfmpegStartsWithTheRecordingThreadsMask) {
    FakeFfmpeg fake;
    Folder folder;
    Scene scene;
    sigset_t host, saved;
    sigemptyset(&host);
    sigaddset(&host, SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &host, &saved);
    gas::Error::Kind kind{};
    EXPECT_EQ(failure_of(scene, 3, folder / "mask.mp4", kind), "none");
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    char expected[64];
    std::snprintf(expected, sizeof expected, "SigBlk:\t%016llx\n", 1ULL << (SIGUSR1 - 1));
    EXPECT_EQ(read_file(folder / "mask"), expected);
}

// A host that reaps no children (SIGCHLD ignored, or SA_NOCLDWAIT), so that the kernel would
// leave no exit status: a failing ffmpeg still fails the video, with the status it ended with.
TEST(VideoSignals, AFailingFfmpegFailsTheVideoAlsoWhenTheHostReapsNoChildren) {
    FakeFfmpeg fake;
    Folder folder;
    Scene scene;
    struct sigaction saved {};
    sigaction(SIGCHLD, nullptr, &saved);
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGCHLD ignored" : "SA_NOCLDWAIT");
        struct sigaction no_wait {};
        no_wait.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        no_wait.sa_flags = ignored ? 0 : SA_NOCLDWAIT;
        sigemptyset(&no_wait.sa_mask);
        sigaction(SIGCHLD, &no_wait, nullptr);
        gas::Error::Kind kind{};
        EXPECT_EQ(failure_of(scene, 3, folder / "ends-badly.mp4", kind),
                  "ffmpeg failed (exit status 1): cannot finish");
        EXPECT_EQ(kind, gas::Error::Kind::external);
        EXPECT_EQ(folder.names(), std::vector<std::string>{});
    }
    sigaction(SIGCHLD, &saved, nullptr);
}

// Two videos on two threads: the second's ffmpeg stops reading after the first video has ended.
// The second fails as ffmpeg's failure; nothing the first did or undid ends the process.
TEST(VideoSignals, AVideoEndingOnOneThreadChangesNothingForAnotherStillRunning) {
    FakeFfmpeg fake;
    Folder folder;
    struct sigaction saved {};
    sigaction(SIGPIPE, nullptr, &saved);
    signal(SIGPIPE, SIG_DFL);
    Scene first, second;
    std::thread first_video([&] {
        gas::record_video(first.offscreen, first.session, 40, (folder / "first.mp4").c_str());
    });
    // The second begins while the first runs: once the first's temporary file is there.
    auto first_running = [&] {
        for (const std::string& name : folder.names())
            if (name.rfind(".first.mp4.", 0) == 0) return true;
        return false;
    };
    while (!first_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gas::Error::Kind kind{};
    std::string message;
    std::thread second_video(
        [&] { message = failure_of(second, 1000000, folder / "waits.mp4", kind); });
    first_video.join();
    write_file(folder / "first-done", "");
    second_video.join();
    EXPECT_EQ(kind, gas::Error::Kind::external);
    EXPECT_EQ(message, "ffmpeg stopped reading pictures (exit status 3): gave up");
    EXPECT_EQ(read_file(folder / "first.mp4"), "video\n");
    sigaction(SIGPIPE, &saved, nullptr);
}

// A video that ffmpeg made whole but that cannot be put in place is the file's failure, not
// ffmpeg's: here the destination became a folder meanwhile.
TEST(VideoErrors, AFailureToPutTheVideoInPlaceIsAFileError) {
    FakeFfmpeg fake;
    Folder folder;
    Scene scene;
    gas::Error::Kind kind{};
    const std::string path = folder / "folder-replaced.mp4";
    const std::string message = failure_of(scene, 3, path, kind);
    EXPECT_EQ(kind, gas::Error::Kind::file);
    EXPECT_EQ(message, path + ": not a regular file");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"folder-replaced.mp4"});
}

// A frame count outside 1 to MAX_VIDEO_FRAMES is refused before anything starts: no frame runs,
// no file is made, no ffmpeg runs.
TEST(VideoErrors, AFrameCountOutOfRangeIsRefusedBeforeAnything) {
    FakeFfmpeg fake;
    Folder folder;
    Scene scene;
    for (const long long frames : {0LL, -1LL, gas::MAX_VIDEO_FRAMES + 1, -gas::MAX_VIDEO_FRAMES}) {
        SCOPED_TRACE(frames);
        const double time_before = scene.session.settings().sim_time;
        gas::Error::Kind kind{};
        const std::string message = failure_of(scene, frames, folder / "clip.mp4", kind);
        EXPECT_EQ(kind, gas::Error::Kind::argument);
        EXPECT_EQ(message, "a video's frame count takes 1 to 1000000, not " + std::to_string(frames));
        EXPECT_EQ(scene.session.settings().sim_time, time_before);
        EXPECT_EQ(folder.names(), std::vector<std::string>{});
    }
}

} // namespace
