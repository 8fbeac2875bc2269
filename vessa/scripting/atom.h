// Interned names, compared by identity. The first atoms are "atom", "integer" and "float".
#pragma once

#include <pthread.h>

#include "vessa/library/vector_impl.h"

struct atom {
    int index;
    char *name;
};

struct atom_table {
    atom *(*intern)(atom_table *self, const char *name);
    atom *(*intern_number)(atom_table *self, unsigned n);
    atom *(*find)(atom_table *self, const char *name);
    vector atoms;  // of atom *
    atom **slots;  // hash index of the atoms by name: open addressing, null where free
    unsigned slot_count;  // a power of two, more than twice the atom count
    pthread_mutex_t lock;
};

atom_table *atom_table_instantiate(void);
atom *atom_table_intern(atom_table *self, const char *name);
atom *atom_table_intern_number(atom_table *self, unsigned n);
atom *atom_table_find(atom_table *self, const char *name);

int atom_index(const atom *a);
const char *atom_name(const atom *a);

// Shorthands for interning into the process-wide table.
atom *atom_intern(const char *name);
atom *atom_of_atoms(void);     // "atom"
atom *atom_of_integers(void);  // "integer"
atom *atom_of_floats(void);    // "float"
