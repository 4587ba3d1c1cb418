// Values, attributes, the generic list operations and query matching.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "resdb/attr.h"
#include "resdb_test_util.h"
#include "util/errinfo.h"

using namespace rtest;

namespace {

// Reads back what a test printed to a temporary stream, from its start. The flush and rewind are
// needed because a stream that was just written must be repositioned before it is read.
std::string read_all(FILE *f) {
    fflush(f);
    rewind(f);
    std::string s;
    // An int, so that EOF stays distinct from a byte of value 255.
    int c;
    while ((c = fgetc(f)) != EOF)
        s.push_back(static_cast<char>(c));
    return s;
}

} // namespace

// ---- generic lists (over values) ----

TEST(List, AddelemKeepsOrderAndReportsEqual) {
    // Each insert has to find its own place: "m" starts the list, "c" goes before it, "x" to the
    // end and "a" to the front.
    vallist l = nullptr;
    for (const char *t : {"m", "c", "x", "a"})
        list_addelem(val_new(t), &l, nullptr, val_cmp_exact);
    EXPECT_EQ(texts(l), (Texts{"a", "c", "m", "x"}));
    val *dupe = val_new("c");
    // A non-null marker that is no real node, so a call that leaves the result unset cannot pass
    // for one that reported something.
    val *found = reinterpret_cast<val *>(1);
    // An equal element is not linked in. The call returns the new node, still owned by the caller
    // and so freed below, and points found at the one already in the list, here the second of a,
    // c, m, x.
    EXPECT_EQ(list_addelem(dupe, &l, &found, val_cmp_exact), dupe);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, l->v_next);
    EXPECT_EQ(texts(l).size(), 4u);
    val_free(dupe);
    val *fresh = val_new("d");
    list_addelem(fresh, &l, &found, val_cmp_exact);
    // A successful insert must clear found, which still holds the "c" node from the call before.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(texts(l), (Texts{"a", "c", "d", "m", "x"}));
    vallist_free(l);
}

