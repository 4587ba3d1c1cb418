// Wire forms and client stubs of the resource-access protocol.
#include <cstdlib>
#include <cstring>

#include "resdb/rap.h"
#include "resdb/rap_wire.h"

using resdb::as_proc;
using resdb::code_reply;
using resdb::no_body;
using resdb::stub_call;

namespace {

// The replies' error record and body fields are released whatever the
// status says, so that a reply whose decoding stopped half-way frees cleanly.
void free_text(char **text) {
    free(*text);
    *text = nullptr;
}

bool_t code_status(XDR *xdrs, rap_status *status) {
    enum_t v = *status;
    if (!__zent_xdr_enum(xdrs, &v))
        return FALSE;
    if (v < RAP_SUCCESS || v > RAP_ERROR)
        return FALSE;
    *status = static_cast<rap_status>(v);
    return TRUE;
}

bool_t opt_residlist(XDR *xdrs, residlist **ids) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(ids), sizeof(residlist),
                              as_proc(xdr_residlist));
}

bool_t opt_reslist(XDR *xdrs, reslist **list) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(list), sizeof(reslist),
                              as_proc(xdr_reslist));
}

bool_t code_change(XDR *xdrs, RAPPROC_CHANGE_args *args) {
    if (args == nullptr || args->res == nullptr)
        return xdrs->x_op == XDR_FREE;
    return xdr_resource(xdrs, args->res) && xdr_rap_direction(xdrs, &args->direction);
}

} // namespace

bool_t xdr_errinfo(XDR *xdrs, errinfo *err) {
    if (err == nullptr)
        return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        free_text(&err->text);
        return TRUE;
    }
    if (!__zent_xdr_int(xdrs, &err->code))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        err->text = nullptr;
    return __zent_xdr_string(xdrs, &err->text, ERRINFO_TEXT_MAX);
}

bool_t xdr_stringp(XDR *xdrs, char **text) {
    return __zent_xdr_string(xdrs, text, STRINGP_MAX);
}

bool_t xdr_rap_status(XDR *xdrs, rap_status *status) {
    return status != nullptr && code_status(xdrs, status);
}

bool_t xdr_rap_direction(XDR *xdrs, rap_direction *direction) {
    if (direction == nullptr)
        return FALSE;
    enum_t v = *direction;
    if (!__zent_xdr_enum(xdrs, &v))
        return FALSE;
    *direction = static_cast<rap_direction>(v);
    return TRUE;
}

bool_t xdr_RAPPROC_GETIDS_args(XDR *xdrs, RAPPROC_GETIDS_args *args) {
    if (args == nullptr)
        return FALSE;
    if (!__zent_xdr_u_int(xdrs, &args->max))
        return FALSE;
    if (args->query == nullptr)
        return xdrs->x_op == XDR_FREE;
    return xdr_attrlist(xdrs, args->query);
}

bool_t xdr_RAPPROC_RETRIEVE_args(XDR *xdrs, RAPPROC_RETRIEVE_args *args) {
    if (args == nullptr)
        return FALSE;
    if (!__zent_xdr_u_int(xdrs, &args->max))
        return FALSE;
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

bool_t xdr_getids_reply(XDR *xdrs, getids_reply *r) {
    return code_reply(
        xdrs, r,
        [](XDR *x, getids_reply *g) {
            return __zent_xdr_int(x, &g->stamp) && opt_residlist(x, &g->ids);
        },
        [](XDR *x, getids_reply *g) { return opt_residlist(x, &g->ids); });
}

bool_t xdr_retrieve_reply(XDR *xdrs, retrieve_reply *r) {
    return code_reply(xdrs, r, [](XDR *x, retrieve_reply *g) { return opt_reslist(x, &g->list); });
}

bool_t xdr_update_reply(XDR *xdrs, update_reply *r) {
    return code_reply(
        xdrs, r, [](XDR *x, update_reply *g) { return xdr_resid(x, &g->id); }, no_body);
}

bool_t xdr_create_reply(XDR *xdrs, create_reply *r) {
    return code_reply(xdrs, r, [](XDR *x, create_reply *g) { return xdr_resource(x, &g->res); });
}

bool_t xdr_delete_reply(XDR *xdrs, delete_reply *r) {
    return code_reply(xdrs, r, no_body, no_body);
}

getids_reply *clntrapproc_getids_3(u_int max, attrlist query, CLIENT *clnt, getids_reply *result) {
    RAPPROC_GETIDS_args a = {max, query};
    return stub_call(clnt, RAPPROC_GETIDS, as_proc(xdr_RAPPROC_GETIDS_args), &a, xdr_getids_reply,
                     result);
}

retrieve_reply *clntrapproc_retrieve_3(u_int max, residlist *ids, attrlist other, attrlist select,
                                       CLIENT *clnt, retrieve_reply *result) {
    RAPPROC_RETRIEVE_args a = {max, ids, other, select};
    return stub_call(clnt, RAPPROC_RETRIEVE, as_proc(xdr_RAPPROC_RETRIEVE_args), &a,
                     xdr_retrieve_reply, result);
}

update_reply *clntrapproc_update_3(resource *res, rap_direction direction, CLIENT *clnt,
                                   update_reply *result) {
    RAPPROC_UPDATE_args a = {res, direction};
    return stub_call(clnt, RAPPROC_UPDATE, as_proc(xdr_RAPPROC_UPDATE_args), &a, xdr_update_reply,
                     result);
}

create_reply *clntrapproc_create_3(resource *res, rap_direction direction, CLIENT *clnt,
                                   create_reply *result) {
    RAPPROC_CREATE_args a = {res, direction};
    return stub_call(clnt, RAPPROC_CREATE, as_proc(xdr_RAPPROC_CREATE_args), &a, xdr_create_reply,
                     result);
}

delete_reply *clntrapproc_delete_3(resource *res, rap_direction direction, CLIENT *clnt,
                                   delete_reply *result) {
    RAPPROC_DELETE_args a = {res, direction};
    return stub_call(clnt, RAPPROC_DELETE, as_proc(xdr_RAPPROC_DELETE_args), &a, xdr_delete_reply,
                     result);
}
