#include "vessa/demos/quill/picture_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/vessa/demos/quill/picture_files.h"
#include "vessa/demos/quill/projector.h"

namespace {

// A picture that arrives slowly: its first read waits until the test lets it go on, so the
// decode is held up in the middle, as a slow download holds a fetch thread.
struct stalled_stream {
    mem_stream inner;
    stream_read_slot read;  // the memory stream's own
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, released = false;
};
stalled_stream *stalled = nullptr;

int stalled_read(void *buffer, unsigned size, unsigned count, stream *s)
{
    stalled_stream *slow = stalled;
    {
        std::unique_lock<std::mutex> hold(slow->mutex);
        slow->reading = true;
        slow->changed.notify_all();
        slow->changed.wait(hold, [slow] { return slow->released; });
    }
    return slow->read(buffer, size, count, s);
}

TEST(PictureSlots, AFrameIsDrawnWhileAFetchThreadDecodes)
{
    picture_slots_reset();
    projector *p = projector_new(nullptr);
    p->init(p);
    p->resize(p, 32, 24);
    picture_slots_set_projector(p);

    jpeg_picture picture;
    picture.width = 32;
    picture.height = 24;
    picture.components = 1;
    picture.samples.assign(32 * 24, 200);
    bytes data = encode_jpeg(picture);
    stalled_stream slow;
    mem_stream_open(&slow.inner, data.data(), int64_t(data.size()), "rb");
    slow.read = slow.inner.base.stream_read;
    slow.inner.base.stream_read = stalled_read;
    stalled = &slow;

    int value = -1;
    std::thread fetch([&] { value = add_projector_image(&slow.inner.base); });
    {
        std::unique_lock<std::mutex> hold(slow.mutex);
        slow.changed.wait(hold, [&] { return slow.reading; });
    }
    // The decode is under way: the main thread's frame takes the picture lock.
    std::mutex frame_mutex;
    std::condition_variable frame_changed;
    bool drawn = false;
    int count_during_decode = -1;
    std::thread frame([&] {
        std::vector<uint32_t> pixels(32 * 24, 0);
        picture_slots_lock();
        count_during_decode = picture_slots_count();
        p->render(p, pixels.data(), 0.0);
        picture_slots_unlock();
        std::lock_guard<std::mutex> hold(frame_mutex);
        drawn = true;
        frame_changed.notify_all();
    });
    bool drawn_during_decode;
    {
        // Only a guard against a deadlock: the frame needs no time of its own.
        std::unique_lock<std::mutex> hold(frame_mutex);
        drawn_during_decode = frame_changed.wait_for(hold, std::chrono::seconds(10), [&] { return drawn; });
    }
    {
        std::lock_guard<std::mutex> hold(slow.mutex);
        slow.released = true;
        slow.changed.notify_all();
    }
    fetch.join();
    frame.join();
    stalled = nullptr;
    EXPECT_TRUE(drawn_during_decode) << "the picture lock was held while the picture decoded";
    EXPECT_EQ(count_during_decode, 0);
    EXPECT_EQ(value, 1);
    picture_slots_lock();
    EXPECT_EQ(picture_slots_count(), 1);
    EXPECT_EQ(picture_slots_value(0), 1);
    EXPECT_EQ(p->count, 1);
    EXPECT_EQ(p->slides[0].picture.width, 32);
    picture_slots_unlock();

    picture_slots_set_projector(nullptr);
    picture_slots_reset();
    p->destroy(p);
}

// Reads that wait until the test lets them go on, counting how many are held at once.
struct held_reads {
    std::mutex mutex;
    std::condition_variable changed;
    int reading = 0, most = 0;
    bool released = false;
};
held_reads *held = nullptr;
stream_read_slot memory_read = nullptr;

int held_read(void *buffer, unsigned size, unsigned count, stream *s)
{
    {
        std::unique_lock<std::mutex> hold(held->mutex);
        held->reading++;
        held->most = std::max(held->most, held->reading);
        held->changed.notify_all();
        held->changed.wait(hold, [] { return held->released; });
        held->reading--;
    }
    return memory_read(buffer, size, count, s);
}

// Thirty-six fetch threads may decode at once; only four decode at a time, so that the
// memory of their decoding stays that of four pictures.
TEST(PictureSlots, FourPicturesDecodeAtATime)
{
    picture_slots_reset();
    projector *p = projector_new(nullptr);
    p->init(p);
    p->resize(p, 32, 24);
    picture_slots_set_projector(p);
    jpeg_picture picture;
    picture.width = 16;
    picture.height = 16;
    picture.components = 1;
    picture.samples.assign(16 * 16, 100);
    bytes data = encode_jpeg(picture);
    const int threads = 8;
    std::vector<mem_stream> streams(threads);
    held_reads reads;
    held = &reads;
    std::vector<std::thread> fetches;
    for (mem_stream &m : streams) {
        mem_stream_open(&m, data.data(), int64_t(data.size()), "rb");
        memory_read = m.base.stream_read;
        m.base.stream_read = held_read;
        fetches.emplace_back([&m] { add_projector_image(&m.base); });
    }
    {
        std::unique_lock<std::mutex> hold(reads.mutex);
        reads.changed.wait_for(hold, std::chrono::seconds(10), [&] { return reads.reading == 4; });
        // Long enough for any other thread to reach its first read.
        reads.changed.wait_for(hold, std::chrono::milliseconds(500), [&] { return reads.reading > 4; });
        EXPECT_EQ(reads.reading, 4);
        reads.released = true;
        reads.changed.notify_all();
    }
    for (std::thread &t : fetches)
        t.join();
    held = nullptr;
    EXPECT_EQ(reads.most, 4);
    EXPECT_EQ(p->count, threads);
    picture_slots_set_projector(nullptr);
    picture_slots_reset();
    p->destroy(p);
}

// A refused picture and a missing projector add nothing and leave the table as it was.
TEST(PictureSlots, RefusedPicturesCountAsZero)
{
    picture_slots_reset();
    projector *p = projector_new(nullptr);
    p->init(p);
    p->resize(p, 32, 24);
    picture_slots_set_projector(p);
    test_stream many(many_scans_jpeg(4096, 4096, 1000), false);
    EXPECT_EQ(add_projector_image(many.s), 0);
    EXPECT_EQ(add_projector_image(nullptr), 0);
    picture_slots_set_projector(nullptr);
    test_stream good(encode_png(png_picture{2, 2, PNG_COLOR_TYPE_GRAY, 8, false, {1, 2, 3, 4}, {}, {}}), false);
    EXPECT_EQ(add_projector_image(good.s), 0);
    picture_slots_lock();
    EXPECT_EQ(picture_slots_count(), 3);
    EXPECT_EQ(picture_slots_value(0), 0);
    EXPECT_EQ(p->count, 0);
    picture_slots_unlock();
    picture_slots_reset();
    p->destroy(p);
}

// Fetch threads adding at once while frames draw, with nothing but the picture lock
// between them: every add lands in its own slot and slide, and (under the thread
// sanitizer) an add outside the lock is a reported race.
TEST(PictureSlots, FetchThreadsAddWhileFramesDraw)
{
    picture_slots_reset();
    projector *p = projector_new(nullptr);
    p->init(p);
    p->resize(p, 32, 24);
    picture_slots_set_projector(p);

    constexpr int threads = 4, each = 6;  // 24 adds, all kept in the 36 slots
    std::vector<bytes> pictures;
    for (int i = 0; i < threads * each; i++) {
        jpeg_picture picture;
        picture.width = 8 + i;  // the width tells the pictures apart
        picture.height = 8;
        picture.components = 1;
        picture.samples.assign(size_t(picture.width) * 8, uint8_t(10 * i));
        pictures.push_back(encode_jpeg(picture));
    }
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<int> values(pictures.size(), -1);
    std::vector<std::thread> fetches;
    for (int t = 0; t < threads; t++)
        fetches.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < each; k++) {
                int i = t * each + k;
                test_stream in(pictures[size_t(i)], false);
                values[size_t(i)] = add_projector_image(in.s);
            }
            finished++;
        });
    go = true;
    std::vector<uint32_t> pixels(32 * 24, 0);
    int frames = 0, last_count = 0;
    bool counts_grow = true;
    do {
        picture_slots_lock();
        int count = picture_slots_count();
        counts_grow = counts_grow && count >= last_count && count == p->count;
        last_count = count;
        p->render(p, pixels.data(), 0.0);
        picture_slots_unlock();
        frames++;
    } while (finished.load() < threads);
    for (std::thread &f : fetches)
        f.join();
    EXPECT_GT(frames, 0);
    EXPECT_TRUE(counts_grow) << "a frame saw the table and the projector disagree";

    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < threads * each; i++)
        EXPECT_EQ(sorted[size_t(i)], i + 1) << "the values of the adds are 1 to 24, each once";
    picture_slots_lock();
    ASSERT_EQ(picture_slots_count(), threads * each);
    ASSERT_EQ(p->count, threads * each);
    for (int i = 0; i < threads * each; i++) {
        int value = values[size_t(i)];
        if (value < 1 || value > p->count)
            continue;
        // The value names the slide of this add's picture.
        EXPECT_EQ(p->slides[value - 1].picture.width, 8 + i) << "add " << i;
        bool recorded = false;
        for (int slot = 0; slot < threads * each; slot++)
            recorded = recorded || picture_slots_value(slot) == value;
        EXPECT_TRUE(recorded) << "value " << value;
    }
    picture_slots_unlock();

    picture_slots_set_projector(nullptr);
    picture_slots_reset();
    p->destroy(p);
}

