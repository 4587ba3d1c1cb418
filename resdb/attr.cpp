// Values, attributes and the generic list operations.
#include "resdb/attr.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "resdb/list_int.h"
#include "util/catalog.h"
#include "util/pattern.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

using namespace vdx::resdb;

// ---- generic lists ----

void *list_addelem(void *elem, void *head, void *found, list_cmp_t cmp) {
    if (elem == nullptr || head == nullptr)
        return elem;
    // The casts treat values and attributes as plain list nodes, so their link must lie where
    // l_next does.
    return addelem(static_cast<list *>(elem), static_cast<list **>(head),
                   static_cast<list **>(found), cmp);
}

void list_addlist(void *from, void *into, void *replaced, list_cmp_t cmp) {
    if (from == nullptr || into == nullptr)
        return;
    addlist(static_cast<list **>(from), static_cast<list **>(into), static_cast<list **>(replaced),
            cmp);
}

void list_remove(void *keys, void *lst, void *removed, list_cmp_t cmp) {
    if (lst == nullptr)
        return;
    // keys is the address of a list head, and a null address stands for an empty list.
    list *k = keys ? *static_cast<list **>(keys) : nullptr;
    remove(k, static_cast<list **>(lst), static_cast<list **>(removed), cmp);
}

void list_intersect(void *keys, void *lst, void *removed, list_cmp_t cmp) {
    if (lst == nullptr)
        return;
    list *k = keys ? *static_cast<list **>(keys) : nullptr;
    intersect(k, static_cast<list **>(lst), static_cast<list **>(removed), cmp);
}

int list_cmp(const void *a, const void *b, list_cmp_t cmp) {
    return compare(static_cast<const list *>(a), static_cast<const list *>(b), cmp);
}

int list_subset(const void *a, const void *b, list_cmp_t cmp) {
    return subset(static_cast<list *>(const_cast<void *>(a)),
                  static_cast<list *>(const_cast<void *>(b)), cmp);
}

void *list_dup(const void *lst, list_dup_t d) {
    return dup(static_cast<const list *>(lst),
               [d](const list *e) { return static_cast<list *>(d(e)); });
}

void *list_free(void *lst, list_free_t f) {
    return release(static_cast<list *>(lst), [f](list *e) { f(e); });
}

void list_print(FILE *stream, const void *lst, list_print_t print) {
    for (const list *p = static_cast<const list *>(lst); p != nullptr; p = p->l_next)
        print(stream, p);
}

void list_append(void *head, void *lst) {
    if (head != nullptr)
        append(static_cast<list **>(head), static_cast<list *>(lst));
}

// ---- comparisons ----

namespace {

const char *text_of(const void *v) {
    return static_cast<const val *>(v)->v_text;
}
const char *name_of(const void *a) {
    return static_cast<const attr *>(a)->a_name;
}

constexpr size_t kI18nBuffer = 12288;

} // namespace

// Case is ignored, so "Type" and "type" are the same attribute wherever lists are searched, merged
// or sorted by this comparison.
int attr_name_cmp(const void *a, const void *b) {
    return strcasecmp(name_of(a), name_of(b));
}

int attr_cmp(const void *a, const void *b) {
    // Values decide only between attributes of the same name.
    int c = attr_name_cmp(a, b);
    if (c != 0)
        return c;
    return vallist_cmp(static_cast<const attr *>(a)->a_values,
                       static_cast<const attr *>(b)->a_values);
}

int val_cmp_nocase(const void *a, const void *b) {
    return strcasecmp(text_of(a), text_of(b));
}

int val_cmp_exact(const void *a, const void *b) {
    return strcmp(text_of(a), text_of(b));
}

