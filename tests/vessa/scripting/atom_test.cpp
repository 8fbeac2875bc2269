#include "vessa/scripting/atom.h"
#include "vessa/scripting/typed_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Atom, FreshTableStartsWithTheThreeTypes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atom_table *t = atom_table_instantiate();
            bool ok = t->atoms.count == 3 && atom_index(t->find(t, "atom")) == 0 &&
                      atom_index(t->find(t, "integer")) == 1 && atom_index(t->find(t, "float")) == 2;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Atom, InterningKeepsItsOwnCopy) {
    atom_table *t = atom_table_instantiate();
    char *first = strdup("selector-one");
    char *second = strdup("selector-one");
    atom *a = t->intern(t, first);
    atom *b = t->intern(t, second);
    EXPECT_EQ(a, b);
    free(first);
    free(second);
    EXPECT_STREQ(atom_name(a), "selector-one");
    EXPECT_EQ(t->find(t, "selector-one"), a);
    EXPECT_EQ(t->find(t, "no-such-name"), nullptr);
    EXPECT_EQ(vector_at<atom *>(&t->atoms, atom_index(a)), a);
}

// Enough names to grow the index many times over; names that share long prefixes,
// differ in one byte, or are prefixes of one another must stay apart.
TEST(Atom, ManyNamesStayDistinctAcrossGrowth) {
    atom_table *t = atom_table_instantiate();
    std::vector<std::string> names = {"", "x", "xx", "xxx", "xy", "yx"};
    for (int i = 0; i < 20000; i++)
        names.push_back("many-" + std::to_string(i));
    for (int i = 1; i < 256; i++)
        names.push_back(std::string("byte-") + static_cast<char>(i) + "-end");
    std::vector<atom *> atoms;
    for (const std::string &name : names) {
        atom *a = t->intern(t, name.c_str());
        ASSERT_NE(a, nullptr) << name;
        atoms.push_back(a);
    }
    std::set<atom *> distinct(atoms.begin(), atoms.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(atom_name(atoms[i]), names[i].c_str());
        EXPECT_EQ(t->find(t, names[i].c_str()), atoms[i]);
        EXPECT_EQ(t->intern(t, names[i].c_str()), atoms[i]);
        ASSERT_GE(atom_index(atoms[i]), 0);
        ASSERT_LT(atom_index(atoms[i]), t->atoms.count);
        EXPECT_EQ(vector_at<atom *>(&t->atoms, atom_index(atoms[i])), atoms[i]);
    }
    EXPECT_EQ(t->find(t, "many-20000"), nullptr);
    EXPECT_EQ(t->find(t, "many-"), nullptr);
    EXPECT_EQ(t->find(t, "xxxx"), nullptr);
    EXPECT_EQ(t->find(t, "atom"), atom_of_atoms());
    EXPECT_EQ(atom_index(atom_of_floats()), 2);
}

TEST(Atom, NumbersAndNulls) {
    atom_table *t = atom_table_instantiate();
    atom *zero = t->intern_number(t, 0);
    EXPECT_STREQ(atom_name(zero), "0");
    EXPECT_EQ(t->intern_number(t, 0), zero);
    EXPECT_EQ(t->intern(t, "0"), zero);
    EXPECT_STREQ(atom_name(t->intern_number(t, 4294967295u)), "4294967295");
    EXPECT_STREQ(atom_name(nullptr), "#undefined");
    EXPECT_EQ(atom_index(nullptr), -1);
}

TEST(Atom, ConcurrentInternsAgree) {
    atom *seen[2][200];
    auto work = [&](int which) {
        char name[32];
        for (int i = 0; i < 200; i++) {
            snprintf(name, sizeof name, "threaded-%d", i);
            seen[which][i] = atom_intern(name);
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(seen[0][i], seen[1][i]);
}

TEST(TypedValue, WordsHoldIntegersFloatsAndPointers) {
    EXPECT_EQ(value_to_integer(value_from_integer(-5)), -5);
    EXPECT_EQ(value_to_float(value_from_float(0.5f)), 0.5f);
    atom *a = atom_intern("pointer-test");
    EXPECT_EQ(value_to_atom(value_from_atom(a)), a);
    static_assert(sizeof(value_word) >= sizeof(void *));
}

}  // namespace
