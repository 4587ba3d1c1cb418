/*
 * The list operations as templates over the record type, so that each kind of
 * list is walked through its own link field (no access through a foreign
 * record type). Internal to the resource layer.
 */
#ifndef VDX_RESDB_LIST_INT_H
#define VDX_RESDB_LIST_INT_H

#include "resdb/attr.h"
#include "resdb/resource.h"

namespace vdx::resdb {

inline list *&link(list *p) {
    return p->l_next;
}
inline val *&link(val *p) {
    return p->v_next;
}
inline attr *&link(attr *p) {
    return p->a_next;
}
inline reslist *&link(reslist *p) {
    return p->rl_next;
}
inline residlist *&link(residlist *p) {
    return p->ril_next;
}

template <class T, class Cmp> bool sorted(T *p, Cmp cmp) {
    for (; p != nullptr && link(p) != nullptr; p = link(p))
        if (cmp(p, link(p)) > 0)
            return false;
    return true;
}

template <class T, class Cmp> bool contains(T *keys, const T *e, Cmp cmp) {
    for (; keys != nullptr; keys = link(keys))
        if (cmp(keys, e) == 0)
            return true;
    return false;
}

// Inserts elem before the first element greater than it; an equal element
// is reported through found instead.
template <class T, class Cmp> T *addelem(T *elem, T **head, T **found, Cmp cmp) {
    if (found != nullptr)
        *found = nullptr;
    T **slot = head;
    int c = 1;
    while (*slot != nullptr && (c = cmp(elem, *slot)) > 0)
        slot = &link(*slot);
    if (*slot != nullptr && c == 0) {
        if (found != nullptr)
            *found = *slot;
        return elem;
    }
    link(elem) = *slot;
    *slot = elem;
    return elem;
}

// Moves every element of *from into the sorted *into: one pass when *from is
// sorted too; an element out of order restarts the search from the head.
template <class T, class Cmp> void addlist(T **from, T **into, T **replaced, Cmp cmp) {
    T *rep_head = nullptr;
    T **rep_tail = &rep_head;
    T **slot = into;
    T *prev = nullptr;
    T *e = *from;
    *from = nullptr;
    while (e != nullptr) {
        T *next = link(e);
        if (prev != nullptr && cmp(e, prev) < 0)
            slot = into;
        int c = 1;
        while (*slot != nullptr && (c = cmp(e, *slot)) > 0)
            slot = &link(*slot);
        if (*slot != nullptr && c == 0) {
            T *old = *slot;
            link(e) = link(old);
            link(old) = nullptr;
            *rep_tail = old;
            rep_tail = &link(old);
        } else {
            link(e) = *slot;
        }
        *slot = e;
        prev = e;
        e = next;
    }
    if (replaced != nullptr)
        *replaced = rep_head;
}

// Unlinks from *lst the elements for which keep() is false, chaining them in
// list order into *removed.
template <class T, class Keep> void split(T **lst, T **removed, Keep keep) {
    T *out = nullptr;
    T **out_tail = &out;
    for (T **slot = lst; *slot != nullptr;) {
        T *e = *slot;
        if (keep(e)) {
            slot = &link(e);
            continue;
        }
        *slot = link(e);
        link(e) = nullptr;
        *out_tail = e;
        out_tail = &link(e);
    }
    if (removed != nullptr)
        *removed = out;
}

// Membership tests over sorted lists walk the keys once; otherwise each test
// scans the keys.
template <class T, class Cmp> class member_test {
  public:
    member_test(T *keys, T *lst, Cmp cmp)
        : keys_(keys), cur_(keys), cmp_(cmp), merge_(sorted(keys, cmp) && sorted(lst, cmp)) {}
    bool operator()(const T *e) {
        if (!merge_)
            return contains(keys_, e, cmp_);
        int c = -1;
        while (cur_ != nullptr && (c = cmp_(cur_, e)) < 0)
            cur_ = link(cur_);
        return cur_ != nullptr && c == 0;
    }

  private:
    T *keys_;
    T *cur_;
    Cmp cmp_;
    bool merge_;
};

template <class T, class Cmp> void remove(T *keys, T **lst, T **removed, Cmp cmp) {
    member_test<T, Cmp> in(keys, *lst, cmp);
    split(lst, removed, [&](const T *e) { return !in(e); });
}

template <class T, class Cmp> void intersect(T *keys, T **lst, T **removed, Cmp cmp) {
    member_test<T, Cmp> in(keys, *lst, cmp);
    split(lst, removed, [&](const T *e) { return in(e); });
}

template <class T, class Cmp> int compare(const T *a, const T *b, Cmp cmp) {
    for (; a != nullptr && b != nullptr;
         a = link(const_cast<T *>(a)), b = link(const_cast<T *>(b))) {
        int c = cmp(a, b);
        if (c != 0)
            return c;
    }
    if (a == nullptr && b == nullptr)
        return 0;
    return a != nullptr ? 1 : -1;
}

template <class T, class Cmp> int subset(T *a, T *b, Cmp cmp) {
    member_test<T, Cmp> in(b, a, cmp);
    for (; a != nullptr; a = link(a))
        if (!in(a))
            return 0;
    return 1;
}

template <class T, class Dup> T *dup(const T *p, Dup d) {
    T *head = nullptr;
    T **tail = &head;
    for (; p != nullptr; p = link(const_cast<T *>(p))) {
        T *c = d(p);
        link(c) = nullptr;
        *tail = c;
        tail = &link(c);
    }
    return head;
}

template <class T, class Free> T *release(T *p, Free f) {
    while (p != nullptr) {
        T *next = link(p);
        f(p);
        p = next;
    }
    return nullptr;
}

template <class T> void append(T **head, T *lst) {
    T **slot = head;
    while (*slot != nullptr)
        slot = &link(*slot);
    *slot = lst;
}

} // namespace vdx::resdb

#endif