// A picture that varies from pixel to pixel, so that a row or column taken from the wrong place
// shows in the frame.
bytes varied_png(int width, int height, bool interlaced)
{
    png_picture p;
    p.width = width;
    p.height = height;
    p.interlaced = interlaced;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            p.samples.insert(p.samples.end(), {uint16_t(h >> 24), uint16_t((h >> 16) & 0xFF), uint16_t((x ^ y) & 0xFF)});
        }
    return encode_png(p);
}

bytes varied_jpeg(int width, int height)
{
    jpeg_picture p;
    p.width = width;
    p.height = height;
    p.components = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.samples.push_back(uint8_t((x / 16 + y / 16) % 2 ? 230 : 20));
    return encode_jpeg(p);
}

// Columns alternately black and white: decoded at a quarter or less, each pixel is the grey
// between them; taken column by column from the whole picture, black or white.
bytes striped_jpeg(int width, int height)
{
    jpeg_picture p;
    p.width = width;
    p.height = height;
    p.components = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.samples.push_back(uint8_t(x % 2 ? 255 : 0));
    return encode_jpeg(p);
}

std::vector<uint32_t> frame_at_zoom_1(projector *p, int n)
{
    std::vector<uint32_t> pixels(size_t(p->width) * p->height, 0x00203040);
    p->projector_select(p, n);
    p->projector_zoom(p, n, 1.0f);
    p->render(p, pixels.data(), 0.0);
    return pixels;
}