int val_cmp_i18n(const void *a, const void *b) {
    // The locale's collation works on its own character set.
    static_assert(kI18nBuffer > 1);
    // One block of 24576 bytes serves as two halves of 12288. Each text is converted into at most
    // 12287 bytes, so two texts that differ only beyond that point compare equal.
    char *x = static_cast<char *>(xmalloc(2 * kI18nBuffer));
    char *y = x + kI18nBuffer;
    ansi_mbs(x, text_of(a), kI18nBuffer - 1);
    ansi_mbs(y, text_of(b), kI18nBuffer - 1);
    x[kI18nBuffer - 1] = '\0';
    y[kI18nBuffer - 1] = '\0';
    // The order follows the process's LC_COLLATE setting, so a list sorted under one locale may be
    // out of order under another.
    int c = strcoll(x, y);
    free(x);
    return c;
}

// ---- values ----

namespace {

val *make_val(const char *text, size_t n) {
    // The text lies in the same block as the node, so a single free releases both; "abc" takes the
    // offset of v_text plus 4 bytes.
    val *v = static_cast<val *>(xmalloc(offsetof(val, v_text) + n + 1));
    v->v_next = nullptr;
    if (n != 0)
        memcpy(v->v_text, text, n);
    v->v_text[n] = '\0';
    return v;
}

// A null name becomes an empty one. The values are a separate list, which a plain free of the
// attribute does not release.
attr *make_attr(const char *name) {
    size_t n = name ? strlen(name) : 0;
    attr *a = static_cast<attr *>(xmalloc(offsetof(attr, a_name) + n + 1));
    a->a_next = nullptr;
    a->a_values = nullptr;
    if (n != 0)
        memcpy(a->a_name, name, n);
    a->a_name[n] = '\0';
    return a;
}

} // namespace

// Null gives a value with empty text, not a null result.
val *val_new(const char *text) {
    return make_val(text, text ? strlen(text) : 0);
}

// Trims white space at both ends and keeps it inside: "  a b " gives "a b". Null or blank text
// gives null, unlike val_new.
val *val_new_nosp(const char *text) {
    if (text == nullptr)
        return nullptr;
    const char *s = text;
    while (*s != '\0' && isspace(static_cast<unsigned char>(*s)))
        s++;
    const char *e = s + strlen(s);
    while (e > s && isspace(static_cast<unsigned char>(e[-1])))
        e--;
    if (e == s)
        return nullptr;
    return make_val(s, static_cast<size_t>(e - s));
}

val *val_dup(const val *v) {
    if (v == nullptr)
        return nullptr;
    return make_val(v->v_text, strlen(v->v_text));
}

void val_free(val *v) {
    free(v);
}

val *val_update(vallist *slot, const char *text) {
    if (slot == nullptr)
        return nullptr;
    // The new value is made before the old one is freed, so text may point into the value being
    // replaced.
    val *v = val_new(text);
    if (*slot != nullptr) {
        // The new value takes over the old one's place in the list; a sorted list is not put back
        // in order.
        v->v_next = (*slot)->v_next;
        free(*slot);
    }
    *slot = v;
    return v;
}

void val_print(FILE *stream, const val *v) {
    if (v == nullptr)
        return;
    ztfputs(v->v_text, stream);
    ztfputs(" ", stream);
}

// Appends without sorting or looking for duplicates. The result is the list's own node, not a
// copy.
val *vallist_add(vallist *lst, const char *text) {
    if (lst == nullptr)
        return nullptr;
    val *v = val_new(text);
    append(lst, v);
    return v;
}

vallist vallist_build(const char *text, ...) {
    vallist head = nullptr;
    vallist *tail = &head;
    va_list ap;
    va_start(ap, text);
    // The arguments must end with a null of type const char *; a plain 0 would be passed as an
    // int.
    for (const char *t = text; t != nullptr; t = va_arg(ap, const char *)) {
        *tail = val_new(t);
        tail = &(*tail)->v_next;
    }
    va_end(ap);
    return head;
}