// An equal element from the first list takes the place of the one in the second, and the old node
// is handed back. In the first case b, d, f receives A, D, G and becomes A, b, D, f, G, with the
// lower-case d displaced.
TEST(List, AddlistReplacesEqualAndHandsBackDisplaced) {
    struct Case {
        Texts into, from, result, replaced;
    } cases[] = {
        {{"b", "d", "f"}, {"a", "d", "g"}, {"a", "b", "d", "f", "g"}, {"d"}},
        {{}, {"a", "b"}, {"a", "b"}, {}},
        {{"a", "b"}, {}, {"a", "b"}, {}},
        {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
        // Out of order input still lands sorted.
        {{"b", "d"}, {"e", "a", "c"}, {"a", "b", "c", "d", "e"}, {}},
    };
    for (const auto &c : cases) {
        vallist into = make_vals(c.into);
        vallist from = make_vals(c.from);
        // Mark the replacing nodes so that the survivors can be told apart.
        for (val *v = from; v; v = v->v_next)
            v->v_text[0] = static_cast<char>(toupper(v->v_text[0]));
        // The marker must be overwritten with null when nothing is displaced; otherwise the walk
        // in texts() would follow a bad pointer.
        vallist replaced = reinterpret_cast<val *>(1);
        // The comparison ignores case because the incoming texts now start with a capital, and "D"
        // still has to count as equal to "d".
        list_addlist(&from, &into, &replaced, val_cmp_nocase);
        // The nodes have moved into the other list, so the source must end up empty and is not
        // freed below.
        EXPECT_EQ(from, nullptr);
        Texts got = texts(into);
        ASSERT_EQ(got.size(), c.result.size());
        // Case is ignored because elements that came from the second list carry the capital set
        // above.
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_STRCASEEQ(got[i].c_str(), c.result[i].c_str());
        EXPECT_EQ(texts(replaced), c.replaced); // the old, lower-case ones
        vallist_free(into);
        vallist_free(replaced);
    }
}

// The keys select which elements go, whatever order the keys are in. One key takes out every equal
// element: "a" against a, a, b leaves b and hands back both a's.
TEST(List, RemoveAndIntersectSortedAndUnsortedKeys) {
    struct Case {
        Texts keys, list, kept_remove, removed;
    } cases[] = {
        {{"b", "d"}, {"a", "b", "c", "d"}, {"a", "c"}, {"b", "d"}},
        {{"d", "b"}, {"a", "b", "c", "d"}, {"a", "c"}, {"b", "d"}}, // keys unsorted
        {{"x"}, {"a", "b"}, {"a", "b"}, {}},
        {{}, {"a", "b"}, {"a", "b"}, {}},
        {{"a"}, {"a", "a", "b"}, {"b"}, {"a", "a"}},
    };
    for (const auto &c : cases) {
        Vals keys(make_vals(c.keys));
        vallist l = make_vals(c.list);
        vallist removed = nullptr;
        list_remove(&keys.l, &l, &removed, val_cmp_exact);
        EXPECT_EQ(texts(l), c.kept_remove);
        EXPECT_EQ(texts(removed), c.removed);
        // The keys are read and not consumed, so the same list can serve the intersection next.
        EXPECT_EQ(texts(keys.l), c.keys);
        // Intersecting is the complement.
        vallist l2 = make_vals(c.list);
        vallist gone = nullptr;
        list_intersect(&keys.l, &l2, &gone, val_cmp_exact);
        // The expected columns swap: for keys b, d the intersection keeps b, d and hands back a,
        // c, the reverse of the removal.
        EXPECT_EQ(texts(l2), c.removed);
        EXPECT_EQ(texts(gone), c.kept_remove);
        vallist_free(l);
        vallist_free(removed);
        vallist_free(l2);
        vallist_free(gone);
    }
}

// Comparison goes element by element in order, while the subset test ignores order: b, a against
// a, b compares greater yet is a subset.
TEST(List, CmpSubsetAppendDup) {
    struct Case {
        Texts a, b;
        int cmp, subset;
    } cases[] = {
        {{"a", "b"}, {"a"}, 1, 0}, {{"a"}, {"a", "b"}, -1, 1},     {{}, {}, 0, 1},
        {{}, {"a"}, -1, 1},        {{"a", "c"}, {"a", "b"}, 1, 0}, {{"b", "a"}, {"a", "b"}, 1, 1},
    };
    for (const auto &c : cases) {
        Vals a(make_vals(c.a)), b(make_vals(c.b));
        int r = list_cmp(a.l, b.l, val_cmp_exact);
        // Reduces the result to -1, 0 or 1, as the sign is what the test relies on and not the
        // size.
        EXPECT_EQ((r > 0) - (r < 0), c.cmp);
        EXPECT_EQ(list_subset(a.l, b.l, val_cmp_exact), c.subset);
    }
    Vals a(make_vals({"x", "y"}));
    vallist c = nullptr;
    // Appending links the given nodes in rather than copying them, so a duplicate is passed and
    // the original list stays with its owner. The first append also covers an empty target.
    list_append(&c, vallist_dup(a.l));
    list_append(&c, make_vals({"z"}));
    EXPECT_EQ(texts(c), (Texts{"x", "y", "z"}));
    vallist d = static_cast<vallist>(
        list_dup(c, [](const void *e) -> void * { return val_dup(static_cast<const val *>(e)); }));
    EXPECT_EQ(texts(d), texts(c));
    EXPECT_NE(d, c);
    // The result is a null list, which a caller can assign back to its head.
    EXPECT_EQ(list_free(d, [](void *e) { val_free(static_cast<val *>(e)); }), nullptr);
    vallist_free(c);
}

// ---- values ----

TEST(Val, ConstructorsAndUpdate) {
    // Null text makes a value with an empty string, unlike val_new_nosp below, which gives no
    // value at all for null.
    val *e = val_new(nullptr);
    EXPECT_STREQ(e->v_text, "");
    val_free(e);
    // White space goes from both ends but stays inside the text, as in "a b". Text that is empty
    // or all white space yields null.
    struct {
        const char *in;
        const char *out; // null: no value
    } nosp[] = {{"  abc \t\n", "abc"}, {"a b", "a b"},     {"", nullptr},
                {" \t\v", nullptr},    {nullptr, nullptr}, {"\fx", "x"}};
    for (const auto &c : nosp) {
        val *v = val_new_nosp(c.in);
        if (c.out == nullptr) {
            EXPECT_EQ(v, nullptr) << (c.in ? c.in : "(null)");
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v->v_text, c.out);
        }
        // Reached with null too, in the cases that yield no value, so val_free has to accept it.
        val_free(v);
    }
    Vals l(vallist_build("a", "b", "c", nullptr));
    // The update gets the address of the link, not the node. Reading the list from its head
    // afterwards shows that the chain survives a text much longer than the old one.
    val_update(&l.l->v_next, "a much longer replacement text");
    // Null text empties the value but does not remove it, so the list still has three elements.
    val_update(&l.l->v_next->v_next, nullptr);
    EXPECT_EQ(texts(l.l), (Texts{"a", "a much longer replacement text", ""}));
}

