// Backup level codes and names.
#include "client/levels.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Levels, NamesOfCodes) {
    // Codes past both ends pin the fallbacks: 12 and 1000 read as "incr", -6 and -1000 as "full".
    // Code -2 must give an empty string, not null, since EXPECT_STREQ tells the two apart.
    const struct {
        int code;
        const char *name;
    } cases[] = {
        {0, "full"},         {1, "1"},     {5, "5"},       {9, "9"},     {10, "incr"},
        {11, "consolidate"}, {12, "incr"}, {1000, "incr"}, {-1, "skip"}, {-2, ""},
        {-3, "migration"},   {-4, "diff"}, {-5, "xlog"},   {-6, "full"}, {-7, "full"},
        {-1000, "full"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(leveltoname(c.code), c.name) << c.code;
}

TEST(Levels, CodesOfNames) {
    // Case is ignored and a shortened word such as "Con" or "in" is enough. One space or newline
    // may follow a digit or a whole word, but "co " and " full" fail. Failures come back as -2.
    const struct {
        const char *text;
        int code;
    } cases[] = {
        {"c", 11},   {"Con", 11},   {"consolidate", 11}, {"CONSOLIDATE", 11}, {"F", 0},
        {"full", 0}, {"full ", 0},  {"full\n", 0},       {"incr\n", 10},      {"i", 10},
        {"in", 10},  {"d", -4},     {"DIFF", -4},        {"m", -3},           {"migration", -3},
        {"s", -1},   {"skip", -1},  {"x", -5},           {"xlog", -5},        {"0", 0},
        {"7", 7},    {"9 ", 9},     {"3\n", 3},          {"fulll", -2},       {"12", -2},
        {"y", -2},   {"", -2},      {"co ", -2},         {"incremental", -2}, {"fx", -2},
        {"7x", -2},  {" full", -2}, {"a", -2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nametolevel(c.text), c.code) << '"' << c.text << '"';
    EXPECT_EQ(nametolevel(nullptr), -2);
}

// Every name a code gives reads back as that code.
TEST(Levels, NamesReadBack) {
    // The range ends where names begin to repeat: 12 gives "incr", which reads back as 10, and -6
    // gives "full", which reads back as 0.
    for (int code = -5; code <= 11; code++) {
        if (code == -2)
            continue;
        EXPECT_EQ(nametolevel(leveltoname(code)), code) << code;
    }
}

} // namespace