// Returns 1 when the text was inserted and 0 when an equal one was there. The list must already be
// sorted by the same comparison.
int vallist_addsort_flexcmp(vallist *lst, const char *text, list_cmp_t cmp) {
    if (lst == nullptr || cmp == nullptr)
        return 0;
    val *v = val_new(text);
    val *found = nullptr;
    addelem(v, lst, &found, cmp);
    // An equal value stays in the list with its own spelling, and the new node, which was not
    // linked, is freed.
    if (found != nullptr) {
        free(v);
        return 0;
    }
    return 1;
}

int vallist_addsort(vallist *lst, const char *text) {
    return vallist_addsort_flexcmp(lst, text, val_cmp_nocase);
}

int vallist_addsort_exact(vallist *lst, const char *text) {
    return vallist_addsort_flexcmp(lst, text, val_cmp_exact);
}

int i18n_vallist_addsort(vallist *lst, const char *text) {
    return vallist_addsort_flexcmp(lst, text, val_cmp_i18n);
}

// Scans the whole list, so it also works on an unsorted one. Null text looks for an empty value.
val *vallist_find(vallist lst, const char *text) {
    if (text == nullptr)
        text = "";
    for (; lst != nullptr; lst = lst->v_next)
        if (strcasecmp(lst->v_text, text) == 0)
            return lst;
    return nullptr;
}

val *vallist_find_exact(vallist lst, const char *text) {
    if (text == nullptr)
        text = "";
    for (; lst != nullptr; lst = lst->v_next)
        if (strcmp(lst->v_text, text) == 0)
            return lst;
    return nullptr;
}

int vallist_remove(vallist *lst, const char *text) {
    if (lst == nullptr)
        return 0;
    if (text == nullptr)
        text = "";
    // Walking the links instead of the nodes lets the head be unlinked like any other node. The
    // comparison is exact, unlike vallist_find, and just the first match goes.
    for (vallist *slot = lst; *slot != nullptr; slot = &(*slot)->v_next) {
        if (strcmp((*slot)->v_text, text) == 0) {
            val *v = *slot;
            *slot = v->v_next;
            free(v);
            return 1;
        }
    }
    return 0;
}

vallist vallist_dup(vallist lst) {
    return dup(lst, [](const val *v) { return val_dup(v); });
}

vallist vallist_free(vallist lst) {
    return release(lst, [](val *v) { free(v); });
}

int vallist_cmp(vallist a, vallist b) {
    return compare(a, b, val_cmp_nocase);
}

int vallist_cmp_exact(vallist a, vallist b) {
    return compare(a, b, val_cmp_exact);
}

// One common value is enough: wanted {a, b} matches {B, c} through b. An empty list on either side
// counts as a match.
int vallist_match(vallist wanted, vallist have) {
    if (wanted == nullptr || have == nullptr)
        return 1;
    for (; wanted != nullptr; wanted = wanted->v_next)
        if (vallist_find(have, wanted->v_text) != nullptr)
            return 1;
    return 0;
}

namespace {

// The process's buffer of vallist_patmatch: grows to the longest text seen.
struct pat_area {
    char *buf;
    size_t size;
};

void pat_clean(void *p) {
    pat_area *a = static_cast<pat_area *>(p);
    free(a->buf);
    free(a);
}

void *pat_p_init(varp_clean_t *clean) {
    *clean = pat_clean;
    // The zeroed area has size 0, so the first call of lower_into allocates the buffer.
    return xcalloc(1, sizeof(pat_area));
}

// The result is valid until the next call with the same area, which overwrites or replaces the
// buffer.
const char *lower_into(pat_area *a, const char *text) {
    size_t n = strlen(text);
    if (n + 1 > a->size) {
        // The old text is not needed, so the buffer is freed and allocated anew instead of being
        // copied by a realloc.
        free(a->buf);
        a->buf = static_cast<char *>(xmalloc(n + 1));
        a->size = n + 1;
    }
    for (size_t i = 0; i <= n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        a->buf[i] = isupper(c) ? static_cast<char>(tolower(c)) : static_cast<char>(c);
    }
    return a->buf;
}

} // namespace

