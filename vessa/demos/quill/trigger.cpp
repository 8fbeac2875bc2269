/*
 * Turns poll times into event numbers: a poll returns null when nothing is due, otherwise a
 * pointer to a counter inside the trigger's own record, which later polls overwrite. Constructors
 * fill in the slots, then start or init supplies the parameters; until then a zeroed record does
 * not fire. A pattern trigger polls its inner trigger and works from the difference between tick
 * numbers, so ticks skipped between two polls still count.
 */
#include "vessa/demos/quill/trigger.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

static void trigger_set_time(trigger_slots *self, double t)
{
    static_cast<trigger *>(self)->time = t;
}

static int *trigger_poll(trigger_slots *, double)
{
    return nullptr;
}

trigger *trigger_new(trigger *record)
{
    // A record passed in is not cleared here, so the caller must zero it first; only a null
    // argument allocates zeroed memory.
    trigger *t = record ? record : static_cast<trigger *>(calloc(1, sizeof(trigger)));
    if (!t)
        return nullptr;
    t->set_time = trigger_set_time;
    t->poll = trigger_poll;
    return t;
}

int periodic_trigger_start(periodic_trigger *self, double start, double period, double tolerance)
{
    // The negated tests also reject NaN. On failure the earlier settings stay in force.
    if (!(period > 0.0) || !(tolerance > 0.0))
        return 0;
    self->start = start;
    self->period = period;
    self->tolerance = tolerance;
    self->last_tick = -1;
    return 1;
}

static void periodic_trigger_set(periodic_trigger *self, double start, double period, double tolerance)
{
    periodic_trigger_start(self, start, period, tolerance);
}

int *periodic_trigger_poll(periodic_trigger *self, double t)
{
    // Never started: never fires.
    if (!(self->period > 0.0))
        return nullptr;
    double n = floor((t - self->start) / self->period);
    // Converting a double outside the int range is undefined, so such ticks are dropped before the
    // casts below.
    if (!std::isfinite(n) || n > 2147483647.0 || n < -2147483648.0)
        return nullptr;
    // A new tick fires at once; a tick already seen fires again only near its nominal time. With
    // start 0, period 100 and tolerance 5, polls at 203 and 204 both return tick 2, while 210
    // returns null.
    if (!(n > self->last_tick)) {
        // Measured from time 0, not from the start.
        double d = t - self->last_tick * self->period;
        if (!(d >= -self->tolerance && d <= self->tolerance))
            return nullptr;
    }
    self->last_tick = int(n);
    self->tick_number = int(n);
    return &self->tick_number;
}

static int *periodic_trigger_poll_slot(trigger_slots *self, double t)
{
    return periodic_trigger_poll(static_cast<periodic_trigger *>(self), t);
}

periodic_trigger *periodic_trigger_new(periodic_trigger *record)
{
    periodic_trigger *t =
        record ? record : static_cast<periodic_trigger *>(calloc(1, sizeof(periodic_trigger)));
    if (!t)
        return nullptr;
    t->poll = periodic_trigger_poll_slot;
    t->start_slot = periodic_trigger_start;
    t->set = periodic_trigger_set;
    return t;
}

static int *pattern_trigger_poll_slot(trigger_slots *self, double t);

static int pattern_trigger_init(pattern_trigger *self, int count, trigger_slots *inner)
{
    if (count <= 0 || !inner)
        return 0;
    int *counts = static_cast<int *>(calloc(size_t(count), sizeof(int)));
    if (!counts)
        return 0;
    // The old table goes only once the new one exists, so a failed init leaves the trigger usable.
    free(self->counts);
    self->counts = counts;
    self->count = count;
    self->inner = inner;
    // A periodic trigger numbers its ticks from 0, a pattern trigger its firings from 1:
    // either way the first one seen counts once.
    self->inner_tick_seen = inner->poll == pattern_trigger_poll_slot ? 0 : -1;
    return 1;
}

static void pattern_trigger_set_count(pattern_trigger *self, unsigned index, int ticks)
{
    if (self->counts && index < unsigned(self->count))
        self->counts[index] = ticks == 0 ? 1 : ticks;
}

int *pattern_trigger_poll(pattern_trigger *self, double t)
{
    if (!self->inner || !self->counts)
        return nullptr;
    if (!self->started) {
        self->index = 0;
        self->countdown = self->counts[0];
        self->started = 1;
    }
    int *tick = self->inner->poll(self->inner, t);
    if (!tick)
        return nullptr;
    int k = *tick;
    // Widened because the difference of two ints can overflow.
    long long delta = (long long)k - self->inner_tick_seen;
    self->inner_tick_seen = k;
    int fired = 0;
    // With counts 2 and 3 over a periodic trigger, ticks 1 and 4 fire. Several firings in one poll
    // give one non-null result, but firing_count advances by each of them.
    for (long long i = 0; i < delta; i++) {
        if (self->countdown != 0) {
            int was = self->countdown--;
            if (was != 1)
                continue;
        }
        self->firing_count++;
        self->index = (self->index + 1) % self->count;
        self->countdown = self->counts[self->index];
        fired = 1;
    }
    return fired ? &self->firing_count : nullptr;
}

static int *pattern_trigger_poll_slot(trigger_slots *self, double t)
{
    return pattern_trigger_poll(static_cast<pattern_trigger *>(self), t);
}

pattern_trigger *pattern_trigger_new(pattern_trigger *record)
{
    pattern_trigger *t = record ? record : static_cast<pattern_trigger *>(calloc(1, sizeof(pattern_trigger)));
    if (!t)
        return nullptr;
    t->poll = pattern_trigger_poll_slot;
    t->init = pattern_trigger_init;
    t->set_count = pattern_trigger_set_count;
    return t;
}