TEST(Val, SortedInsertsByComparison) {
    Vals l(make_vals({"abc"}));
    // The result is 1 when the text was inserted and 0 when an equal one was there. "ABC" equals
    // "abc" without regard to case, so the list keeps its first spelling.
    EXPECT_EQ(vallist_addsort(&l.l, "ABC"), 0);
    EXPECT_EQ(texts(l.l), (Texts{"abc"}));
    // With exact comparison the two differ, and "ABC" goes first because capitals sort before
    // small letters in ASCII.
    EXPECT_EQ(vallist_addsort_exact(&l.l, "ABC"), 1);
    EXPECT_EQ(texts(l.l), (Texts{"ABC", "abc"}));
    EXPECT_EQ(vallist_addsort(&l.l, "b"), 1);
    // Goes in front of "ABC" because the second letters, a and b, decide once case is ignored.
    EXPECT_EQ(vallist_addsort(&l.l, "Aaa"), 1);
    EXPECT_EQ(texts(l.l), (Texts{"Aaa", "ABC", "abc", "b"}));
    EXPECT_EQ(vallist_addsort_flexcmp(&l.l, "B", val_cmp_nocase), 0);
    // Fixes the collation order, so the expected result does not depend on the user's locale. The
    // second "a" in the loop below is dropped as a duplicate.
    setlocale(LC_COLLATE, "C");
    Vals i(nullptr);
    for (const char *t : {"b", "a", "c", "a"})
        i18n_vallist_addsort(&i.l, t);
    EXPECT_EQ(texts(i.l), (Texts{"a", "b", "c"}));
}

TEST(Val, FindRemoveCompare) {
    // "One" and "one" differ in case alone, which separates the two searches: the one ignoring
    // case stops at the first node, the exact one goes on to the third.
    Vals l(vallist_build("One", "two", "one", nullptr));
    EXPECT_EQ(vallist_find(l.l, "ONE"), l.l);
    EXPECT_EQ(vallist_find_exact(l.l, "one"), l.l->v_next->v_next);
    EXPECT_EQ(vallist_find(l.l, "three"), nullptr);
    EXPECT_EQ(vallist_remove(&l.l, "ONE"), 0); // exact only
    EXPECT_EQ(vallist_remove(&l.l, "one"), 1);
    EXPECT_EQ(texts(l.l), (Texts{"One", "two"}));
    Vals m(vallist_build("one", "TWO", nullptr));
    // "One", "two" and "one", "TWO" are equal when case is ignored and differ when it is not.
    EXPECT_EQ(vallist_cmp(l.l, m.l), 0);
    EXPECT_NE(vallist_cmp_exact(l.l, m.l), 0);
}

TEST(Val, MatchAndPatternMatch) {
    // An empty list on either side matches. Otherwise one wanted text equal to one present is
    // enough, ignoring case, and whole texts are compared: "ab" does not match the separate values
    // a and b.
    struct Case {
        Texts wanted, have;
        int match;
    } cases[] = {{{}, {"a"}, 1},
                 {{"a"}, {}, 1},
                 {{"x", "B"}, {"a", "b"}, 1},
                 {{"x"}, {"a", "b"}, 0},
                 {{"ab"}, {"a", "b"}, 0}};
    for (const auto &c : cases) {
        Vals w(make_vals(c.wanted)), h(make_vals(c.have));
        EXPECT_EQ(vallist_match(w.l, h.l), c.match);
    }
    // Patterns are searched for anywhere in a value, ignoring case, so "a.c" is found in "xABCx".
    // One hit by one pattern is enough, but a pattern that does not compile gives 0 even if a
    // later one would match.
    struct Pat {
        Texts patterns, values;
        int match;
    } pats[] = {
        {{}, {"x"}, 1},
        {{"a"}, {}, 1},
        {{"*", "\\(unclosed"}, {"x"}, 1}, // "*" first: nothing is compiled
        {{"A.C"}, {"abc"}, 1},
        {{"a.c"}, {"xABCx"}, 1},
        {{"^b"}, {"abc"}, 0},
        {{"^b", "c$"}, {"abc"}, 1},
        {{"\\(unclosed", "abc"}, {"abc"}, 0}, // a bad pattern ends the test
        {{"zz"}, {"a", "b", "zzz"}, 1},
        {{"zz"}, {"a", "b"}, 0},
    };
    for (const auto &p : pats) {
        Vals a(make_vals(p.patterns)), b(make_vals(p.values));
        EXPECT_EQ(vallist_patmatch(a.l, b.l), p.match) << (p.patterns.empty() ? "" : p.patterns[0]);
    }
    // The shared buffer grows for long texts and shrinks back to short ones.
    std::string longv(5000, 'Q');
    // The sole X is the last of 5001 characters and "short" has no x, so a text cut off at a
    // smaller buffer would lose the match.
    Vals a(make_vals({"q*x"})), b(make_vals({longv + "X", "short"}));
    EXPECT_EQ(vallist_patmatch(a.l, b.l), 1);
}