// Matches when some pattern fits some value, ignoring case because both are lowered first. An
// empty list on either side matches too.
int vallist_patmatch(vallist patterns, vallist values) {
    if (patterns == nullptr || values == nullptr)
        return 1;
    // A leading "*" means anything and is handled before it could reach the regular-expression
    // compiler; this test is made for the first pattern only.
    if (strcmp(patterns->v_text, "*") == 0)
        return 1;
    pat_area *a = static_cast<pat_area *>(P_GetDataAreaPtr(pat_p_init));
    for (val *p = patterns; p != nullptr; p = p->v_next) {
        // The compiled pattern has to stand on its own, because the values are lowered into the
        // same buffer next.
        char *prog = regex_cmp(lower_into(a, p->v_text));
        // A pattern that does not compile ends the search without a match, and later patterns are
        // not tried.
        if (prog == nullptr)
            return 0;
        bool hit = false;
        for (val *v = values; v != nullptr && !hit; v = v->v_next)
            hit = regex_exec(prog, lower_into(a, v->v_text)) != nullptr;
        // Released before the result is looked at, so that both ways out of the loop body free it.
        regex_done(prog);
        if (hit)
            return 1;
    }
    return 0;
}

void vallist_print(FILE *stream, vallist lst) {
    for (; lst != nullptr; lst = lst->v_next)
        val_print(stream, lst);
    ztfputs("\n", stream);
}

// ---- attributes ----

attr *attr_new(const char *name, const char *value) {
    // Null and empty text both give an attribute without values, whereas val_new would make an
    // empty value.
    attr *a = make_attr(name);
    if (value != nullptr && *value != '\0')
        a->a_values = val_new(value);
    return a;
}

attr *attr_dup(const attr *a) {
    if (a == nullptr)
        return nullptr;
    attr *c = make_attr(a->a_name);
    c->a_values = vallist_dup(a->a_values);
    return c;
}

// Frees one attribute with its values but not its successors, so it must be unlinked first.
void attr_elem_free(attr *a) {
    if (a == nullptr)
        return;
    vallist_free(a->a_values);
    free(a);
}

int attr_hasval(const attr *a, const char *text) {
    // A null attribute is accepted, which lets attrlist_hasattr pass on the result of a failed
    // search.
    return a != nullptr && vallist_find(a->a_values, text) != nullptr;
}

attr *attrlist_find(attrlist lst, const char *name) {
    if (name == nullptr)
        name = "";
    // Lists reordered for display are not sorted: scan them whole.
    for (; lst != nullptr; lst = lst->a_next)
        if (strcasecmp(lst->a_name, name) == 0)
            return lst;
    return nullptr;
}

int attrlist_hasattr(attrlist lst, const char *name, const char *text) {
    return attr_hasval(attrlist_find(lst, name), text);
}

char *attrlist_type(attrlist lst) {
    // The result points into the list: it must not be freed and lasts as long as that value.
    attr *a = attrlist_find(lst, "type");
    return a != nullptr && a->a_values != nullptr ? a->a_values->v_text : nullptr;
}

namespace {

// The attribute of that name, inserted without values when missing.
attr *find_or_insert(attrlist *lst, const char *name, bool *created) {
    // The insertion compares whole elements, so a candidate is built first. When the name exists,
    // a plain free suffices, as the candidate has no values yet.
    attr *a = make_attr(name);
    attr *found = nullptr;
    addelem(a, lst, &found, attr_name_cmp);
    if (found != nullptr) {
        free(a);
        *created = false;
        return found;
    }
    *created = true;
    return a;
}

} // namespace

// An empty value is dropped when the attribute is created here, but appended when the attribute
// already exists. Null creates a missing attribute without values and leaves an existing one as it
// is.
attrlist *attrlist_add(attrlist *lst, const char *name, const char *value) {
    if (lst == nullptr)
        return lst;
    bool created;
    attr *a = find_or_insert(lst, name, &created);
    if (created) {
        if (value != nullptr && *value != '\0')
            a->a_values = val_new(value);
    } else if (value != nullptr) {
        vallist_add(&a->a_values, value);
    }
    return lst;
}

