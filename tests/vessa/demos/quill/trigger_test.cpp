#include "vessa/demos/quill/trigger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct poll_case {
    double start, period, tolerance;
    std::vector<std::pair<double, int>> polls;  // time, tick (-1: no firing)
};

class PeriodicTrigger : public testing::TestWithParam<poll_case> {};

TEST_P(PeriodicTrigger, FiresOncePerPeriod)
{
    const poll_case& c = GetParam();
    periodic_trigger* t = periodic_trigger_new(nullptr);
    ASSERT_EQ(t->start_slot(t, c.start, c.period, c.tolerance), 1);
    for (auto [time, tick] : c.polls) {
        int* fired = t->poll(t, time);
        if (tick < 0) {
            EXPECT_EQ(fired, nullptr) << "t = " << time;
        } else {
            ASSERT_NE(fired, nullptr) << "t = " << time;
            EXPECT_EQ(*fired, tick) << "t = " << time;
        }
    }
    free(t);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodicTrigger,
    testing::Values(
        // The literary text's trigger: nothing before 120 s, then once per 10 s.
        poll_case{120000, 10000, 50,
                  {{0, -1}, {60000, -1}, {119999, -1}, {120000, 0}, {120020, -1}, {125000, -1},
                   {129999, -1}, {130000, 1}, {130040, -1}, {145000, 2}}},
        // Started at 0: polls within the tolerance of a period's start fire again.
        poll_case{0, 100, 50, {{0, 0}, {10, 0}, {49, 0}, {60, -1}, {100, 1}, {120, 1}, {151, -1}}},
        // A late first poll fires with the period it falls in.
        poll_case{0, 480, 50, {{5000, 10}, {5100, -1}, {5280, 11}}}));

TEST(PeriodicTriggerStart, RefusesPeriodOrToleranceNotAboveZero)
{
    periodic_trigger* t = periodic_trigger_new(nullptr);
    ASSERT_EQ(t->start_slot(t, 5, 10, 1), 1);
    for (auto [period, tolerance] : {std::pair{0.0, 50.0}, {100.0, 0.0}, {100.0, -1.0}, {-5.0, 50.0}}) {
        EXPECT_EQ(t->start_slot(t, 0, period, tolerance), 0);
        EXPECT_EQ(t->start, 5);
        EXPECT_EQ(t->period, 10);
        EXPECT_EQ(t->tolerance, 1);
    }
    free(t);
}

TEST(PeriodicTriggerStart, NeverStartedNeverFires)
{
    periodic_trigger* t = periodic_trigger_new(nullptr);
    for (double time : {0.0, 1.0, 1e9, -1.0})
        EXPECT_EQ(t->poll(t, time), nullptr);
    free(t);
}

TEST(BaseTrigger, NeverFiresAndKeepsItsTime)
{
    trigger* t = trigger_new(nullptr);
    t->set_time(t, 42.0);
    EXPECT_EQ(t->time, 42.0);
    EXPECT_EQ(t->poll(t, 42.0), nullptr);
    free(t);
}

TEST(PatternTrigger, EachEntryFiresAfterItsCountOfInnerTicks)
{
    periodic_trigger* inner = periodic_trigger_new(nullptr);
    ASSERT_EQ(inner->start_slot(inner, 0, 10, 1), 1);
    pattern_trigger* p = pattern_trigger_new(nullptr);
    EXPECT_EQ(p->init(p, 0, inner), 0);
    EXPECT_EQ(p->init(p, 2, nullptr), 0);
    ASSERT_EQ(p->init(p, 2, inner), 1);
    p->set_count(p, 0, 2);
    p->set_count(p, 1, 1);
    p->set_count(p, 2, 7);  // outside the table: nothing
    std::vector<int> fired_on;
    for (int tick = 1; tick <= 9; tick++) {
        // One inner tick per poll: the inner trigger fires at 0, 10, 20, ...
        if (int* count = p->poll(p, (tick - 1) * 10.0 + 5.0)) {
            fired_on.push_back(tick);
            EXPECT_EQ(*count, int(fired_on.size()));
        }
    }
    EXPECT_EQ(fired_on, (std::vector<int>{2, 3, 5, 6, 8, 9}));
    free(p->counts);
    free(p);
    free(inner);
}