TEST(Val, I18nCompareCutsAtBuffer) {
    // In the C locale collation follows byte order, which is what makes strcmp a valid reference
    // for the signs below.
    setlocale(LC_ALL, "C");
    struct {
        const char *a, *b;
    } pairs[] = {{"a", "b"}, {"b", "a"}, {"abc", "abc"}, {"", "x"}};
    for (const auto &p : pairs) {
        Vals a(make_vals({p.a})), b(make_vals({p.b}));
        int c = val_cmp_i18n(a.l, b.l), r = strcmp(p.a, p.b);
        EXPECT_EQ((c > 0) - (c < 0), (r > 0) - (r < 0));
    }
    // The texts differ in their last character alone, at position 20001, beyond what is compared.
    // A result of 0 from val_cmp_i18n therefore does not prove that two long texts are identical.
    std::string base(20000, 'k');
    Vals a(make_vals({base + "a"})), b(make_vals({base + "b"}));
    EXPECT_EQ(val_cmp_i18n(a.l, b.l), 0);
}

TEST(Val, Print) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    Vals l(vallist_build("a", "bc", "", nullptr));
    vallist_print(f, l.l);
    val_print(f, l.l);
    // A space follows each value, so the empty third one shows up as a second space before the
    // newline. val_print writes a single value with its space, ignores the rest of the list and
    // adds no newline.
    EXPECT_EQ(read_all(f), "a bc  \na ");
    fclose(f);
}

// ---- attributes ----

TEST(Attr, AddKeepsCaseInsensitiveOrder) {
    // Five adds give four attributes: "NAME" joins "name", which keeps its first spelling and
    // collects both values, although they are equal. "Type" comes last because case is ignored; in
    // byte order it would be first.
    Attrs l;
    for (const char *n : {"name", "Type", "action", "NAME", "b"})
        attrlist_add(&l.l, n, "v");
    Named got = named(l.l);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, "action");
    EXPECT_EQ(got[1].first, "b");
    EXPECT_EQ(got[2].first, "name");
    EXPECT_EQ(got[2].second, (Texts{"v", "v"}));
    EXPECT_EQ(got[3].first, "Type");
    EXPECT_EQ(attrlist_find(l.l, "TYPE"), l.l->a_next->a_next->a_next);
    // Gives the first value of the attribute named type, whatever the case of its name.
    EXPECT_STREQ(attrlist_type(l.l), "v");
    // Case is ignored in the value as well as in the name.
    EXPECT_EQ(attrlist_hasattr(l.l, "Name", "V"), 1);
    EXPECT_EQ(attrlist_hasattr(l.l, "Name", "w"), 0);
    EXPECT_EQ(attrlist_hasattr(l.l, "missing", "v"), 0);
}

TEST(Attr, AddEmptyAndNullValues) {
    Attrs l;
    // The result is the address of the link to the attribute, which for the first one is the list
    // head itself. An empty text creates the attribute without a value.
    EXPECT_EQ(attrlist_add(&l.l, "type", ""), &l.l);
    EXPECT_EQ(named(l.l), (Named{{"type", {}}}));
    EXPECT_EQ(attrlist_type(l.l), nullptr);
    // The same call on an existing attribute does add an empty value, so repeating it is not
    // harmless. A null value, tried next, leaves an existing attribute as it is.
    attrlist_add(&l.l, "type", "");
    EXPECT_EQ(named(l.l), (Named{{"type", {""}}}));
    attrlist_add(&l.l, "type", nullptr);
    EXPECT_EQ(named(l.l), (Named{{"type", {""}}}));
    attrlist_add(&l.l, "type", "x");
    EXPECT_EQ(named(l.l), (Named{{"type", {"", "x"}}}));
}

