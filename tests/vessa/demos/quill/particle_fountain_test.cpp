/*
 * Exercises the particle fountain from its falloff curve and single emitters up to whole rendered
 * frames. The fixture seeds the random generator, creates a fountain, initialises it and gives it
 * a size; tests then pass explicit times to render and inspect the pixels or the particles.
 * Emitter tests need no fountain and call the force and decay functions on a local emitter.
 */
#include "vessa/demos/quill/particle_fountain.h"

#include "vessa/demos/quill/crt_rand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

struct fountain_fixture : ::testing::Test {
    particle_fountain *f = nullptr;
    static constexpr int width = 320, height = 240;
    // render receives no size, so this buffer has to match the one given to resize in SetUp.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(width * height, 0);
    void SetUp() override {
        // Seeded before init, so that random values drawn from there on are the same for each
        // test.
        crt_srand(1);
        f = particle_fountain_new(nullptr);
        ASSERT_NE(f, nullptr);
        f->init(f);
        f->resize(f, width, height);
    }
    void TearDown() override {
        // The order matters: destroy and router_release both still use the object, so its own
        // memory is freed last.
        EXPECT_EQ(f->destroy(f), 1);
        router_release(f);
        free(f);
    }
    int lit() const {
        int n = 0;
        for (uint32_t p : pixels)
            n += p != 0;
        return n;
    }
};

TEST(fountain_falloff, is_one_near_the_centre_then_a_rippled_inverse_root) {
    for (unsigned d : {0u, 1u, 3u})
        EXPECT_EQ(fountain_falloff(d, 2048), 1.0f) << d;
    // The values follow (0.8 + 0.2 sin(d / 256)) / sqrt(d / 4) with whole-number divisions: 2047
    // gives sin(7) and sqrt(511). Below 4 the root would be 0, which is why those distances are
    // fixed at 1.
    struct row {
        unsigned d;
        double value;
    } rows[] = {{4, 0.8}, {16, 0.4}, {256, (0.8 + 0.2 * std::sin(1.0)) / 8}, {2047, (0.8 + 0.2 * std::sin(7.0)) / std::sqrt(511.0)}};
    for (const row &r : rows)
        EXPECT_NEAR(fountain_falloff(r.d, 2048), r.value, 1e-6) << r.d;
}

TEST_F(fountain_fixture, init_starts_eleven_emitters_at_their_places) {
    struct row {
        double start;
        float x, y;
        double strength;
        int swap;
    } rows[] = {
        {0, 0.5f, 0.5f, 0.0001, 0},      {300, 0.5f, 0.5f, 0.0001, 0},   {600, 0.5f, 0.5f, 0.0001, 0},
        {900, 0.5f, 0.5f, 0.0001, 0},    {1200, 0.5f, 0.5f, 0.0001, 0},  {1500, 0.5f, 0.5f, 0.0001, 0},
        {1800, 0.5f, 0.5f, 0.0001, 0},   {2000, 0.5f, 0.8f, 0.0002, 1},  {8000, 0.3f, 0.5f, 0.00064, 1},
        {2540, 0.7f, 0.1f, 0.00102, 1},  {5540, 0.8f, 0.9f, 0.00042, 0},
    };
    ASSERT_EQ(f->next_emitter, 11);
    for (int i = 0; i < 11; i++) {
        const emitter &e = f->emitters[i];
        EXPECT_EQ(e.start, rows[i].start) << i;
        EXPECT_FLOAT_EQ(e.x, rows[i].x) << i;
        EXPECT_FLOAT_EQ(e.y, rows[i].y) << i;
        EXPECT_FLOAT_EQ(e.z, 0.56f) << i;
        EXPECT_NEAR(e.strength, rows[i].strength, 1e-12) << i;
        EXPECT_EQ(e.initial_strength, 0.0002) << i;
        EXPECT_EQ(e.swap, rows[i].swap) << i;
    }
    // The slot after the last emitter starts at infinity, a time no frame reaches.
    EXPECT_TRUE(std::isinf(f->emitters[11].start));
}

TEST_F(fountain_fixture, before_time_zero_a_frame_only_halves_the_picture) {
    std::fill(pixels.begin(), pixels.end(), 0xFFFFFFFFu);
    f->render(f, pixels.data(), -500);
    // Each colour channel halves, 255 to 127, and the top byte is cleared. The next frame halves
    // again, to 63 or 0x3F.
    for (uint32_t p : pixels)
        ASSERT_EQ(p, 0x7F7F7Fu);
    f->render(f, pixels.data(), -480);
    EXPECT_EQ(pixels[1234], 0x3F3F3Fu);
}

