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

} // namespace