TEST(Attr, SetSetlistAddlistDefault) {
    Attrs l(make_attrs({{"a", {"1", "2"}}, {"b", {}}}));
    // Setting replaces all the values, so 1 and 2 give way to 3, and the attribute keeps its old
    // spelling "a". Both "" and null leave an attribute with no values.
    attrlist_set(&l.l, "A", "3");
    attrlist_set(&l.l, "c", "");
    attrlist_set(&l.l, "b", nullptr);
    EXPECT_EQ(named(l.l), (Named{{"a", {"3"}}, {"b", {}}, {"c", {}}}));
    Vals v(vallist_build("x", "y", nullptr));
    // The values are copied: v is used again for the adds below and is still freed by its own
    // owner.
    attr *s = attrlist_setlist(&l.l, "b", v.l);
    EXPECT_EQ(s, l.l->a_next);
    // The source is the very list being replaced, so it has to be copied before the old values are
    // freed. The attribute keeps its single value 3.
    attrlist_setlist(&l.l, "a", l.l->a_values); // its own list
    attrlist_addlist(&l.l, "c", v.l);
    attrlist_addlist(&l.l, "a", v.l);
    // A null list still creates the missing attribute, without values.
    attrlist_addlist(&l.l, "d", nullptr);
    EXPECT_EQ(named(l.l),
              (Named{{"a", {"3", "x", "y"}}, {"b", {"x", "y"}}, {"c", {"x", "y"}}, {"d", {}}}));
    // A default applies where the attribute is missing or has no values: "a" keeps its three, "d"
    // receives "yes" and "e" is created.
    attrlist_default(&l.l, "a", "no");
    attrlist_default(&l.l, "d", "yes");
    attrlist_default(&l.l, "e", "new");
    EXPECT_EQ(named(l.l).at(3), (std::pair<std::string, Texts>{"d", {"yes"}}));
    EXPECT_EQ(named(l.l).at(4), (std::pair<std::string, Texts>{"e", {"new"}}));
    EXPECT_EQ(named(l.l).at(0).second.size(), 3u);
}

TEST(Attr, NewDupBuildEqualSubset) {
    attr *a = attr_new(nullptr, "");
    EXPECT_STREQ(a->a_name, "");
    EXPECT_EQ(a->a_values, nullptr);
    attr_elem_free(a);
    // Each attribute is a name, its values and a null, and one more null in place of a name ends
    // the call. "empty" is thus followed by two nulls. The result is sorted by name, not in
    // argument order.
    Attrs b(attrlist_build("type", "NSR client", nullptr, "name", "h1", "h2", nullptr, "empty",
                           nullptr, nullptr));
    EXPECT_EQ(named(b.l), (Named{{"empty", {}}, {"name", {"h1", "h2"}}, {"type", {"NSR client"}}}));
    Attrs d(attrlist_dup(b.l));
    EXPECT_EQ(attrlist_equal(b.l, d.l), 1);
    // Changing the copy must leave the original alone, which the name check further down relies
    // on.
    attrlist_add(&d.l, "name", "h3");
    EXPECT_EQ(attrlist_equal(b.l, d.l), 0);
    // Names and values both match without regard to case, and an attribute without values matches
    // its equal.
    Attrs sub(make_attrs({{"TYPE", {"nsr CLIENT"}}, {"empty", {}}}));
    EXPECT_EQ(attrlist_subset(sub.l, b.l), 1);
    Attrs notsub(make_attrs({{"name", {"h1"}}}));
    EXPECT_EQ(attrlist_subset(notsub.l, b.l), 0); // the whole value list must agree
    EXPECT_EQ(attrlist_subset(nullptr, b.l), 1);
}

