// quill-probe audio SECONDS OUT.wav [module=URL]: the show's audio graph
// rendered offline on its own clock into a 44.1 kHz stereo 16-bit WAV.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/quill_probe/probe_args.h"
#include "tools/quill_probe/probe_command.h"
#include "tools/quill_probe/probe_data.h"
#include "vessa/demos/quill/audio_root.h"
#include "vessa/demos/quill/options.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/messaging/receiver.h"
#include "vessa/scripting/atom.h"
#include "vessa/scripting/message_envelope.h"

namespace {

// Shifting the value out byte by byte gives the little-endian order WAV needs whatever the host's
// own order; 44100 goes out as 44 AC 00 00.
void put32(FILE* f, uint32_t v)
{
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    fwrite(b, 1, 4, f);
}

void put16(FILE* f, uint16_t v)
{
    unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    fwrite(b, 1, 2, f);
}

void wav_header(FILE* f, uint32_t frames)
{
    // A frame is one 16-bit sample for each of two channels, so 4 bytes; one second gives 176400.
    uint32_t bytes = frames * 4;
    fwrite("RIFF", 1, 4, f);
    put32(f, 36 + bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, 2);
    put32(f, 44100);
    put32(f, 44100 * 4);
    put16(f, 4);
    put16(f, 16);
    fwrite("data", 1, 4, f);
    put32(f, bytes);
}

// The RIFF size, 36 bytes more than the samples, must fit in 32 bits.
const double audio_most_seconds = std::floor((4294967295.0 - 36.0) / 4.0 / 44100.0);

int audio_usage()
{
    fprintf(stderr, "usage: quill-probe audio SECONDS OUT.wav [module=URL]\n");
    return 2;
}

int audio_command(int argc, char** argv)
{
    double seconds = 0.0;
    if (argc < 2) {
        probe_usage_error(argc ? "OUT.wav is missing" : "SECONDS and OUT.wav are missing");
        return audio_usage();
    }
    // With three arguments only a bad third one gets here. With more, the third is blamed if it
    // lacks the module= prefix, otherwise the fourth.
    if (argc > 3 || (argc == 3 && strncmp(argv[2], "module=", 7) != 0)) {
        probe_usage_error("unexpected argument %s", argv[strncmp(argv[2], "module=", 7) != 0 ? 2 : 3]);
        return audio_usage();
    }
    // The upper bound keeps the frame count and the header's sizes within 32 bits, so this check
    // must come before any conversion below.
    if (!probe_number("SECONDS", argv[0], 0.0, audio_most_seconds, &seconds))
        return audio_usage();
    const char* url = argc == 3 ? argv[2] + 7 : show_options_instantiate()->module_url;
    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        fprintf(stderr, "quill-probe: cannot write %s\n", argv[1]);
        return 1;
    }
    // The result is ignored on purpose: a module that does not open earns a warning, and the
    // render goes on.
    probe_need(url);
    selectors_init();
    show_rub_trigger = periodic_trigger_new(nullptr);
    audio_root* root = audio_root_new(nullptr, url, show_rub_trigger);
    // 1764 frames are exactly 40 ms at 44100 Hz, so block start times fall on whole milliseconds.
    const int rate = 44100, frames = 1764;
    root->set_area_parameters(root, rate, frames, 2);

    long total = seconds > 0 ? long(seconds * rate) : 0;
    // The length is known up front, so the header is final and the file needs no seek back.
    wav_header(out, uint32_t(total));
    std::vector<float> block(frames * 2);
    std::vector<int16_t> pcm(frames * 2);
    double peak = 0.0;
    atom* queues[] = {atom_intern("ice"), atom_intern("alpha"), atom_intern("rub")};
    for (long done = 0; done < total;) {
        // The last block may be short: 0.05 seconds is 2205 frames, rendered as 1764 and then 441.
        int n = int(total - done < frames ? total - done : frames);
        double t = done * 1000.0 / rate;
        audio_buffer buffer = {block.data(), 0, n};
        root->render(root, &buffer, t);
        for (int i = 0; i < 2 * n; i++) {
            double v = block[i];
            // The peak is taken before clamping, so a printed value above 1 shows that samples
            // were clipped.
            peak = std::fabs(v) > peak ? std::fabs(v) : peak;
            double s = std::round(v * 32767.0);
            pcm[i] = int16_t(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
        }
        fwrite(pcm.data(), sizeof(int16_t), size_t(2 * n), out);
        // Messages due by now are taken as the video timeline would.
        message_envelope probe;
        // The envelope carries the start time of the block just written, so whatever these
        // messages change can be heard from the next block at the earliest.
        message_envelope_new(&probe);
        probe.time = t;
        for (atom* q : queues)
            show_receiver->eval_pending(show_receiver, q, &probe);
        done += n;
    }
    fclose(out);
    printf("peak %.6f\n", peak);
    return 0;
}

probe_command_registration audio_registration("audio", "SECONDS OUT.wav [module=URL]", audio_command);

} // namespace
