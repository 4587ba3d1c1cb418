/*
 * Internal: records written as one declaration of their fields.
 *
 *   bool_t xdr_pair(XDR *x, pair *p) {
 *       return codec::fields(x, codec::word(p->a), codec::str(p->name, 64),
 *                            codec::opt(p->next, xdr_pair));
 *   }
 *
 * Every field descriptor codes one field in all three directions. Adjacent
 * fixed-size word fields (32-bit words, 64-bit values, identifiers, word
 * arrays) form a run that travels through one inline block when the stream
 * lends one, field by field otherwise; the wire is the same either way.
 *
 * A failed decode releases what the record's own decode allocated (pointer
 * fields that were null before it), so a caller never has to free a record
 * whose decode failed; freeing one anyway is harmless. The free direction
 * visits every field, so it also releases a record whose decode stopped
 * half-way.
 *
 * Lists ("body, more-word, next node") follow the rule of rpcgen's code: a
 * zero more-word ends the list, any other value means another node follows.
 * They are walked in a loop (no stack per node) and hold at most list_limit()
 * nodes, besides the bound the received bytes set (each node takes at least
 * its more-word).
 */
#ifndef VDX_RPC_XDR_CODEC_H
#define VDX_RPC_XDR_CODEC_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "rpc/xdr.h"