TEST(Attr, MergeRemoveIntersectOrder) {
    Attrs src(make_attrs({{"b", {"new"}}, {"d", {"4"}}}));
    Attrs dst(make_attrs({{"a", {"1"}}, {"B", {"old"}}, {"c", {"3"}}}));
    // An attribute of the same name is replaced whole, its spelling included: "B" with "old"
    // becomes "b" with "new". The source is left intact and both lists are still freed separately.
    attrlist_merge(&src.l, &dst.l);
    EXPECT_EQ(named(dst.l), (Named{{"a", {"1"}}, {"b", {"new"}}, {"c", {"3"}}, {"d", {"4"}}}));
    EXPECT_EQ(named(src.l), (Named{{"b", {"new"}}, {"d", {"4"}}}));

    Attrs names(make_attrs({{"C", {}}, {"a", {}}, {"zz", {}}}));
    // Attributes are chosen by name alone, in any order and case. The list of names is then
    // replaced by what was removed, values included, so "zz", which matched nothing, is gone from
    // it.
    attrlist_remove(&names.l, &dst.l);
    EXPECT_EQ(named(dst.l), (Named{{"b", {"new"}}, {"d", {"4"}}}));
    EXPECT_EQ(named(names.l), (Named{{"a", {"1"}}, {"c", {"3"}}}));
    Attrs none(make_attrs({{"q", {}}}));
    attrlist_remove(&none.l, &dst.l);
    EXPECT_EQ(named(none.l), (Named{{"q", {}}})); // nothing unlinked: kept

    Attrs l(make_attrs({{"a", {"1"}}, {"b", {}}, {"c", {"3"}}, {"d", {}}}));
    Attrs keep(make_attrs({{"D", {}}, {"b", {}}}));
    // Keeps the attributes whose names are listed, whatever their values. "D" comes before "b" in
    // the call, yet make_attrs has sorted them.
    attrlist_intersect(&keep.l, &l.l);
    EXPECT_EQ(named(l.l), (Named{{"b", {}}, {"d", {}}}));
    // No names means nothing is kept, so the whole list goes and the head becomes null.
    attrlist_intersect(nullptr, &l.l);
    EXPECT_EQ(l.l, nullptr);

    Attrs o(make_attrs({{"a", {}}, {"b", {}}, {"c", {}}}));
    Vals order(vallist_build("C", "a", "missing", nullptr));
    // Listed names come first, in the order given; the others follow, and a name with no attribute
    // is skipped. A null result means no error.
    EXPECT_EQ(attrlist_order(order.l, &o.l), nullptr);
    EXPECT_EQ(named(o.l), (Named{{"c", {}}, {"a", {}}, {"b", {}}}));
    // The order is now c, a, b, so a search that stopped at the first name greater than "b" would
    // give up at "c".
    EXPECT_NE(attrlist_find(o.l, "b"), nullptr); // found in a reordered list
}

TEST(Attr, QueryMatch) {
    Attrs res(make_attrs({{"name", {}}, {"type", {"NSR client"}}, {"server", {"s1", "s2"}}}));
    // Each attribute in the query must be present, and one of its values must match, ignoring
    // case; a query attribute without values asks for presence alone. The two functions part where
    // the resource's attribute has no values: asking for name "x" fails query_match and passes
    // attrlist_match.
    struct Case {
        Named query;
        int query_match, attrlist_match;
    } cases[] = {
        {{}, 1, 1},
        {{{"missing", {}}}, 0, 0},
        {{{"name", {"x"}}}, 0, 1}, // valueless resource attribute
        {{{"name", {}}}, 1, 1},
        {{{"TYPE", {"nsr client"}}}, 1, 1},
        {{{"type", {"other", "NSR Client"}}}, 1, 1},
        {{{"type", {"other"}}}, 0, 0},
        {{{"server", {"s2"}}, {"type", {}}}, 1, 1},
        {{{"server", {"s2"}}, {"zzz", {}}}, 0, 0}, // past the end of the resource
        {{{"aaa", {}}, {"type", {}}}, 0, 0},
    };
    for (const auto &c : cases) {
        Attrs q(make_attrs(c.query));
        EXPECT_EQ(query_match(q.l, res.l), c.query_match);
        EXPECT_EQ(attrlist_match(q.l, res.l), c.attrlist_match);
    }
    // An empty query matches even an empty resource.
    EXPECT_EQ(query_match(nullptr, nullptr), 1);
}

TEST(Attr, LegalNames) {
    // The two sides of the limit: 63 characters are accepted and 64 are refused.
    std::string ok(63, 'n'), bad(64, 'n');
    Attrs l(make_attrs({{ok, {}}, {"x", {}}}));
    EXPECT_EQ(attrlist_legal(l.l), nullptr);
    attrlist_add(&l.l, bad.c_str(), nullptr);
    errinfo *e = attrlist_legal(l.l);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RAP);
    EXPECT_EQ(ERR_NUMBER(e->code), 21);
    EXPECT_EQ(std::string(e->text), "Attribute '" + bad + "' has a name that is too long");
    // A name with a conversion in it is only data.
    Attrs p(make_attrs({{std::string(70, '%') + "s%n", {}}}));
    // The name has 73 characters, over the limit, so it ends up in the error text. Its percent
    // signs must come through unchanged, which would fail if the name were used as a format.
    e = attrlist_legal(p.l);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(strstr(e->text, "%s%n"), nullptr);
}
