// Wire forms and client stubs of the resource-access protocol.
#include <cstdlib>
#include <cstring>

#include "resdb/rap.h"
#include "resdb/rap_wire.h"
#include "rpc/xdr_codec.h"

using vdx::resdb::as_proc;
using vdx::resdb::code_reply;
using vdx::resdb::no_body;
using vdx::resdb::stub_call;
using namespace vdx::rpc::codec;

namespace {

// The resource is the caller's (never allocated here): it must be present.
bool_t code_change(XDR *xdrs, RAPPROC_CHANGE_args *args) {
    // With no resource there is nothing to release, so a free succeeds, while an encode or decode
    // fails.
    if (args == nullptr || args->res == nullptr)
        return xdrs->x_op == XDR_FREE;
    return xdr_resource(xdrs, args->res) && xdr_rap_direction(xdrs, &args->direction);
}

} // namespace

bool_t xdr_errinfo(XDR *xdrs, errinfo *err) {
    if (err == nullptr)
        return FALSE;
    // A decode never writes into a text the record held before.
    if (xdrs->x_op == XDR_DECODE)
        err->text = nullptr;
    // The code goes first, then the text, limited to ERRINFO_TEXT_MAX.
    return fields(xdrs, word(err->code), str(err->text, ERRINFO_TEXT_MAX));
}

// The pointer to the text must not be null: it is dereferenced without a test, unlike in the
// routines around it.
bool_t xdr_stringp(XDR *xdrs, char **text) {
    return str(*text, STRINGP_MAX).code(xdrs);
}

bool_t xdr_rap_status(XDR *xdrs, rap_status *status) {
    // RAP_ERROR is the highest status. code_head uses the value to decide whether an error record
    // and a body follow.
    return status != nullptr && enum_upto(*status, RAP_ERROR).code(xdrs);
}

bool_t xdr_rap_direction(XDR *xdrs, rap_direction *direction) {
    // No upper bound is given here, unlike for the status.
    return direction != nullptr && word(*direction).code(xdrs);
}

// The query list is the caller's and must be present (no presence word).
bool_t xdr_RAPPROC_GETIDS_args(XDR *xdrs, RAPPROC_GETIDS_args *args) {
    if (args == nullptr)
        return FALSE;
    if (!__zent_xdr_u_int(xdrs, &args->max))
        return FALSE;
    // A decoder must set query to a list head of its own before the call; null is accepted only
    // when freeing.
    if (args->query == nullptr)
        return xdrs->x_op == XDR_FREE;
    return xdr_attrlist(xdrs, args->query);
}

// The id list is the caller's and must be present (no presence word).
bool_t xdr_RAPPROC_RETRIEVE_args(XDR *xdrs, RAPPROC_RETRIEVE_args *args) {
    if (args == nullptr)
        return FALSE;
    if (!__zent_xdr_u_int(xdrs, &args->max))
        return FALSE;
    // Freeing with no ids does not return early, because the two attribute lists below still have
    // to be released.
    if (args->ids == nullptr) {
        if (xdrs->x_op != XDR_FREE)
            return FALSE;
    } else if (!xdr_residlist(xdrs, args->ids)) {
        return FALSE;
    }
    return xdr_attrlist_p(xdrs, &args->other) && xdr_attrlist_p(xdrs, &args->select);
}

bool_t xdr_RAPPROC_UPDATE_args(XDR *xdrs, RAPPROC_UPDATE_args *args) {
    return code_change(xdrs, args);
}
bool_t xdr_RAPPROC_CREATE_args(XDR *xdrs, RAPPROC_CREATE_args *args) {
    return code_change(xdrs, args);
}
bool_t xdr_RAPPROC_DELETE_args(XDR *xdrs, RAPPROC_DELETE_args *args) {
    return code_change(xdrs, args);
}

