#include "vessa/demos/modplug/sound_file.h"

#include <libmodplug/modplug.h>
#include <libmodplug/stdafx.h>
#include <libmodplug/sndfile.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "logger/logger.h"

static_assert(sizeof(modplug_settings) == sizeof(ModPlug_Settings), "settings record");

struct modplug_module {
    CSoundFile *sound_file;
    void *storage;
    int checked;  // the class's fields agree with the library's own accessors
    std::atomic<pattern_cell_callback> callback;
    std::atomic<double> ms_per_tick;  // 0 while there is no timing
    std::atomic<int> ticks_per_row;
};

// The class as this build of the library lays it out may be larger than the
// header says: give its constructor room to spare.
static const size_t sound_file_slack = 1 << 16;

double modplug_ms_per_tick(unsigned tempo, unsigned tempo_factor)
{
    if (tempo == 0)
        return 0.0;
    unsigned numerator = tempo_factor * 5000u;
    unsigned denominator = tempo * 256u;
    return double(numerator) / double(denominator);
}

void modplug_get_settings(modplug_settings *settings)
{
    ModPlug_GetSettings(reinterpret_cast<ModPlug_Settings *>(settings));
}

// The library's settings call only stores the record; the mixer takes them here.
static void sound_file_apply_settings(const modplug_settings *s)
{
    CSoundFile::SetWaveConfig(s->frequency, s->bits, s->channels);
    CSoundFile::SetMixConfig(s->stereo_separation, s->max_mix_channels);
    CSoundFile::SetWaveConfigEx(s->flags & MODPLUG_ENABLE_SURROUND, !(s->flags & MODPLUG_ENABLE_OVERSAMPLING),
                                s->flags & MODPLUG_ENABLE_REVERB, true, s->flags & MODPLUG_ENABLE_MEGABASS,
                                s->flags & MODPLUG_ENABLE_NOISE_REDUCTION, false);
    CSoundFile::SetResamplingMode(s->resampling_mode);
    if (s->flags & MODPLUG_ENABLE_REVERB)
        CSoundFile::SetReverbParameters(s->reverb_depth, s->reverb_delay);
    if (s->flags & MODPLUG_ENABLE_MEGABASS)
        CSoundFile::SetXBassParameters(s->bass_amount, s->bass_range);
    if (s->flags & MODPLUG_ENABLE_SURROUND)
        CSoundFile::SetSurroundParameters(s->surround_depth, s->surround_delay);
}

void modplug_set_settings(const modplug_settings *settings)
{
    ModPlug_SetSettings(reinterpret_cast<const ModPlug_Settings *>(settings));
    sound_file_apply_settings(settings);
}

// The fields this module reads must agree with what the library's own
// (compiled) accessors report, or the header does not describe this build.
static int sound_file_check_layout(const CSoundFile *f)
{
    unsigned orders = 0, rows = 0;
    for (unsigned i = 0; i < MAX_ORDERS && f->Order[i] != 0xFF; i++) {
        if (f->Order[i] >= MAX_PATTERNS)
            continue;
        orders++;
        rows += f->PatternSize[f->Order[i]];
    }
    if (f->GetNumPatterns() != orders || f->GetMaxPosition() != rows)
        return 0;
    if (f->GetNumChannels() != f->m_nChannels || f->m_nChannels == 0 || f->m_nChannels > MAX_CHANNELS)
        return 0;
    if (f->m_nMusicSpeed != f->m_nDefaultSpeed || f->m_nMusicTempo != f->m_nDefaultTempo)
        return 0;
    return f->m_nTempoFactor == 128 && f->m_nBufferCount == 0 && f->m_nTotalCount == 0;
}

static void sound_file_publish_timing(modplug_module *m)
{
    const CSoundFile *f = m->sound_file;
    m->ms_per_tick.store(modplug_ms_per_tick(f->m_nMusicTempo, f->m_nTempoFactor), std::memory_order_relaxed);
    m->ticks_per_row.store(int(f->m_nMusicSpeed), std::memory_order_relaxed);
}

