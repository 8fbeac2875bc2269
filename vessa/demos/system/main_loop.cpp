#include "vessa/demos/system/main_loop.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "logger/logger.h"
#include "vessa/demos/system/audio_effect.h"
#include "vessa/demos/system/audio_output.h"
#include "vessa/demos/system/display.h"
#include "vessa/demos/system/event_source.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/demos/system/video_effect.h"

namespace {

uint32_t* main_loop_frame_buffer;

// TERM and INT end the show between two frames; the line and the exit status
// tell a script that it was stopped, not that it ran to its end.
std::atomic<int> main_loop_stop_signal;
std::atomic<int64_t> main_loop_stop_at_ns;
volatile sig_atomic_t main_loop_stop_said;
const char main_loop_stopped_by_term[] = "the show was stopped (SIGTERM).\n";
const char main_loop_stopped_by_int[] = "the show was stopped (SIGINT).\n";
// timeout sends its TERM to the show and then to the show's process group: a
// repeat this soon is the same stop, a later one ends the show at once.
constexpr int64_t main_loop_same_stop_ns = 500000000;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the signal handlers share these");

const char* main_loop_signal_name(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

int64_t main_loop_now_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Async-signal-safe: the signal handlers end the program through it too.
[[noreturn]] void main_loop_end_stopped(int signal)
{
    ::signal(signal, SIG_DFL);
    // The handler may run on a thread that blocks the signal.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// Says the stop unless the loop has, and ends; write() alone, from a handler.
[[noreturn]] void main_loop_end_stopped_now(int signal)
{
    if (!main_loop_stop_said) {
        if (signal == SIGINT)
            (void)!write(STDERR_FILENO, main_loop_stopped_by_int, sizeof main_loop_stopped_by_int - 1);
        else
            (void)!write(STDERR_FILENO, main_loop_stopped_by_term, sizeof main_loop_stopped_by_term - 1);
    }
    main_loop_end_stopped(signal);
}

void main_loop_on_stop_signal(int signal)
{
    int64_t now = main_loop_now_ns();
    // The time before the signal: a handler on another thread that sees the signal sees the time.
    int64_t unset = 0;
    main_loop_stop_at_ns.compare_exchange_strong(unset, now);
    int first = 0;
    if (main_loop_stop_signal.compare_exchange_strong(first, signal)) {
        // A start or a frame that keeps the loop from the stop is not waited for.
        alarm(1);
        return;
    }
    // The other signal while the show stops changes nothing.
    if (first != signal || now - main_loop_stop_at_ns.load() < main_loop_same_stop_ns)
        return;
    main_loop_end_stopped_now(signal);
}

void main_loop_on_stop_timeout(int)
{
    if (int signal = main_loop_stop_signal.load())
        main_loop_end_stopped_now(signal);
}

void main_loop_catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = main_loop_on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = main_loop_on_stop_timeout;
    sigaction(SIGALRM, &action, nullptr);
}

} // namespace

int main_loop(system_object* s)
{
    system_object_set_current(s);
    video_effect* video = s->video_root;
    // Before the display: its video driver leaves signals that are caught alone.
    main_loop_catch_stop_signals();

    if (s->no_sound) {
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_INFO, "audio: no sound mode.");
    } else if (!audio_open(s->audio_device_name, s->sample_rate)) {
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_ERROR, "audio: cannot open.");
        audio_log_open_failure(s->audio_device_name);
        return 1;
    }
    if (!display_open(s->title, s->width, s->height)) {
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_ERROR, "video: cannot open.");
        return 1;
    }
    s->events = event_source_instantiate();
    s->sample_rate = audio_sample_rate();
    s->frames_per_audio_block = audio_frames_per_block();

    main_loop_frame_buffer =
        static_cast<uint32_t*>(calloc(size_t(s->width) * size_t(s->height), sizeof(uint32_t)));
    if (!video->init(video)) {
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_ERROR, "couldn't create video effect.");
        return 1;
    }
    video->resize(video, s->width, s->height);
    video->render(video, main_loop_frame_buffer, 0.0);

    audio_start_clock();

    for (;;) {
        display_present(main_loop_frame_buffer);
        if (!s->running || main_loop_stop_signal.load())
            break;
        double t = demo_time();
        s->frame_period = (t - s->now + s->frame_period) * 0.5;
        s->now = t;
        if (t > s->end_time)
            s->running = 0;
        video->render(video, main_loop_frame_buffer, s->now);
    }

    if (int stop = main_loop_stop_signal.load()) {
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_INFO, "the show was stopped (%s) at %.1f s.",
            main_loop_signal_name(stop), s->now / 1000.0);
        main_loop_stop_said = 1;
        audio_close();
        display_close();
        fflush(nullptr);
        main_loop_end_stopped(stop);
    }
    audio_close();
    display_close();
    LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_INFO, "the show ended at %g s.", s->end_time / 1000.0);
    return 0;
}

void display_cleanup_callback()
{
    LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_INFO, "done.");
    system_object* s = system_object_current();
    // The audio thread renders the audio root until the stream is closed.
    audio_stop();
    audio_close();
    free(main_loop_frame_buffer);
    main_loop_frame_buffer = nullptr;
    if (s->video_root)
        s->video_root->destroy(s->video_root);
    if (s->audio_root)
        s->audio_root->destroy(s->audio_root);
}