TEST(PatternTrigger, AZeroCountIsStoredAsOne)
{
    periodic_trigger* inner = periodic_trigger_new(nullptr);
    inner->start_slot(inner, 0, 10, 1);
    pattern_trigger* p = pattern_trigger_new(nullptr);
    ASSERT_EQ(p->init(p, 1, inner), 1);
    p->set_count(p, 0, 0);
    EXPECT_EQ(p->counts[0], 1);
    free(p->counts);
    free(p);
    free(inner);
}

// The inner trigger may be any kind: a base trigger never lets the pattern fire, a
// pattern trigger over a periodic one passes on its own firings.
TEST(PatternTrigger, AnyTriggerCanBeTheInnerOne)
{
    trigger* never = trigger_new(nullptr);
    pattern_trigger* over_base = pattern_trigger_new(nullptr);
    ASSERT_EQ(over_base->init(over_base, 1, never), 1);
    over_base->set_count(over_base, 0, 1);

    periodic_trigger* clock = periodic_trigger_new(nullptr);
    ASSERT_EQ(clock->start_slot(clock, 0, 10, 1), 1);
    pattern_trigger* every_second = pattern_trigger_new(nullptr);
    ASSERT_EQ(every_second->init(every_second, 1, clock), 1);
    every_second->set_count(every_second, 0, 2);
    pattern_trigger* outer = pattern_trigger_new(nullptr);
    ASSERT_EQ(outer->init(outer, 1, every_second), 1);
    outer->set_count(outer, 0, 1);

    std::vector<int> fired_on;
    for (int tick = 1; tick <= 8; tick++) {
        double t = (tick - 1) * 10.0 + 5.0;
        EXPECT_EQ(over_base->poll(over_base, t), nullptr);
        if (outer->poll(outer, t))
            fired_on.push_back(tick);
    }
    // The inner pattern fires on every second clock tick; the outer one with it.
    EXPECT_EQ(fired_on, (std::vector<int>{2, 4, 6, 8}));
    for (pattern_trigger* p : {over_base, every_second, outer}) {
        free(p->counts);
        free(p);
    }
    free(clock);
    free(never);
}

// A pattern inside a pattern counts one tick per inner firing, the first included
// (the inner one numbers its firings from 1, a clock its ticks from 0).
TEST(PatternTrigger, NestedPatternsCountEachInnerFiringOnce)
{
    struct Case {
        std::vector<int> inner, outer;
        std::vector<int> fired_on;  // the clock ticks (one per poll, from 1) the outer one fires on
    } cases[] = {
        {{1}, {1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{1}, {2}, {2, 4, 6, 8, 10, 12}},
        {{1}, {3}, {3, 6, 9, 12}},
        {{2}, {2}, {4, 8, 12}},
        {{2, 1}, {2}, {3, 6, 9, 12}},  // inner fires on 2, 3, 5, 6, 8, 9, 11, 12
        {{1}, {2, 1}, {2, 3, 5, 6, 8, 9, 11, 12}},
    };
    for (const Case& c : cases) {
        periodic_trigger* clock = periodic_trigger_new(nullptr);
        ASSERT_EQ(clock->start_slot(clock, 0, 10, 1), 1);
        pattern_trigger* inner = pattern_trigger_new(nullptr);
        ASSERT_EQ(inner->init(inner, int(c.inner.size()), clock), 1);
        for (size_t i = 0; i < c.inner.size(); i++)
            inner->set_count(inner, unsigned(i), c.inner[i]);
        pattern_trigger* outer = pattern_trigger_new(nullptr);
        ASSERT_EQ(outer->init(outer, int(c.outer.size()), inner), 1);
        for (size_t i = 0; i < c.outer.size(); i++)
            outer->set_count(outer, unsigned(i), c.outer[i]);
        std::vector<int> fired_on;
        for (int tick = 1; tick <= 12; tick++)
            if (outer->poll(outer, (tick - 1) * 10.0 + 5.0))
                fired_on.push_back(tick);
        EXPECT_EQ(fired_on, c.fired_on) << "inner " << c.inner[0] << " outer " << c.outer[0];
        for (pattern_trigger* p : {inner, outer}) {
            free(p->counts);
            free(p);
        }
        free(clock);
    }
}

} // namespace