modplug_module *modplug_load(const void *data, int size)
{
    if (!data || size <= 0)
        return nullptr;
    void *storage = calloc(1, sizeof(CSoundFile) + sound_file_slack);
    if (!storage)
        return nullptr;
    CSoundFile *f = new (storage) CSoundFile;
    if (!f->Create(static_cast<const BYTE *>(data), DWORD(size))) {
        f->~CSoundFile();
        free(storage);
        return nullptr;
    }
    modplug_module *m = new (std::nothrow) modplug_module;
    if (!m) {
        f->Destroy();
        f->~CSoundFile();
        free(storage);
        return nullptr;
    }
    m->sound_file = f;
    m->storage = storage;
    m->callback.store(nullptr);
    m->ticks_per_row.store(0);
    m->ms_per_tick.store(0.0);
    m->checked = sound_file_check_layout(f);
    if (!m->checked) {
        LOG(VESSA_DEMOS_MODPLUG_MODPLUG_PLAYER, LOG_PRIORITY_ERROR,
            "module class layout does not match the library; playing without note reports.");
        return m;
    }
    modplug_settings settings;
    modplug_get_settings(&settings);
    f->SetRepeatCount(settings.loop_count);
    // Not set by loading: a full count makes the first read begin row 0.
    f->m_nTickCount = f->m_nMusicSpeed;
    sound_file_publish_timing(m);
    return m;
}

void modplug_unload(modplug_module *module)
{
    if (!module)
        return;
    module->sound_file->Destroy();
    module->sound_file->~CSoundFile();
    free(module->storage);
    delete module;
}

pattern_cell_callback sound_file_set_pattern_cell_callback(modplug_module *module, pattern_cell_callback callback)
{
    return module->callback.exchange(callback);
}

void modplug_set_pattern_cell_callback(modplug_module *module, pattern_cell_callback callback)
{
    if (module)
        sound_file_set_pattern_cell_callback(module, callback);
}

int modplug_get_tick_timing(modplug_module *module, double *ms_per_tick, int *ticks_per_row)
{
    if (!module)
        return 0;
    double ms = module->ms_per_tick.load(std::memory_order_relaxed);
    if (!(ms > 0.0))
        return 0;
    if (ms_per_tick)
        *ms_per_tick = ms;
    if (ticks_per_row)
        *ticks_per_row = module->ticks_per_row.load(std::memory_order_relaxed);
    return 1;
}

int modplug_reports_rows(const modplug_module *module)
{
    return module && module->checked;
}

// Reports the cells of the row the last tick began, every channel in order.
static void sound_file_process_row(modplug_module *m, unsigned ticks_done, unsigned tempo, unsigned factor)
{
    pattern_cell_callback callback = m->callback.load(std::memory_order_acquire);
    const CSoundFile *f = m->sound_file;
    if (!callback || f->m_nPattern >= MAX_PATTERNS)
        return;
    const MODCOMMAND *cells = f->Patterns[f->m_nPattern];
    unsigned channels = f->m_nChannels;
    if (!cells || f->m_nRow >= f->PatternSize[f->m_nPattern] || channels > MAX_CHANNELS)
        return;
    // In doubles: the product overflows 32 bits after a few minutes.
    double time = tempo ? double(factor) * double(ticks_done) * 5000.0 / (double(tempo) * 256.0) : 0.0;
    const MODCOMMAND *row = cells + size_t(f->m_nRow) * channels;
    for (unsigned c = 0; c < channels; c++) {
        const MODCOMMAND &cell = row[c];
        int volume = cell.vol;
        if (volume == 0)
            volume = cell.instr < MAX_SAMPLES ? f->Ins[cell.instr].nGlobalVol & 0xFF : 0;
        callback(time, int(c), cell.note, cell.instr, cell.volcmd, volume, cell.command, cell.param);
    }
}

int modplug_read(modplug_module *module, void *buffer, int bytes)
{
    if (!module || !buffer || bytes <= 0)
        return 0;
    CSoundFile *f = module->sound_file;
    unsigned frame_bytes = (CSoundFile::gnBitsPerSample / 8) * CSoundFile::gnChannels;
    if (frame_bytes == 0)
        return 0;
    unsigned frames = unsigned(bytes) / frame_bytes;
    if (!module->checked)
        return int(f->Read(buffer, frames * frame_bytes) * frame_bytes);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    unsigned done = 0;
    while (done < frames) {
        if (f->m_nBufferCount == 0) {
            // A tick begins: one frame runs its row processing.
            unsigned ticks_done = f->m_nTotalCount, tempo = f->m_nMusicTempo, factor = f->m_nTempoFactor;
            unsigned got = f->Read(out + size_t(done) * frame_bytes, frame_bytes);
            if (got == 0)
                break;
            if (f->m_nTickCount == 0 && f->m_nTotalCount != ticks_done)
                sound_file_process_row(module, ticks_done, tempo, factor);
            sound_file_publish_timing(module);
            done += got;
            continue;
        }
        unsigned want = frames - done;
        if (want > f->m_nBufferCount)
            want = f->m_nBufferCount;
        unsigned got = f->Read(out + size_t(done) * frame_bytes, want * frame_bytes);
        if (got == 0)
            break;
        done += got;
    }
    return int(done * frame_bytes);
}