// A success is coded as status, stamp, ids; a warning has the error record between status and
// stamp; an error ends after its record. The second function is the release step and skips the
// stamp, which owns no memory.
bool_t xdr_getids_reply(XDR *xdrs, getids_reply *r) {
    return code_reply(
        xdrs, r,
        [](XDR *x, getids_reply *g) {
            return fields(x, word(g->stamp), opt(g->ids, xdr_residlist));
        },
        [](XDR *x, getids_reply *g) { return opt(g->ids, xdr_residlist).code(x); });
}

// One function serves as both body and release, since the list is all the body holds.
bool_t xdr_retrieve_reply(XDR *xdrs, retrieve_reply *r) {
    return code_reply(xdrs, r,
                      [](XDR *x, retrieve_reply *g) { return opt(g->list, xdr_reslist).code(x); });
}

// The release step is no_body: only the error text is freed and the identifier is left as it is.
bool_t xdr_update_reply(XDR *xdrs, update_reply *r) {
    return code_reply(
        xdrs, r, [](XDR *x, update_reply *g) { return xdr_resid(x, &g->id); }, no_body);
}

// Releasing the reply frees the whole resource, which is why rap_create nulls res_attrs after
// moving the list out.
bool_t xdr_create_reply(XDR *xdrs, create_reply *r) {
    return code_reply(xdrs, r, [](XDR *x, create_reply *g) { return xdr_resource(x, &g->res); });
}

// Only the status and any error record travel.
bool_t xdr_delete_reply(XDR *xdrs, delete_reply *r) {
    return code_reply(xdrs, r, no_body, no_body);
}

// The argument record lives on the stack and merely borrows the query for the call. The caller
// supplies result, zeroed beforehand, and later releases it with xdr_getids_reply; rap_loop's
// attempt does both.
getids_reply *clntrapproc_getids_3(u_int max, attrlist query, CLIENT *clnt, getids_reply *result) {
    RAPPROC_GETIDS_args a = {max, query};
    return stub_call(clnt, RAPPROC_GETIDS, as_proc(xdr_RAPPROC_GETIDS_args), &a, xdr_getids_reply,
                     result);
}

retrieve_reply *clntrapproc_retrieve_3(u_int max, residlist *ids, attrlist other, attrlist select,
                                       CLIENT *clnt, retrieve_reply *result) {
    // The initialisers follow the field order of the struct. Both attribute lists have the same
    // type, so swapping other and select would still compile.
    RAPPROC_RETRIEVE_args a = {max, ids, other, select};
    return stub_call(clnt, RAPPROC_RETRIEVE, as_proc(xdr_RAPPROC_RETRIEVE_args), &a,
                     xdr_retrieve_reply, result);
}

update_reply *clntrapproc_update_3(resource *res, rap_direction direction, CLIENT *clnt,
                                   update_reply *result) {
    // Update, create and delete send the same argument form and differ only in procedure number
    // and reply.
    RAPPROC_UPDATE_args a = {res, direction};
    return stub_call(clnt, RAPPROC_UPDATE, as_proc(xdr_RAPPROC_UPDATE_args), &a, xdr_update_reply,
                     result);
}

create_reply *clntrapproc_create_3(resource *res, rap_direction direction, CLIENT *clnt,
                                   create_reply *result) {
    // The resource is only read for the request; the server's version arrives in result, and
    // rap_create copies it back.
    RAPPROC_CREATE_args a = {res, direction};
    return stub_call(clnt, RAPPROC_CREATE, as_proc(xdr_RAPPROC_CREATE_args), &a, xdr_create_reply,
                     result);
}

// The reply has no body, so result tells the caller only the status and error.
delete_reply *clntrapproc_delete_3(resource *res, rap_direction direction, CLIENT *clnt,
                                   delete_reply *result) {
    RAPPROC_DELETE_args a = {res, direction};
    return stub_call(clnt, RAPPROC_DELETE, as_proc(xdr_RAPPROC_DELETE_args), &a, xdr_delete_reply,
                     result);
}