// Stored and fetched pictures are kept no larger than the projector draws them at the show's
// zooms (below twice the frame): twice as wide as its frame when wider than high, else twice as
// high; smaller ones as they are. At zoom 1 the frame shows the same pixels as the whole
// picture would give. A JPEG is decoded scaled down by the library, a PNG (interlaced too)
// decimated as it decodes; one wider than 16384 is refused before it is decoded, its size told.
TEST(PictureSlots, PicturesAreKeptAtTheSizeTheProjectorShows)
{
    const int refused = -1, any = -1;
    const struct {
        const char *what;
        bytes data;
        int width, height;  // as kept for a 320 x 240 projector; as declared when refused
        bool same_frame;    // the frame at zoom 1 is the whole picture's (scales that floats hold)
        int kept = 1;       // or refused
        int grey = any;     // every kept pixel's grey, within 40
    } cases[] = {
        {"png 1280x960", varied_png(1280, 960, false), 640, 480, true},
        {"png 1280x962", varied_png(1280, 962, false), 640, 481, true},
        {"png 2560x640", varied_png(2560, 640, false), 640, 160, true},
        {"png 480x1920", varied_png(480, 1920, false), 120, 480, true},
        {"png 960x960", varied_png(960, 960, false), 480, 480, true},
        {"interlaced png 1280x640", varied_png(1280, 640, true), 640, 320, true},
        {"jpeg 2560x1920", varied_jpeg(2560, 1920), 640, 480, false},
        // Decoded at 2/8 (1024 x 768; 1/8 gives 512 x 384), then decimated.
        {"striped jpeg 4096x3072", striped_jpeg(4096, 3072), 640, 480, false, 1, 128},
        // At 6/8: 750 x 525.
        {"striped jpeg 1000x700", striped_jpeg(1000, 700), 640, 448, false},
        // At 1/8: 512 x 512.
        {"striped jpeg 4096x4096", striped_jpeg(4096, 4096), 480, 480, false, 1, 128},
        {"png 2048x1024", varied_png(2048, 1024, false), 640, 320, false},
        {"png 2048x1025", varied_png(2048, 1025, false), 640, 320, false},
        {"png 16385x2", varied_png(16385, 2, false), 16385, 2, false, refused},
        {"png 1920x1080", varied_png(1920, 1080, false), 640, 360, false},
        {"interlaced png 1024x2048", varied_png(1024, 2048, true), 240, 480, false},
        {"interlaced png 1025x2048", varied_png(1025, 2048, true), 240, 480, false},
        {"png 1000x700", varied_png(1000, 700, false), 640, 448, true},
        {"png 700x500", varied_png(700, 500, false), 640, 457, false},
        {"png 4096x100", varied_png(4096, 100, false), 640, 15, false},
        {"png 100x4000", varied_png(100, 4000, false), 12, 480, false},
        {"png 641x640", varied_png(641, 640, false), 640, 639, false},
        {"png 640x640", varied_png(640, 640, false), 480, 480, false},
        {"png 400x300", varied_png(400, 300, false), 400, 300, true},
        {"png 320x240", varied_png(320, 240, false), 320, 240, true},
        {"png 200x480", varied_png(200, 480, false), 200, 480, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        picture_slots_reset();
        projector *p = projector_new(nullptr);
        p->init(p);
        p->resize(p, 320, 240);
        picture_slots_set_projector(p);
        test_stream in(c.data, false);
        image_refusal told{-2, -2, -2, -2, -2, -2};
        int value = add_projector_image(in.s, &told);
        picture_slots_set_projector(nullptr);
        EXPECT_EQ(value, c.kept == refused ? 0 : 1);
        EXPECT_EQ(told.width, c.kept == refused ? c.width : 0);
        EXPECT_EQ(told.height, c.kept == refused ? c.height : 0);
        // The other rows go on.
        if (p->count != (c.kept == refused ? 0 : 1) || c.kept == refused) {
            EXPECT_EQ(p->count, c.kept == refused ? 0 : 1);
            picture_slots_reset();
            p->destroy(p);
            continue;
        }
        const image &held = p->slides[0].picture;
        EXPECT_EQ(held.width, c.width);
        EXPECT_EQ(held.height, c.height);
        EXPECT_EQ(held.pitch, c.width);
        if (c.grey != any) {
            int off = 0;
            for (int i = 0; i < held.width * held.height; i++)
                off += std::abs(int(held.pixels[i] & 0xFF) - c.grey) > 40;
            EXPECT_EQ(off, 0);
        }
        if (c.same_frame) {
            projector *whole = projector_new(nullptr);
            whole->init(whole);
            whole->resize(whole, 320, 240);
            test_stream again(c.data, false);
            ASSERT_EQ(whole->projector_add(whole, again.s), 1);
            // Wherever the whole picture draws (its float scale may leave the last row or
            // column undrawn), the kept one draws the same pixel.
            std::vector<uint32_t> kept = frame_at_zoom_1(p, 1), full = frame_at_zoom_1(whole, 1);
            int drawn = 0, differing = 0;
            for (size_t i = 0; i < full.size(); i++)
                if (full[i] != 0x00203040) {
                    drawn++;
                    differing += kept[i] != full[i];
                }
            EXPECT_GT(drawn, 0);
            EXPECT_EQ(differing, 0);
            whole->destroy(whole);
        }
        picture_slots_reset();
        p->destroy(p);
    }
}

} // namespace