attrlist *attrlist_set(attrlist *lst, const char *name, const char *value) {
    if (lst == nullptr)
        return lst;
    bool created;
    attr *a = find_or_insert(lst, name, &created);
    // The old values go before value is read, so value must not point into them. A null or empty
    // value leaves the attribute in the list without values.
    a->a_values = vallist_free(a->a_values);
    if (value != nullptr && *value != '\0')
        a->a_values = val_new(value);
    return lst;
}

attr *attrlist_setlist(attrlist *lst, const char *name, vallist values) {
    if (lst == nullptr)
        return nullptr;
    bool created;
    attr *a = find_or_insert(lst, name, &created);
    // Copy first: values may be the attribute's own list.
    vallist copy = vallist_dup(values);
    vallist_free(a->a_values);
    a->a_values = copy;
    return a;
}

attr *attrlist_addlist(attrlist *lst, const char *name, vallist values) {
    if (lst == nullptr)
        return nullptr;
    bool created;
    attr *a = find_or_insert(lst, name, &created);
    // The values are copied before they are linked, so the caller keeps its list, and passing the
    // attribute's own list doubles it instead of making a loop.
    append(&a->a_values, vallist_dup(values));
    return a;
}

attrlist *attrlist_default(attrlist *lst, const char *name, const char *value) {
    if (lst == nullptr)
        return lst;
    attr *a = attrlist_find(*lst, name);
    // An attribute present without values counts as missing and receives the default.
    if (a == nullptr || a->a_values == nullptr)
        attrlist_add(lst, name, value);
    return lst;
}

attrlist attrlist_build(const char *name, ...) {
    attrlist head = nullptr;
    va_list ap;
    va_start(ap, name);
    // Each group is a name, its values and a null, and one more null ends the call: "type", "x",
    // null, null. Adding the name with a null value first creates the attribute even when no
    // values follow, and means that empty values are kept.
    for (const char *n = name; n != nullptr; n = va_arg(ap, const char *)) {
        attrlist_add(&head, n, nullptr);
        for (const char *v = va_arg(ap, const char *); v != nullptr; v = va_arg(ap, const char *))
            attrlist_add(&head, n, v);
    }
    va_end(ap);
    return head;
}

attrlist attrlist_dup(attrlist lst) {
    return dup(lst, [](const attr *a) { return attr_dup(a); });
}

attrlist attrlist_free(attrlist lst) {
    return release(lst, attr_elem_free);
}

int attrlist_equal(attrlist a, attrlist b) {
    return compare(a, b, attr_cmp) == 0;
}

int attrlist_subset(attrlist a, attrlist b) {
    return subset(a, b, attr_cmp);
}

void attrlist_merge(attrlist *src, attrlist *dst) {
    if (src == nullptr || dst == nullptr)
        return;
    // The merge works on a copy, so src keeps its own nodes. Attributes of dst displaced by one of
    // the same name come back in replaced and are freed.
    attrlist copy = attrlist_dup(*src);
    attrlist replaced = nullptr;
    addlist(&copy, dst, &replaced, attr_name_cmp);
    attrlist_free(replaced);
}

void attrlist_remove(attrlist *names, attrlist *lst) {
    if (names == nullptr || lst == nullptr)
        return;
    attrlist removed = nullptr;
    remove(*names, lst, &removed, attr_name_cmp);
    // When something was removed, the caller's names list is freed and replaced by the removed
    // attributes with their values. When nothing matched, it stays as it was, so a non-empty list
    // afterwards does not prove a removal.
    if (removed != nullptr) {
        attrlist_free(*names);
        *names = removed;
    }
}

void attrlist_intersect(attrlist *names, attrlist *lst) {
    if (lst == nullptr)
        return;
    attrlist removed = nullptr;
    intersect(names ? *names : nullptr, lst, &removed, attr_name_cmp);
    attrlist_free(removed);
}

