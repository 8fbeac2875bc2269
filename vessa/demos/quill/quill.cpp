/*
 * Turns music cells into time-stamped messages and carries out what those messages ask for.
 * music_cell_callback builds a message, stamps it through show_stamp and hands it to
 * show_receiver; the callbacks take the time back out of the envelope and leave it in atomics that
 * the timelines share. A "rub" value of 1 or less also selects another picture slot at random.
 * selectors_init comes first: it makes the receiver and interns the atoms, and music_cell_callback
 * does nothing while the receiver is null.
 */
#include "vessa/demos/quill/quill.h"

#include <cstdlib>
#include <mutex>

#include "vessa/demos/quill/picture_slots.h"
#include "vessa/demos/quill/stutter.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/library/random.h"
#include "vessa/messaging/libffi_definitions.h"
#include "vessa/messaging/receiver.h"
#include "vessa/scripting/atom.h"
#include "vessa/scripting/bytecode_stream.h"
#include "vessa/scripting/message_envelope.h"

// The large negative times lie far before a song that starts at 0, so they read as events long
// past and not as one happening at the start.
std::atomic<double> last_ice_time{-1000.0};
std::atomic<double> rub_time{-10000.0};
std::atomic<unsigned> rub_value{32};
std::atomic<double> rub_switch_time{-10000.0};
std::atomic<double> blur_start_time{-10000.0};
std::atomic<unsigned> blur_size{32};
std::atomic<double> block_min_rows{1.0 / 60};
std::atomic<double> block_scale_rows{1.5};
std::atomic<double> block_range_rows{0.0};
std::atomic<float> echo_gain{0.38f};
std::atomic<double> repeat_base{0.0};
std::atomic<int> repeat_rebase{0};
std::atomic<double> repeat_offset{0.0};
std::atomic<double> speed_base{1.0};
// The start values: block scale 1.5 (limited to 1), block minimum 1/60, repeat 0, echo 0.38.
std::atomic<float> show_gauges[4] = {1.0f, float(1.0 / 60), 0.0f, 0.38f};

receiver *show_receiver = nullptr;
periodic_trigger *show_text_trigger = nullptr;
periodic_trigger *show_rub_trigger = nullptr;
stutter *show_stutter = nullptr;
effect *show_fireworks = nullptr;
void (*show_set_brightness)(effect *target, int value) = nullptr;
std::atomic<int> show_last_alpha{256};
std::atomic<double> show_block_offset{0.0};

namespace {

enum { show_channels = 32 };
std::atomic<int> channel_flags[show_channels];
atom *ice_atom, *alpha_atom, *rub_atom;

} // namespace

// Each store is atomic on its own but the set is not: a thread reading during the reset can meet a
// mix of old and start values. The receiver, triggers, effect pointers and show_last_alpha are
// left as they are.
void show_timeline_reset()
{
    last_ice_time = -1000.0;
    rub_time = -10000.0;
    rub_value = 32;
    rub_switch_time = -10000.0;
    blur_start_time = -10000.0;
    blur_size = 32;
    block_min_rows = 1.0 / 60;
    block_scale_rows = 1.5;
    block_range_rows = 0.0;
    echo_gain = 0.38f;
    repeat_base = 0.0;
    repeat_rebase = 0;
    repeat_offset = 0.0;
    speed_base = 1.0;
    show_block_offset = 0.0;
    // These values repeat the initializers of show_gauges and have to change together with them.
    show_gauge(1, 1.5);
    show_gauge(2, 1.0 / 60);
    show_gauge(3, 0.0);
    show_gauge(4, 0.38f);
    for (std::atomic<int> &flag : channel_flags)
        flag = 0;
}

void show_gauge(int n, double value)
{
    if (n < 1 || n > 4)
        return;
    // NaN fails both comparisons and so ends at 0; 1.5 gives 1, 0.25 stays, -2 gives 0.
    show_gauges[n - 1] = static_cast<float>(value > 1.0 ? 1.0 : value > 0.0 ? value : 0.0);
}

// Dividing by 2^32 keeps the result below 1: the highest draw, 4294967295, gives just under it.
// rub_callback relies on this when it scales a draw to an index.
double show_random()
{
    static std::once_flag seeded;
    std::call_once(seeded, [] { mt_seed(mt_clock_seed()); });
    return mt_next() * (1.0 / 4294967296.0);
}

