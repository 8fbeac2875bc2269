#include "vessa/scripting/atom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static unsigned atom_hash(const char *name) {
    unsigned h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        h = (h ^ *p) * 16777619u;
    return h;
}

// The slot holding the name, or the free slot where it would go.
static atom **atom_table_slot(atom **slots, unsigned slot_count, const char *name, unsigned hash) {
    unsigned mask = slot_count - 1;
    for (unsigned i = hash & mask;; i = (i + 1) & mask) {
        atom *a = slots[i];
        if (!a || a->name == name || strcmp(a->name, name) == 0)
            return &slots[i];
    }
}

static atom *atom_table_scan(atom_table *self, const char *name) {
    if (!self->slots)
        return nullptr;
    return *atom_table_slot(self->slots, self->slot_count, name, atom_hash(name));
}

// Room in the index for one more atom; 0 when out of memory.
static int atom_table_reserve(atom_table *self) {
    if (self->slots && (static_cast<unsigned long long>(self->atoms.count) + 1) * 2 < self->slot_count)
        return 1;
    unsigned count = self->slot_count ? self->slot_count * 2 : 64;
    if (count <= self->slot_count)
        return 0;
    atom **slots = static_cast<atom **>(calloc(count, sizeof(atom *)));
    if (!slots)
        return 0;
    for (int i = 0; i < self->atoms.count; i++) {
        atom *a = vector_at<atom *>(&self->atoms, i);
        *atom_table_slot(slots, count, a->name, atom_hash(a->name)) = a;
    }
    free(self->slots);
    self->slots = slots;
    self->slot_count = count;
    return 1;
}

static atom *atom_table_insert(atom_table *self, const char *name) {
    atom *found = atom_table_scan(self, name);
    if (found)
        return found;
    if (!atom_table_reserve(self))
        return nullptr;
    atom *a = static_cast<atom *>(calloc(1, sizeof(atom)));
    char *copy = strdup(name);
    if (!a || !copy) {
        free(a);
        free(copy);
        return nullptr;
    }
    a->name = copy;
    // The list grows by half its length at a time, so that appends stay cheap.
    if (self->atoms.count == self->atoms.capacity && self->atoms.capacity / 2 > self->atoms.chunk_size)
        self->atoms.chunk_size = self->atoms.capacity / 2;
    if (!vector_append(&self->atoms, &a)) {
        free(copy);
        free(a);
        return nullptr;
    }
    a->index = self->atoms.count - 1;
    *atom_table_slot(self->slots, self->slot_count, copy, atom_hash(copy)) = a;
    return a;
}

static atom_table *atom_table_create(void) {
    atom_table *table = static_cast<atom_table *>(calloc(1, sizeof(atom_table)));
    table->intern = atom_table_intern;
    table->intern_number = atom_table_intern_number;
    table->find = atom_table_find;
    vector_init(&table->atoms, sizeof(atom *), 1);
    pthread_mutex_init(&table->lock, nullptr);
    atom_table_insert(table, "atom");
    atom_table_insert(table, "integer");
    atom_table_insert(table, "float");
    return table;
}

atom_table *atom_table_instantiate(void) {
    static atom_table *table = atom_table_create();
    return table;
}

atom *atom_table_intern(atom_table *self, const char *name) {
    if (!name)
        return nullptr;
    pthread_mutex_lock(&self->lock);
    atom *a = atom_table_insert(self, name);
    pthread_mutex_unlock(&self->lock);
    return a;
}

atom *atom_table_find(atom_table *self, const char *name) {
    if (!name)
        return nullptr;
    pthread_mutex_lock(&self->lock);
    atom *a = atom_table_scan(self, name);
    pthread_mutex_unlock(&self->lock);
    return a;
}

atom *atom_table_intern_number(atom_table *self, unsigned n) {
    char text[16];
    snprintf(text, sizeof text, "%u", n);
    atom *a = self->find(self, text);
    return a ? a : self->intern(self, text);
}

int atom_index(const atom *a) {
    return a ? a->index : -1;
}

const char *atom_name(const atom *a) {
    return a ? a->name : "#undefined";
}

atom *atom_intern(const char *name) {
    atom_table *table = atom_table_instantiate();
    return table->intern(table, name);
}

atom *atom_of_atoms(void) {
    static atom *a = atom_intern("atom");
    return a;
}

atom *atom_of_integers(void) {
    static atom *a = atom_intern("integer");
    return a;
}

atom *atom_of_floats(void) {
    static atom *a = atom_intern("float");
    return a;
}
