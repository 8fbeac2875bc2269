#pragma once
// Triggers: polled with the current time (ms), they answer whether an event
// is due. A base trigger never fires; a periodic trigger fires once per
// period; a pattern trigger counts an inner trigger's ticks through a cyclic
// table of counts.

// The two slots every trigger starts with: any trigger is polled through them.
struct trigger_slots {
    void (*set_time)(trigger_slots *self, double t);
    int *(*poll)(trigger_slots *self, double t);
};

struct trigger : trigger_slots {
    double time;
};

struct periodic_trigger : trigger_slots {
    double start;
    int (*start_slot)(periodic_trigger *self, double start, double period, double tolerance);
    void (*set)(periodic_trigger *self, double start, double period, double tolerance);
    double period;
    double tolerance;
    int last_tick;
    int tick_number;
};

struct pattern_trigger : trigger_slots {
    // inner: a base, periodic or pattern trigger.
    int (*init)(pattern_trigger *self, int count, trigger_slots *inner);
    void (*set_count)(pattern_trigger *self, unsigned index, int ticks);
    trigger_slots *inner;
    int inner_tick_seen;
    int *counts;
    int count;
    int countdown;
    int index;
    int firing_count;
    int started;
};

trigger *trigger_new(trigger *record);
periodic_trigger *periodic_trigger_new(periodic_trigger *record);
pattern_trigger *pattern_trigger_new(pattern_trigger *record);

int periodic_trigger_start(periodic_trigger *self, double start, double period, double tolerance);
int *periodic_trigger_poll(periodic_trigger *self, double t);
int *pattern_trigger_poll(pattern_trigger *self, double t);