namespace vdx::rpc {

// Filters with their real object types, handed to the generic routines: the
// object pointer those pass is the one the filter expects.
template <class T> inline xdrproc_t as_proc(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

// The largest number of nodes a decoded list may hold. The default, 4194304,
// is four times the largest legitimate reply (a fetch of a million save-set
// records); set_list_limit changes it for the process (0 restores it).
constexpr size_t kDefaultListLimit = (size_t)1 << 22;
size_t list_limit();
void set_list_limit(size_t n);

namespace codec {

// A stream in the free direction, for releasing inside a decode.
inline XDR free_stream() {
    XDR f{};
    f.x_op = XDR_FREE;
    return f;
}

// ---- word fields: fixed-size, inline-capable ----
//
// Each has: n (words on the wire), put/get on an inline buffer (get returns
// false on a value the field refuses), and code() through the stream.

// One 32-bit word: integers, enumerations, time_t and long (low 32 bits
// travel, the sign extends on decode for signed types).
template <class T> struct word_f {
    static constexpr int n = 1;
    T *p;
    using U = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>;
    static constexpr bool is_signed = std::is_signed_v<typename U::type>;
    uint32_t out() const { return is_signed ? (uint32_t)(int32_t)*p : (uint32_t)*p; }
    void in(uint32_t w) const {
        if constexpr (is_signed)
            *p = (T)(int32_t)w;
        else
            *p = (T)w;
    }
    void put(int32_t *&b) const { IXDR_PUT_U_INT32(b, out()); }
    bool get(int32_t *&b) const {
        in(IXDR_GET_U_INT32(b));
        return true;
    }
    bool code(XDR *x) const {
        int32_t v;
        switch (x->x_op) {
        case XDR_ENCODE:
            v = (int32_t)out();
            return XDR_PUTLONG(x, &v);
        case XDR_DECODE:
            if (!XDR_GETLONG(x, &v))
                return false;
            in((uint32_t)v);
            return true;
        case XDR_FREE:
            return true;
        }
        return false;
    }
};
template <class T> word_f<T> word(T &f) {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
    return {&f};
}

// A boolean: any non-zero word decodes as 1; encodes as 0 or 1.
struct flag_f {
    static constexpr int n = 1;
    bool_t *p;
    void put(int32_t *&b) const { IXDR_PUT_INT32(b, *p ? 1 : 0); }
    bool get(int32_t *&b) const {
        *p = IXDR_GET_INT32(b) != 0;
        return true;
    }
    bool code(XDR *x) const { return __zent_xdr_bool(x, p); }
};
inline flag_f flag(bool_t &f) {
    return {&f};
}

// An enumeration whose values lie in [0, last]; another value fails both
// ways (a decode leaves the field as it was). Not part of a run: its value
// is checked before it goes out.
template <class E> struct enum_f {
    static constexpr int n = 0;
    E *p;
    int last;
    bool valid(int32_t v) const { return v >= 0 && v <= last; }
    bool code(XDR *x) const {
        int32_t v = (int32_t)*p;
        switch (x->x_op) {
        case XDR_ENCODE:
            return valid(v) && XDR_PUTLONG(x, &v);
        case XDR_DECODE:
            if (!XDR_GETLONG(x, &v) || !valid(v))
                return false;
            *p = (E)v;
            return true;
        case XDR_FREE:
            return true;
        }
        return false;
    }
    void undo() const {}
};
template <class E> enum_f<E> enum_upto(E &f, int last) {
    return {&f, last};
}

// A 64-bit value as two words, the high word first.
template <class T> struct u64_f {
    static constexpr int n = 2;
    T *p;
    void put(int32_t *&b) const {
        uint64_t v = (uint64_t)*p;
        IXDR_PUT_U_INT32(b, (uint32_t)(v >> 32));
        IXDR_PUT_U_INT32(b, (uint32_t)v);
    }
    bool get(int32_t *&b) const {
        uint64_t hi = IXDR_GET_U_INT32(b);
        uint64_t lo = IXDR_GET_U_INT32(b);
        *p = (T)((hi << 32) | lo);
        return true;
    }
    bool code(XDR *x) const { return xdr_zt_uint64_t(x, reinterpret_cast<zt_uint64_t *>(p)); }
};
template <class T> u64_f<T> u64(T &f) {
    static_assert(sizeof(T) == 8 && std::is_integral_v<T>);
    return {&f};
}

// A 64-bit value sent as its low word; decoding clears the high word.
template <class T> struct low32_f {
    static constexpr int n = 1;
    T *p;
    void put(int32_t *&b) const { IXDR_PUT_U_INT32(b, (uint32_t)*p); }
    bool get(int32_t *&b) const {
        *p = (T)IXDR_GET_U_INT32(b);
        return true;
    }
    bool code(XDR *x) const {
        uint32_t w = (uint32_t)*p;
        if (!__zent_xdr_u_int(x, &w))
            return false;
        if (x->x_op == XDR_DECODE)
            *p = (T)w;
        return true;
    }
};
template <class T> low32_f<T> low32(T &f) {
    return {&f};
}

// A unique identifier: its type word and four words.
struct ztui_f {
    static constexpr int n = 5;
    ztui_t *p;
    void put(int32_t *&b) const {
        IXDR_PUT_U_INT32(b, p->ztui_type);
        IXDR_PUT_U_INT32(b, p->ztui_private);
        IXDR_PUT_U_INT32(b, p->ztui_time);
        IXDR_PUT_U_INT32(b, p->ztui_cnttime);
        IXDR_PUT_U_INT32(b, p->ztui_addr);
    }
    bool get(int32_t *&b) const {
        p->ztui_type = IXDR_GET_U_INT32(b);
        p->ztui_private = IXDR_GET_U_INT32(b);
        p->ztui_time = IXDR_GET_U_INT32(b);
        p->ztui_cnttime = IXDR_GET_U_INT32(b);
        p->ztui_addr = IXDR_GET_U_INT32(b);
        return true;
    }
    bool code(XDR *x) const { return xdr_ztui_t(x, p); }
};
inline ztui_f uid(ztui_t &f) {
    return {&f};
}

// A fixed array of word fields, each element as E<T> codes it.
template <template <class> class E, class T, size_t N> struct each_f {
    static constexpr int n = E<T>::n * (int)N;
    T *p;
    void put(int32_t *&b) const {
        for (size_t i = 0; i < N; i++)
            E<T>{&p[i]}.put(b);
    }
    bool get(int32_t *&b) const {
        bool ok = true;
        for (size_t i = 0; i < N; i++)
            ok = E<T>{&p[i]}.get(b) && ok;
        return ok;
    }
    bool code(XDR *x) const {
        for (size_t i = 0; i < N; i++)
            if (!E<T>{&p[i]}.code(x))
                return false;
        return true;
    }
};
template <class T, size_t N> each_f<word_f, T, N> words(T (&a)[N]) {
    return {a};
}
template <class T, size_t N> each_f<u64_f, T, N> u64s(T (&a)[N]) {
    static_assert(sizeof(T) == 8 && std::is_integral_v<T>);
    return {a};
}

// ---- other fields ----
//
// n is 0; undo() releases what a failed decode of the record left, when the
// field was the decode's own (its pointer was null before).

struct plain_field {
    static constexpr int n = 0;
    void undo() const {}
};

// Fields owning one allocation behind a pointer: undo frees it when the
// decode made it.
template <class Self> struct owning_field {
    static constexpr int n = 0;
    bool was_null;
    void undo() const {
        if (was_null) {
            XDR f = free_stream();
            static_cast<const Self *>(this)->code(&f);
        }
    }
};

// A text of at most max bytes (a null text encodes as the empty one).
struct str_f : owning_field<str_f> {
    char **p;
    u_int max;
    bool code(XDR *x) const { return __zent_xdr_string(x, p, max); }
};
inline str_f str(char *&f, u_int max = XDR_NOBOUND) {
    return {{f == nullptr}, &f, max};
}

// Counted bytes of at most max.
struct bytes_f : owning_field<bytes_f> {
    char **p;
    u_int *len;
    u_int max;
    bool code(XDR *x) const { return __zent_xdr_bytes(x, p, len, max); }
};
template <class C> bytes_f bytes(C *&f, u_int &len, u_int max = XDR_NOBOUND) {
    static_assert(sizeof(C) == 1);
    return {{f == nullptr}, reinterpret_cast<char **>(&f), &len, max};
}

// Fixed opaque bytes.
struct opaque_f : plain_field {
    char *p;
    u_int len;
    bool code(XDR *x) const { return __zent_xdr_opaque(x, p, len); }
};
template <class C, size_t N> opaque_f opaque(C (&a)[N]) {
    static_assert(sizeof(C) == 1);
    return {{}, reinterpret_cast<char *>(a), (u_int)N};
}
inline opaque_f opaque(void *p, u_int len) {
    return {{}, static_cast<char *>(p), len};
}

// An object behind a pointer: optional (a presence word, then the object)
// or by reference (no presence word; it must exist to encode).
template <class T, bool Optional> struct obj_f : owning_field<obj_f<T, Optional>> {
    T **p;
    bool_t (*proc)(XDR *, T *);
    bool code(XDR *x) const {
        char **pp = reinterpret_cast<char **>(p);
        if constexpr (Optional)
            return __zent_xdr_pointer(x, pp, sizeof(T), as_proc(proc));
        else
            return __zent_xdr_reference(x, pp, sizeof(T), as_proc(proc));
    }
};
template <class T> using opt_f = obj_f<T, true>;
template <class T> opt_f<T> opt(T *&f, bool_t (*proc)(XDR *, T *)) {
    return {{f == nullptr}, &f, proc};
}
template <class T> obj_f<T, false> ref(T *&f, bool_t (*proc)(XDR *, T *)) {
    return {{f == nullptr}, &f, proc};
}

// A counted array of at most max elements.
template <class T> struct array_f : owning_field<array_f<T>> {
    T **p;
    u_int *len;
    u_int max;
    bool_t (*proc)(XDR *, T *);
    bool code(XDR *x) const {
        return __zent_xdr_array(x, reinterpret_cast<char **>(p), len, max, sizeof(T),
                                as_proc(proc));
    }
};
template <class T>
array_f<T> array(T *&f, u_int &len, bool_t (*proc)(XDR *, T *), u_int max = XDR_NOBOUND) {
    return {{f == nullptr}, &f, &len, max, proc};
}

// A fixed number of elements, each through proc.
template <class T> struct vec_f {
    static constexpr int n = 0;
    T *p;
    u_int count;
    bool_t (*proc)(XDR *, T *);
    bool code(XDR *x) const {
        return __zent_xdr_vector(x, reinterpret_cast<char *>(p), count, sizeof(T), as_proc(proc));
    }
    void undo() const {
        XDR f = free_stream();
        code(&f);
    }
};
template <class T, size_t N> vec_f<T> vec(T (&a)[N], bool_t (*proc)(XDR *, T *)) {
    return {a, (u_int)N, proc};
}

// A pointer field coded by a routine of its own that takes the pointer's
// address (an optional list, say).
template <class T> struct ptr_f : owning_field<ptr_f<T>> {
    T **p;
    bool_t (*proc)(XDR *, T **);
    bool code(XDR *x) const { return proc(x, p); }
};
template <class T> ptr_f<T> ptr(T *&f, bool_t (*proc)(XDR *, T **)) {
    return {{f == nullptr}, &f, proc};
}

// An embedded record through its own routine (which releases its part of a
// failed decode itself; undo releases it after a later field failed).
template <class T> struct rec_f {
    static constexpr int n = 0;
    T *p;
    bool_t (*proc)(XDR *, T *);
    bool code(XDR *x) const { return proc(x, p); }
    void undo() const {
        XDR f = free_stream();
        proc(&f, p);
    }
};
template <class T> rec_f<T> rec(T &f, bool_t (*proc)(XDR *, T *)) {
    return {&f, proc};
}

// A piece written out by hand (fn(x) codes it in every direction); undo
// runs it in the free direction.
template <class F> struct fn_f {
    static constexpr int n = 0;
    F f;
    bool code(XDR *x) const { return f(x); }
    void undo() const {
        XDR fx = free_stream();
        f(&fx);
    }
};
template <class F> fn_f<F> fn(F f) {
    return {f};
}

// ---- the record ----

namespace detail {

// Words a field puts in a run (0: not a word field).
template <class Tup, size_t I>
constexpr int width = std::remove_cvref_t<std::tuple_element_t<I, Tup>>::n;

template <class Tup, size_t I> constexpr size_t run_end() {
    if constexpr (I < std::tuple_size_v<Tup>) {
        if constexpr (width < Tup, I >> 0)
            return run_end<Tup, I + 1>();
        else
            return I;
    } else {
        return I;
    }
}

template <class Tup, size_t... K> constexpr int run_words(std::index_sequence<K...>) {
    return (0 + ... + width<Tup, K>);
}

template <size_t B, class Tup, size_t... K>
bool code_run(XDR *x, const Tup &t, std::index_sequence<K...>) {
    constexpr int nw = run_words<Tup>(std::index_sequence<(B + K)...>{});
    if (x->x_op == XDR_ENCODE) {
        if (int32_t *buf = XDR_INLINE(x, nw * BYTES_PER_XDR_UNIT)) {
            (std::get<B + K>(t).put(buf), ...);
            return true;
        }
    } else if (x->x_op == XDR_DECODE) {
        if (int32_t *buf = XDR_INLINE(x, nw * BYTES_PER_XDR_UNIT))
            return (std::get<B + K>(t).get(buf) && ...);
    } else if (x->x_op == XDR_FREE) {
        return true;
    }
    return (std::get<B + K>(t).code(x) && ...);
}

// Codes fields I.. in order; *reached is the index of the field that failed.
template <size_t I, class Tup> bool code_from(XDR *x, const Tup &t, size_t *reached) {
    if constexpr (I == std::tuple_size_v<Tup>) {
        return true;
    } else if constexpr (width<Tup, I> > 0) {
        constexpr size_t E = run_end<Tup, I>();
        if (!code_run<I>(x, t, std::make_index_sequence<E - I>{})) {
            *reached = I;
            return false;
        }
        return code_from<E>(x, t, reached);
    } else {
        if (!std::get<I>(t).code(x)) {
            *reached = I;
            return false;
        }
        return code_from<I + 1>(x, t, reached);
    }
}

template <class F> void undo_one(const F &f) {
    if constexpr (std::remove_cvref_t<F>::n == 0)
        f.undo();
}

template <class Tup, size_t... K>
void undo_upto(const Tup &t, size_t last, std::index_sequence<K...>) {
    ((K <= last ? undo_one(std::get<K>(t)) : void()), ...);
}

template <class Tup, size_t... K> bool free_all(XDR *x, const Tup &t, std::index_sequence<K...>) {
    bool ok = true;
    ((ok = std::get<K>(t).code(x) && ok), ...);
    return ok;
}

} // namespace detail

// Codes the fields in order. Freeing visits every field; a failed decode
// undoes the fields up to the one that failed.
template <class... F> bool_t fields(XDR *x, const F &...f) {
    auto t = std::tie(f...);
    using Tup = decltype(t);
    constexpr auto all = std::make_index_sequence<sizeof...(F)>{};
    if (x->x_op == XDR_FREE)
        return detail::free_all(x, t, all);
    if (x->x_op != XDR_ENCODE && x->x_op != XDR_DECODE)
        return FALSE;
    size_t reached = 0;
    if (detail::code_from<0>(x, t, &reached))
        return TRUE;
    if (x->x_op == XDR_DECODE)
        detail::undo_upto<Tup>(t, reached, all);
    return FALSE;
}

// ---- lists ----

// The word after each node: non-zero when another node follows. Any non-zero
// value continues, as rpcgen's code reads it.
inline bool more_word(XDR *x, bool *more) {
    int32_t w = *more ? 1 : 0;
    switch (x->x_op) {
    case XDR_ENCODE:
        return XDR_PUTLONG(x, &w);
    case XDR_DECODE:
        if (!XDR_GETLONG(x, &w))
            return false;
        *more = w != 0;
        return true;
    default:
        return false;
    }
}

// Default node allocation: zeroed, the node's full size.
template <class N> struct zeroed_node {
    N *operator()(XDR *) const { return static_cast<N *>(calloc(1, sizeof(N))); }
};

// Frees what the list holds beyond the caller's first node: every node's
// body (through body in the free direction), every later node.
template <class N, class Body> void free_list(N *first, N *N::*next, Body body) {
    XDR f = free_stream();
    N *n = first->*next;
    body(&f, first);
    first->*next = nullptr;
    while (n != nullptr) {
        N *later = n->*next;
        body(&f, n);
        free(n);
        n = later;
    }
}

/*
 * A list from its first node, which the caller owns: each node's body, then
 * the more-word. Decoding fills the first node and links each further one
 * that alloc makes; whatever the first node's link held before is ignored
 * (a caller's node need not be cleared). A failed decode frees what it
 * linked; freeing releases every body and every node after the first. A
 * decode holds at most limit nodes (list_limit() when 0).
 */
template <class N, class Body, class Alloc = zeroed_node<N>>
bool_t list(XDR *x, N *first, N *N::*next, Body body, Alloc alloc = Alloc(), size_t limit = 0) {
    if (first == nullptr)
        return x->x_op == XDR_FREE;
    if (x->x_op == XDR_FREE) {
        free_list(first, next, body);
        return TRUE;
    }
    if (x->x_op != XDR_ENCODE && x->x_op != XDR_DECODE)
        return FALSE;
    const bool decoding = x->x_op == XDR_DECODE;
    if (decoding)
        first->*next = nullptr;
    if (limit == 0)
        limit = list_limit();
    size_t count = 1;
    for (N *n = first;; n = n->*next, count++) {
        bool more = n->*next != nullptr;
        if (!body(x, n) || !more_word(x, &more))
            break;
        if (!more)
            return TRUE;
        if (!decoding)
            continue;
        if (count >= limit || (n->*next = alloc(x)) == nullptr)
            break;
        (n->*next)->*next = nullptr;
    }
    if (decoding)
        free_list(first, next, body);
    return FALSE;
}

// ---- replies ----

/*
 * A status, then the arm it selects: ok(x) when *status == good, err(x)
 * otherwise. For arms in separate fields (both_arms) freeing releases both,
 * whatever the status says, so a reply whose decode stopped half-way frees
 * cleanly; for arms sharing a C union only the selected one is freed. A
 * failed decode releases what it made.
 */
enum class arms { both, union_of };

// An arm with nothing in it.
inline bool no_arm(XDR *) {
    return true;
}

template <class S, class Ok, class Err>
bool_t status_reply(XDR *x, S *status, S good, Ok ok, Err err, arms kind = arms::both) {
    if (x->x_op == XDR_FREE) {
        if (kind == arms::both) {
            bool a = ok(x), b = err(x);
            return a && b;
        }
        return *status == good ? ok(x) : err(x);
    }
    if (!word(*status).code(x))
        return FALSE;
    bool done = *status == good ? ok(x) : err(x);
    if (!done && x->x_op == XDR_DECODE) {
        XDR f = free_stream();
        if (*status == good || kind == arms::both)
            ok(&f);
        if (*status != good || kind == arms::both)
            err(&f);
    }
    return done;
}

} // namespace codec
} // namespace vdx::rpc

#endif
