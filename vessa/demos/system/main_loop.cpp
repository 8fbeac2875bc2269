#include "vessa/demos/system/main_loop.h"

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

} // namespace

int main_loop(system_object* s)
{
    system_object_set_current(s);
    video_effect* video = s->video_root;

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
        if (!s->running)
            break;
        double t = demo_time();
        s->frame_period = (t - s->now + s->frame_period) * 0.5;
        s->now = t;
        if (t > s->end_time)
            s->running = 0;
        video->render(video, main_loop_frame_buffer, s->now);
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
