// Internal pieces shared by the media database client's files.
#ifndef VDX_CLIENT_MMDB_INT_H
#define VDX_CLIENT_MMDB_INT_H

#include <cstdlib>
#include <cstring>

#include "client/mmdb.h"
#include "rpc/xdr.h"
#include "util/ztinit.h"

namespace vdx::client::mdb {

template <class T> inline xdrproc_t as_proc(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// Frees what a decode made inside an object (the object itself stays).
template <class T> inline void release(bool_t (*f)(XDR *, T *), T *obj) {
    __zent_xdr_free(as_proc(f), obj);
}

// Frees a record and its parts.
template <class T> inline void release_ptr(bool_t (*f)(XDR *, T *), T *obj) {
    if (obj != nullptr)
        __zent_xdr_free_pointer(as_proc(f), obj);
}

// Frees a list: every record and node, the first node too.
template <class L> inline void release_list(bool_t (*f)(XDR *, L *), L *list) {
    if (list == nullptr)
        return;
    __zent_xdr_free(as_proc(f), list);
    std::free(list);
}

// Uniform access to the four list kinds: the record of a node and the XDR
// routines of list and record.
template <class L> struct node;
template <> struct node<ss_lst> {
    using rec_t = ss_t;
    static ss_t *&rec(ss_lst *n) { return n->ss; }
    static constexpr bool_t (*list_proc)(XDR *, ss_lst *) = xdr_ss_lst;
    static constexpr bool_t (*rec_proc)(XDR *, ss_t *) = xdr_ss_t;
};
template <> struct node<vol_lst> {
    using rec_t = vol_t;
    static vol_t *&rec(vol_lst *n) { return n->vol; }
    static constexpr bool_t (*list_proc)(XDR *, vol_lst *) = xdr_vol_lst;
    static constexpr bool_t (*rec_proc)(XDR *, vol_t *) = xdr_vol_t;
};
template <> struct node<ss6_lst> {
    using rec_t = ss6_t;
    static ss6_t *&rec(ss6_lst *n) { return n->ss; }
    static constexpr bool_t (*list_proc)(XDR *, ss6_lst *) = xdr_ss6_lst;
    static constexpr bool_t (*rec_proc)(XDR *, ss6_t *) = xdr_ss6_t;
};
template <> struct node<vol6_lst> {
    using rec_t = vol6_t;
    static vol6_t *&rec(vol6_lst *n) { return n->vol; }
    static constexpr bool_t (*list_proc)(XDR *, vol6_lst *) = xdr_vol6_lst;
    static constexpr bool_t (*rec_proc)(XDR *, vol6_t *) = xdr_vol6_t;
};

template <class L> inline void free_list(L *list) {
    release_list(node<L>::list_proc, list);
}
template <class L> inline void free_rec(typename node<L>::rec_t *r) {
    release_ptr(node<L>::rec_proc, r);
}

// The first record of a list, taken out; the list is released.
template <class L> typename node<L>::rec_t *first_of(L *list) {
    if (list == nullptr)
        return nullptr;
    auto *r = node<L>::rec(list);
    node<L>::rec(list) = nullptr;
    free_list(list);
    return r;
}

// How a look-up of one record by id ended.
enum class Found { yes, absent, failed };

// As conn, for an update or delete: with no connection to be made, null and
// *err the kept error (mmdb_get_error); on the wrong version null, *err null.
CLIENT *change_conn(bool want5, errinfo **err);

// The thread's connection of the version asked for, connecting first when
// none is open: null when none can be made or, for want5, when the
// connection is not version 5.
CLIENT *conn(bool want5);

// The RPC status of the last call on the thread's client.
int call_status();
// err_set(2, status) of the last call; with keep, copied into the kept error.
errinfo *rpc_failed(bool keep);
// Copies an error into the kept error.
void keep(const errinfo *e);
// The reply of an update or delete: null for code 0, else the carried error
// as the thread's current error (the connection dropped when asked).
errinfo *change_result(errinfo *reply, bool drop);
// A look-up that did not answer with records: the RPC failure, or "media
// database query error", as the thread's current error.
errinfo *lookup_failed();
// Destroys the connection; the server stays recorded.
void drop_connection(mmdb_area *a);

// A whole reply moved to the heap for the caller; a failed call is recorded.
template <class R> R *whole_reply(R *res) {
    if (res == nullptr) {
        rpc_failed(true);
        return nullptr;
    }
    R *out = static_cast<R *>(xmalloc(sizeof(R)));
    std::memcpy(static_cast<void *>(out), res, sizeof(R));
    return out;
}

// The record a delete looks up first: found, known absent (the server
// answered with no record) or failed (no answer, or an error status).
template <class L, class R> Found lookup_for_delete(R *res, bool_t (*rslt)(XDR *, R *), L **out) {
    *out = nullptr;
    if (res == nullptr)
        return Found::failed;
    if (res->status != MMDB_RECORDS) {
        release(rslt, res);
        return Found::failed;
    }
    L *l = res->u.list;
    res->u.list = nullptr;
    release(rslt, res);
    if (l != nullptr && node<L>::rec(l) == nullptr) {
        free_list(l);
        l = nullptr;
    }
    *out = l;
    return l != nullptr ? Found::yes : Found::absent;
}

// A delete: the record looked up first; absent is success, a failed look-up
// an error; otherwise del(record) sends the delete.
template <class L, class R, class Del>
errinfo *delete_found(R *res, bool_t (*rslt)(XDR *, R *), Del del) {
    L *found = nullptr;
    switch (lookup_for_delete(res, rslt, &found)) {
    case Found::absent:
        return nullptr;
    case Found::failed:
        // Not known to be gone: the record may still exist.
        return lookup_failed();
    case Found::yes:
        break;
    }
    errinfo *e = del(node<L>::rec(found));
    free_list(found);
    return e;
}

// A record that a NEW procedure handed back, or null after dropping the
// connection.
template <class T> T *made(T *rec) {
    if (rec == nullptr)
        drop_connection(mmdb_get_area());
    return rec;
}

} // namespace vdx::client::mdb

#endif