// With song time 1000, a block offset of 20 and 5 ms left in the stutter the stamp is 1025. The
// pointer is copied once, so the test and the use see the same stutter.
double show_stamp(double time)
{
    stutter *s = show_stutter;
    time += show_block_offset.load(std::memory_order_relaxed);
    return s ? time + stutter_remaining_ms(s) : time;
}

void selectors_init()
{
    ice_atom = atom_intern("ice");
    alpha_atom = atom_intern("alpha");
    rub_atom = atom_intern("rub");
    show_receiver = receiver_new(nullptr);
    show_receiver->define(show_receiver, rub_atom, 1, as_definition_function(rub_callback));
    show_receiver->mute(show_receiver, rub_atom);
    show_receiver->define(show_receiver, ice_atom, 0, as_definition_function(ice_callback));
    show_receiver->define(show_receiver, alpha_atom, 1, as_definition_function(alpha_callback));
}

// Takes over the message. If either allocation failed, both pointers go to the release call
// together, so callers may pass the result of a failed bytecode_stream_new without testing it.
static void show_file(bytecode_stream *message, void *target, double time)
{
    message_envelope *envelope = message_envelope_new(nullptr);
    if (!message || !envelope) {
        receiver_release_message(message, envelope);
        return;
    }
    envelope->target = target;
    envelope->time = time;
    show_receiver->receive(show_receiver, message, envelope);
}

static void show_file_alpha(int value, double time)
{
    bytecode_stream *message = bytecode_stream_new(nullptr);
    if (message) {
        // The argument goes in before its selector; "ice", defined with no argument, is pushed as
        // an atom alone.
        bytecode_stream_push_integer(message, value);
        bytecode_stream_push_atom(message, alpha_atom);
    }
    show_file(message, show_fireworks, time);
}

void music_cell_callback(double song_time, int channel, int, int instrument, int, int volume, int, int)
{
    if (!show_receiver)
        return;
    // Unsigned arithmetic makes instrument 0 wrap to a huge number, so one comparison accepts
    // exactly 1 to 4. These cells return before the channel test and leave the channel's flag
    // alone.
    unsigned kind = unsigned(instrument & 0xFF) - 1;
    if (kind <= 3) {
        bytecode_stream *message = bytecode_stream_new(nullptr);
        if (message)
            bytecode_stream_push_atom(message, ice_atom);
        show_file(message, nullptr, show_stamp(song_time));
        return;
    }
    if (channel < 0 || channel >= show_channels)
        return;
    // Volume 0 gives brightness 256, 16 gives 192 and 64 gives 0. The flag remembers that this
    // channel changed the brightness, so its next cell with an instrument other than 1 to 4 or 11
    // puts 256 back, once.
    if ((instrument & 0xFF) == 11) {
        show_file_alpha(256 - 4 * (volume & 0xFF), show_stamp(song_time));
        channel_flags[channel] = 1;
    } else if (channel_flags[channel]) {
        show_file_alpha(256, show_stamp(song_time));
        channel_flags[channel] = 0;
    }
}

void ice_callback(void *, message_envelope *envelope)
{
    if (envelope)
        last_ice_time = envelope->time;
}

void alpha_callback(void *target, int value, message_envelope *)
{
    // Recorded before the target is tested, so the value is kept even when there is no effect to
    // receive it.
    show_last_alpha = value;
    if (target && show_set_brightness)
        show_set_brightness(static_cast<effect *>(target), value);
}

void rub_callback(void *, int value, message_envelope *envelope)
{
    if (envelope)
        rub_time = envelope->time;
    rub_value = unsigned(value);
    if (value > 1)
        return;
    // Held from the count to the selection, so the index drawn still fits the slots when it is
    // used.
    picture_slots_lock();
    int count = picture_slots_count();
    if (count > 0) {
        int index = 0;
        // Draws again while the slot's value is zero, at most PICTURE_SLOTS times; if no draw
        // finds one, the last index is selected all the same. With 5 slots a draw of 0.5 gives
        // index 2.
        for (int draw = 0; draw < PICTURE_SLOTS; draw++) {
            index = int(show_random() * count);
            if (index > count - 1)
                index = count - 1;
            if (picture_slots_value(index))
                break;
        }
        picture_slots_select(index);
    }
    picture_slots_unlock();
    // Set even when there were no slots to choose from.
    if (envelope)
        rub_switch_time = envelope->time;
}
