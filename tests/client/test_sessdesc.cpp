// Session descriptions as attribute lists, both directions.
#include "client/sessdesc.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "util/errinfo.h"

namespace {

using Attrs = std::map<std::string, std::vector<std::string>>;

// Keyed by name, so a comparison ignores the order of attributes but keeps the order of values. An
// attribute without values still gets an entry, with an empty vector.
Attrs render(attrlist list) {
    Attrs out;
    for (attr *a = list; a != nullptr; a = a->a_next) {
        auto &vals = out[a->a_name];
        for (val *v = a->a_values; v != nullptr; v = v->v_next)
            vals.push_back(v->v_text);
    }
    return out;
}

// The arguments of vdx_info2attrs in call order. A null text, a zero time or size, and level -2
// mean that the attribute is left out; mode and name space are written in each case, even name
// space 0.
struct Desc {
    int mode;
    unsigned long ns;
    const char *client, *ssname;
    unsigned long sstime;
    int level;
    unsigned long expiry, esize;
    int flag;
    const char *server;
};

// Levels are written as words where one exists: 0 is full, 10 incr, 11 consolidate, while 5 stays
// "5". A name space has its name before the number, so 25 gives oracle and 25, but 99, which has
// no name, gives the number alone. Flag 1 is No and 2 is Yes; the other values tried write
// nothing.
TEST(SessDesc, BuildsEachKindOfSession) {
    const struct {
        Desc d;
        Attrs want;
    } cases[] = {
        {{0, 1, "mars", "/usr", 1700000000, 0, 1800000000, 4096, 2, "jupiter"},
         {{"auth mode", {"save"}},
          {"auth index name space", {"backup", "1"}},
          {"auth index", {"mars"}},
          {"auth ssname", {"/usr"}},
          {"auth sstime", {"1700000000"}},
          {"auth level", {"full"}},
          {"auth expiry", {"1800000000"}},
          {"auth esize", {"4096"}},
          {"store index entries", {"Yes"}},
          {"auth server", {"jupiter"}}}},
        {{1, 0, "mars", nullptr, 0, -2, 0, 0, 1, nullptr},
         {{"auth mode", {"browse"}},
          {"auth index name space", {"all", "0"}},
          {"auth index", {"mars"}},
          {"store index entries", {"No"}}}},
        {{2, 25, nullptr, "RMAN:db_1", 0, 10, 0, 0, 0, nullptr},
         {{"auth mode", {"clone"}},
          {"auth index name space", {"oracle", "25"}},
          {"auth ssname", {"RMAN:db_1"}},
          {"auth level", {"incr"}}}},
        {{3, 99, nullptr, nullptr, 5, 11, 0, 0, 3, "saturn"},
         {{"auth mode", {"saveset consolidation"}},
          {"auth index name space", {"99"}},
          {"auth sstime", {"5"}},
          {"auth level", {"consolidate"}},
          {"auth server", {"saturn"}}}},
        {{4, 4, nullptr, nullptr, 0, 5, 0, 18446744073709551615UL, -1, nullptr},
         {{"auth mode", {"repack"}},
          {"auth index name space", {"vdx", "4"}},
          {"auth level", {"5"}},
          {"auth esize", {"18446744073709551615"}}}},
    };
    for (const auto &c : cases) {
        const Desc &d = c.d;
        attrlist list = nullptr;
        ASSERT_EQ(vdx_info2attrs(d.mode, d.ns, d.client, d.ssname, d.sstime, d.level, d.expiry,
                                 d.esize, d.flag, d.server, &list),
                  nullptr)
            << d.mode;
        // Whole maps are compared, so an attribute that should have been left out fails the test
        // just as a missing one does.
        EXPECT_EQ(render(list), c.want) << d.mode;

        // Back again: the same description, texts pointing into the list.
        int mode, level, flag;
        unsigned long ns, sstime, expiry, esize;
        char *client, *ssname, *server;
        ASSERT_EQ(vdx_attrs2info(list, &mode, &ns, &client, &ssname, &sstime, &level, &expiry,
                                 &esize, &flag, &server),
                  nullptr);
        EXPECT_EQ(mode, d.mode);
        EXPECT_EQ(ns, d.ns);
        EXPECT_EQ(sstime, d.sstime);
        EXPECT_EQ(level, d.level);
        EXPECT_EQ(expiry, d.expiry);
        EXPECT_EQ(esize, d.esize);
        // Flags other than 1 and 2 were not written, so 3 and -1 read back as 0.
        EXPECT_EQ(flag, d.flag == 1 || d.flag == 2 ? d.flag : 0);
        const struct {
            char *got;
            const char *want, *name;
        } texts[] = {{client, d.client, "auth index"},
                     {ssname, d.ssname, "auth ssname"},
                     {server, d.server, "auth server"}};
        for (const auto &t : texts) {
            if (t.want == nullptr) {
                EXPECT_EQ(t.got, nullptr) << t.name;
            } else {
                ASSERT_NE(t.got, nullptr) << t.name;
                EXPECT_STREQ(t.got, t.want);
                // Same address, not just same text: the outputs borrow from the list, so they are
                // valid only until attrlist_free below.
                EXPECT_EQ(t.got, attrlist_find(list, t.name)->a_values->v_text);
            }
        }
        attrlist_free(list);
    }
}

TEST(SessDesc, ReplacesWhatTheListAlreadyHolds) {
    // attrlist_build takes groups of a name and its values, each closed by a null, and one more
    // null ends the call. The old values differ from the new ones, so appending instead of
    // replacing would show as extra values; "other" has to stay untouched.
    attrlist list =
        attrlist_build("auth mode", "clone", nullptr, "auth index name space", "all", "0", nullptr,
                       "auth index", "venus", nullptr, "other", "x", nullptr, nullptr);
    ASSERT_EQ(vdx_info2attrs(0, 25, "mars", nullptr, 0, -2, 0, 0, 0, nullptr, &list), nullptr);
    Attrs want = {{"auth mode", {"save"}},
                  {"auth index name space", {"oracle", "25"}},
                  {"auth index", {"mars"}},
                  {"other", {"x"}}};
    EXPECT_EQ(render(list), want);
    attrlist_free(list);
}

// The known modes run from 0 to 4. The list has to stay null, so the mode must be checked before
// an attribute is added.
TEST(SessDesc, UnknownModeIsRefused) {
    for (int mode : {-1, 5, 1000}) {
        attrlist list = nullptr;
        errinfo *e = vdx_info2attrs(mode, 1, "mars", nullptr, 0, -2, 0, 0, 0, nullptr, &list);
        ASSERT_NE(e, nullptr) << mode;
        EXPECT_EQ(ERR_TYPE(e->code), 1);
        EXPECT_EQ(e->code % 1000, 22);
        EXPECT_EQ(std::string(e->text), "unknown ctxmode mode " + std::to_string(mode) + "\n");
        EXPECT_EQ(list, nullptr);
    }
}

TEST(SessDesc, ReadsLists) {
    // The mode's default name space applies when the attribute is absent or its number does not
    // parse: 1 for save, 0 for clone. A number that parses wins over the name, so bogus with 42
    // gives 42. An unknown level reads as -2. The flag text "maybe" gives 2, the same as Yes,
    // while an empty one gives 0.
    const struct {
        const char *mode;  // null: no "auth mode"
        const char *ns[2]; // values of "auth index name space"
        const char *level; // null: absent
        const char *flag;  // null: absent
        int want_mode;
        unsigned long want_ns;
        int want_level, want_flag;
    } cases[] = {
        {"recover", {}, nullptr, nullptr, 1, 0, -2, 0},
        {"browse", {}, "incr", "No", 1, 0, 10, 1},
        {"save", {}, "full", "Yes", 0, 1, 0, 2},
        {"clone", {}, "9", "maybe", 2, 0, 9, 2},
        {"saveset consolidation", {}, "consolidate", "", 3, 0, 11, 0},
        {"repack", {"oracle", "25"}, "nonsense", nullptr, 4, 25, -2, 0},
        // An unknown name without a number is the name space 0, not the default.
        {"save", {"bogus"}, nullptr, nullptr, 0, 0, -2, 0},
        {"save", {"bogus", "42"}, nullptr, nullptr, 0, 42, -2, 0},
        {"save", {"all", "0"}, nullptr, nullptr, 0, 0, -2, 0},
        {"browse", {"backup", "1"}, nullptr, nullptr, 1, 1, -2, 0},
        // A number that fails falls back to the mode's default.
        {"save", {"bogus", "x42"}, nullptr, nullptr, 0, 1, -2, 0},
        {"save", {"bogus", "42x"}, nullptr, nullptr, 0, 1, -2, 0},
        {"clone", {"bogus", "-3"}, nullptr, nullptr, 2, 0, -2, 0},
        // A number written alone (it has no name) reads back as that number.
        {"save", {"99"}, nullptr, nullptr, 0, 99, -2, 0},
        {"save", {"0"}, nullptr, nullptr, 0, 0, -2, 0},
        {"save", {"99x"}, nullptr, nullptr, 0, 1, -2, 0},
    };
    for (const auto &c : cases) {
        attrlist list = attrlist_build("auth mode", c.mode, nullptr, nullptr);
        // Values are added one at a time, so a row can hold none, a single value, or a name with a
        // number. Unset slots are null and skipped.
        if (c.ns[0] != nullptr)
            for (const char *v : c.ns)
                if (v != nullptr)
                    attrlist_add(&list, "auth index name space", v);
        if (c.level != nullptr)
            attrlist_set(&list, "auth level", c.level);
        if (c.flag != nullptr)
            attrlist_set(&list, "store index entries", c.flag);
        // 77 is not an expected result in the table, so an output that was not written shows up.
        int mode = 77, level = 77, flag = 77;
        unsigned long ns = 77;
        testing::internal::CaptureStderr();
        errinfo *e = vdx_attrs2info(list, &mode, &ns, nullptr, nullptr, nullptr, &level, nullptr,
                                    nullptr, &flag, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(e, nullptr) << c.mode;
        EXPECT_EQ(mode, c.want_mode) << c.mode;
        EXPECT_EQ(ns, c.want_ns) << c.mode << " " << (c.ns[1] ? c.ns[1] : "");
        EXPECT_EQ(level, c.want_level) << c.mode;
        EXPECT_EQ(flag, c.want_flag) << c.mode;
        // A number that fails is no error for the caller, just a message on standard error: x42
        // fails at its first character and 42x after some digits, with different wording. The
        // failures of -3 and 99x are checked by their fallback value only.
        const std::string second = c.ns[1] != nullptr ? c.ns[1] : "";
        const char *complaint = second == "x42"   ? "non-numeric name space value 'x42'"
                                : second == "42x" ? "index name space value `42x'"
                                                  : nullptr;
        if (complaint != nullptr) {
            EXPECT_NE(err.find(std::string("could not convert ") + complaint), std::string::npos)
                << err;
        }
        attrlist_free(list);
    }
}

TEST(SessDesc, ModeErrors) {
    // A null list, a list without the attribute and an attribute without a value give the same
    // text. Mode names are matched with case, so Save is refused though save is a mode.
    const struct {
        attrlist list;
        const char *text;
    } cases[] = {
        {nullptr, "no mode found"},
        {attrlist_build("auth index", "mars", nullptr, nullptr), "no mode found"},
        {attrlist_build("auth mode", nullptr, nullptr), "no mode found"},
        {attrlist_build("auth mode", "backup", nullptr, nullptr),
         "unknown ctxmode mode `backup'\n"},
        {attrlist_build("auth mode", "Save", nullptr, nullptr), "unknown ctxmode mode `Save'\n"},
    };
    for (const auto &c : cases) {
        int mode = 77;
        errinfo *e = vdx_attrs2info(c.list, &mode, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(ERR_TYPE(e->code), 1);
        EXPECT_EQ(e->code % 1000, 22);
        EXPECT_STREQ(e->text, c.text);
        // 0 is also the number of the save mode, so a caller has to test the returned error and
        // not the mode.
        EXPECT_EQ(mode, 0);
        attrlist_free(c.list);
    }
}

TEST(SessDesc, OutputsClearedAndModeOptional) {
    // Non-zero starting values and non-null pointers show that the outputs are cleared even when
    // the list is null.
    int level = 5, flag = 5;
    unsigned long ns = 5, sstime = 5, expiry = 5, esize = 5;
    char dummy = 'x';
    char *client = &dummy, *ssname = &dummy, *server = &dummy;
    // Without the mode asked for, a list without one is fine; no default name space then.
    EXPECT_EQ(vdx_attrs2info(nullptr, nullptr, &ns, &client, &ssname, &sstime, &level, &expiry,
                             &esize, &flag, &server),
              nullptr);
    EXPECT_EQ(level, -2);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(ns, 0UL);
    EXPECT_EQ(sstime + expiry + esize, 0UL);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(ssname, nullptr);
    EXPECT_EQ(server, nullptr);
    // All outputs null.
    attrlist list = attrlist_build("auth mode", "save", nullptr, nullptr);
    EXPECT_EQ(vdx_attrs2info(list, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    attrlist_free(list);
}

TEST(SessDesc, NameSpaceHelpers) {
    // A name space with a name gets two values, another just its number. 4294967296 is one more
    // than 32 bits can hold, so a narrower conversion on the way would give 0.
    const struct {
        unsigned long ns;
        std::vector<std::string> want;
    } cases[] = {
        {0, {"all", "0"}},   {1, {"backup", "1"}}, {13, {"informix", "13"}},
        {27, {"db2", "27"}}, {5, {"5"}},           {4294967296UL, {"4294967296"}},
    };
    for (const auto &c : cases) {
        attrlist list = nullptr;
        EXPECT_EQ(idxns2attrs(c.ns, &list), 1);
        EXPECT_EQ(render(list)["auth index name space"], c.want) << c.ns;
        unsigned long back = 77;
        EXPECT_EQ(attr2idxns(&back, list), 1);
        EXPECT_EQ(back, c.ns);
        attrlist_free(list);
    }
    unsigned long out = 77;
    EXPECT_EQ(attr2idxns(&out, nullptr), 0);
    EXPECT_EQ(out, 0UL);
    // An attribute with no values counts as absent: the result is 0 and the output is cleared. As
    // 0 is also a real name space, only the return value tells the two apart.
    attrlist empty = attrlist_build("auth index name space", nullptr, nullptr);
    out = 77;
    EXPECT_EQ(attr2idxns(&out, empty), 0);
    EXPECT_EQ(out, 0UL);
    attrlist_free(empty);

    // Modes 1 to 4 default to name space 0; save, and the unknown modes 5 and -1, get 1.
    const struct {
        int mode;
        unsigned long ns;
    } defaults[] = {{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {-1, 1}};
    for (const auto &d : defaults)
        EXPECT_EQ(defaultidxns(d.mode), d.ns) << d.mode;
}

} // namespace