// Moves the named attributes to the front in the given order, without copying: order {c, a} on a,
// b, c gives c, a, b. Names not found are skipped. The result is left in *lst and the return value
// is null. The list may then no longer be sorted, as the matching functions below need it to be.
attrlist attrlist_order(vallist order, attrlist *lst) {
    if (lst == nullptr)
        return nullptr;
    attrlist front = nullptr;
    attrlist *tail = &front;
    for (; order != nullptr; order = order->v_next) {
        for (attrlist *slot = lst; *slot != nullptr; slot = &(*slot)->a_next) {
            if (strcasecmp((*slot)->a_name, order->v_text) == 0) {
                attr *a = *slot;
                *slot = a->a_next;
                // The moved node still points into the old list; clearing the link keeps front a
                // separate list until the rest is attached.
                a->a_next = nullptr;
                *tail = a;
                tail = &a->a_next;
                break;
            }
        }
    }
    *tail = *lst;
    *lst = front;
    return nullptr;
}

namespace {

// Walks the sorted resource list once for the sorted query.
int match(attrlist query, attrlist res, bool valueless_res_matches) {
    // Both lists must be sorted by name without regard to case. Query "name", "type" against
    // "comment", "name", "type" skips "comment" and then meets both names.
    attr *q = query;
    for (attr *r = res; q != nullptr && r != nullptr;) {
        int c = strcasecmp(q->a_name, r->a_name);
        if (c > 0) {
            r = r->a_next;
            continue;
        }
        // The resource is already past the query's name, so that attribute is missing.
        if (c < 0)
            return 0;
        // A query attribute without values asks only that the name be present.
        if (q->a_values != nullptr) {
            if (r->a_values == nullptr) {
                if (!valueless_res_matches)
                    return 0;
            } else if (!vallist_match(q->a_values, r->a_values)) {
                return 0;
            }
        }
        // Only the query advances, so a second query attribute of the same name is tested against
        // the same resource attribute.
        q = q->a_next;
    }
    // Query attributes left over were not found; an empty query matches any resource.
    return q == nullptr;
}

} // namespace

int query_match(attrlist query, attrlist res) {
    return match(query, res, false);
}

int attrlist_match(attrlist query, attrlist res) {
    return match(query, res, true);
}

namespace {

// A catalogue text is used as the format only when its one conversion is the
// name's.
bool one_string_conversion(const char *fmt) {
    // Counts "%s" and "%1$s", skips "%%" and refuses any other conversion, including a lone '%' at
    // the end. "100%% of '%s'" counts 1 and passes; two "%s" would ask for an argument that is not
    // supplied.
    int n = 0;
    for (const char *p = strchr(fmt, '%'); p != nullptr; p = strchr(p, '%')) {
        if (strncmp(p, "%s", 2) == 0 || strncmp(p, "%1$s", 4) == 0) {
            n++;
            p += p[1] == 's' ? 2 : 4;
        } else if (p[1] == '%') {
            p += 2;
        } else {
            return false;
        }
    }
    return n == 1;
}

} // namespace

// Returns null when the names are within the limit, else the error for the first one beyond it. A
// name of exactly ATTR_NAME_MAX bytes is accepted.
errinfo *attrlist_legal(attrlist lst) {
    static const char deflt[] = "Attribute '%s' has a name that is too long";
    for (; lst != nullptr; lst = lst->a_next) {
        if (strlen(lst->a_name) > ATTR_NAME_MAX) {
            const char *fmt = ztcatgets(Catd, 19, 2, deflt);
            // The name is the one argument passed, so a catalogue text with other conversions
            // gives way to the built-in text.
            if (fmt == nullptr || !one_string_conversion(fmt))
                fmt = deflt;
            return err_setstr(ERR_TYPE_RAP, 21, fmt, lst->a_name);
        }
    }
    return nullptr;
}