TEST_F(fountain_fixture, particles_glow_around_the_centre_once_started) {
    // By 400 only the emitters starting at 0 and 300 are due, both at the centre, so the later
    // off-centre ones cannot pull the average away.
    for (double t = 0; t <= 400; t += 20)
        f->render(f, pixels.data(), t);
    EXPECT_GT(lit(), 200);
    // Everything lies around the first emitter, at the picture's centre.
    long sx = 0, sy = 0, weight = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (pixels[y * width + x]) {
                sx += x;
                sy += y;
                weight++;
            }
    EXPECT_NEAR(static_cast<double>(sx) / weight, width / 2, 20);
    EXPECT_NEAR(static_cast<double>(sy) / weight, height / 2, 20);
}

TEST(emitter, a_particle_on_an_emitter_is_dead_and_swap_exchanges_x_and_y) {
    emitter e;
    emitter_init(&e);
    e.x = 0.5f;
    e.y = 0.5f;
    e.z = 0.5f;
    e.strength = 0.001;
    // At the emitter itself the squared distance is 0 and the force would divide by it; the
    // particle is reported dead instead, as is one very close by.
    EXPECT_EQ(emitter_force(&e, 0.5f, 0.5f, 0.5f).dead, 1);
    EXPECT_EQ(emitter_force(&e, 0.501f, 0.501f, 0.5f).dead, 1);  // r2 = 2e-6
    particle_force plain = emitter_force(&e, 0.6f, 0.5f, 0.5f);
    EXPECT_EQ(plain.dead, 0);
    // Strength over squared distance times offset: 0.001 / 0.01 * 0.1 = 0.01. The positive sign
    // pushes the particle away from the emitter.
    EXPECT_NEAR(plain.x, 0.001 / 0.01 * 0.1, 1e-5);
    EXPECT_NEAR(plain.y, 0, 1e-9);
    e.swap = 1;
    particle_force swapped = emitter_force(&e, 0.6f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(swapped.y, plain.x);
    EXPECT_NEAR(swapped.x, 0, 1e-9);
}

TEST(emitter, decay_falls_to_one_percent_then_jumps_back) {
    emitter e;
    emitter_init(&e);
    e.strength = e.initial_strength = 0.0002;
    double expected = 0.0002;
    long calls = 0;
    for (;;) {
        emitter_decay(&e);
        calls++;
        expected *= 0.99991;
        // One percent of the initial 0.0002. The call that would reach it puts the initial
        // strength back, so the loop stops before comparing the decayed value.
        if (!(expected > 0.000002))
            break;
        ASSERT_DOUBLE_EQ(e.strength, expected) << calls;
    }
    EXPECT_EQ(e.strength, 0.0002);
    // ln(100) / 0.00009 is about 51170 calls; the bounds leave room for rounding.
    EXPECT_GT(calls, 51000);
    EXPECT_LT(calls, 51300);
}

TEST_F(fountain_fixture, at_age_9000_the_emitter_respawns_all_particles) {
    emitter *first = &f->emitters[0];
    for (particle &p : first->particles) {
        p.x = p.y = 0.2f;  // kept inside the cube, away from every emitter
        p.z = 1.0f;
    }
    // The first emitter starts at 0, so a single frame at 9000 takes it straight to that age.
    f->render(f, pixels.data(), 9000);
    for (const particle &p : first->particles) {
        EXPECT_EQ(p.birth, 9000);
        EXPECT_EQ(p.alive, 1);
    }
}

TEST_F(fountain_fixture, particles_leaving_the_cube_die_and_restarts_reuse_the_particles) {
    emitter *first = &f->emitters[0];
    particle *storage = first->particles;
    first->particles[3].x = 1.5f;
    // Depth 0.1 already counts as outside, although the test above treats 1.0 as inside.
    first->particles[4].z = 0.1f;
    f->render(f, pixels.data(), 10);
    EXPECT_EQ(first->particles[3].alive, 0);
    EXPECT_EQ(first->particles[4].alive, 0);
    for (int i = 0; i < 40; i++)
        f->trigger(f, 20);
    // After 40 further triggers the first emitter must still hold the same array, so a restart may
    // not allocate a new one.
    EXPECT_EQ(f->emitters[0].particles, storage);
}

} // namespace
