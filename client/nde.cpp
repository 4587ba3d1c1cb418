// Directory entries: the UNIX operation table and the fetch of a directory
// continuation record from the server daemon.
#include "client/nde.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cattr.h"
#include "client/saverec.h"
#include "client/session.h"
#include "client/vdxd_clnt.h"
#include "util/catalog.h"
#include "util/print.h"

// Gives access to directory entries through a table of function pointers and fetches the entry
// list of a continuation directory from the server daemon. nde_init points the table at the
// functions below, and has to run before a call goes through it; nde_common_free does this itself
// when needed. A fetch composes the path, looks up its save record, decodes the attributes and
// hands their entry list to the caller, who then owns it.
nde *(*nde_alloc_func)(void) = nullptr;
void (*nde_free_func)(nde *entry) = nullptr;
char *(*nde_name_func)(const nde *entry) = nullptr;
zt_uint64_t (*nde_fileid_func)(const nde *entry) = nullptr;
nde *(*nde_nextentry_func)(const nde *entry) = nullptr;
nde **(*nde_nextentry_addr_func)(nde *entry) = nullptr;
nde *(*nde_set_name_func)(nde *entry, char *name) = nullptr;
nde *(*nde_set_fileid_func)(nde *entry, zt_uint64_t fileid) = nullptr;
nde *(*nde_set_nextentry_func)(nde *entry, nde *next) = nullptr;
nde *(*nde_dircont_func)(const char *dir, const char *name, zt_uint64_t fileid, long spare,
                         uint32_t time, int separator) = nullptr;

// The in-memory entry is the node of the attributes' directory-entry list.
static_assert(offsetof(nde, nde_name) == offsetof(ndirentry, name) &&
                  offsetof(nde, nde_fileid) == offsetof(ndirentry, fileid) &&
                  offsetof(nde, nde_next) == offsetof(ndirentry, next),
              "nde and ndirentry share their layout");

// Assigns the whole table, so a repeated call puts back the defaults over pointers that were
// replaced meanwhile.
void nde_init(void) {
    nde_alloc_func = nde_ux_alloc;
    nde_free_func = nde_common_free;
    nde_name_func = nde_ux_name;
    nde_fileid_func = nde_ux_fileid;
    nde_nextentry_func = nde_ux_nextentry;
    nde_nextentry_addr_func = nde_ux_nextentry_addr;
    nde_set_name_func = nde_ux_set_name;
    nde_set_fileid_func = nde_ux_set_fileid;
    nde_set_nextentry_func = nde_ux_set_nextentry;
    nde_dircont_func = nde_common_dircont;
}

// Zero filling leaves name and link null, so a fresh entry can go straight to nde_common_free.
nde *nde_ux_alloc(void) {
    return static_cast<nde *>(calloc(1, sizeof(nde)));
}

// Releases one entry and its name but not its successors; to free a chain, fetch the next entry
// first.
void nde_common_free(nde *entry) {
    if (entry == nullptr)
        return;
    if (nde_name_func == nullptr)
        nde_init();
    free(nde_name_func(entry));
    free(entry);
}

char *nde_ux_name(const nde *entry) {
    return entry->nde_name;
}

zt_uint64_t nde_ux_fileid(const nde *entry) {
    return entry->nde_fileid;
}

nde *nde_ux_nextentry(const nde *entry) {
    return entry->nde_next;
}

// Exposes the link itself, so code can append or unlink through it without treating the list head
// separately.
nde **nde_ux_nextentry_addr(nde *entry) {
    return &entry->nde_next;
}

// Stores the pointer without copying it. The name must come from malloc, since nde_common_free
// frees it, and a name set earlier is not released here.
nde *nde_ux_set_name(nde *entry, char *name) {
    entry->nde_name = name;
    return entry;
}

// The field holds 32 bits, so nde_ux_fileid returns the low half of a larger id.
nde *nde_ux_set_fileid(nde *entry, zt_uint64_t fileid) {
    entry->nde_fileid = static_cast<uint32_t>(fileid);
    return entry;
}

nde *nde_ux_set_nextentry(nde *entry, nde *next) {
    entry->nde_next = next;
    return entry;
}

namespace {

// The clear save record of a path from the server daemon, or false.
bool lookup_path(const char *path, uint32_t time, saverec *out) {
    vdx_t *vt = vdx_get_t();
    if (vt->vt_clnt == nullptr) {
        err_setstr(ERR_TYPE_VARDEX, 5000 + 1, "No current connection");
        return false;
    }
    vdx_key key;
    memset(&key, 0, sizeof key);
    key.k_type = VDX_KEY_NAME;
    key.k_u.k_name = const_cast<char *>(path);
    vdx_qtime qt = {VDX_QTIME_TIME, time};
    lookup_reply reply;
    if (clntvdx_lookup_2(vt->vt_sessid, &key, &qt, vt->vt_clnt, &reply) == nullptr) {
        err_set(ERR_TYPE_RPC, RPC_CANTRECV);
        return false;
    }
    // The conversion reads lr_rec, so it has to finish before the reply is freed below.
    bool ok = reply.lr_stat.vs_status == VDXSTAT_OK && reply.lr_rec != nullptr &&
              sr_opq_to_clr(reply.lr_rec, out);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_lookup_reply), &reply);
    return ok;
}

} // namespace

nde *nde_common_dircont(const char *dir, const char *name, zt_uint64_t fileid, long spare,
                        uint32_t time, int separator) {
    (void)spare;
    if (dir == nullptr || name == nullptr || *dir == '\0')
        return nullptr;
    size_t dl = strlen(dir);
    // A separator is added only when dir does not end in one: "/a" and "/a/" with "b" both give
    // "/a/b". The extra 1 in the size check is the terminator.
    bool sep = dir[dl - 1] != static_cast<char>(separator);
    if (dl + (sep ? 1 : 0) + strlen(name) + 1 > NDE_PATH_SIZE)
        return nullptr;
    std::string composed = dir;
    if (sep)
        composed += static_cast<char>(separator);
    composed += name;
    const char *path = composed.c_str();
    dprintf(1, "fetching cont dir `%s' for <`%s', ino #%s>\n", path, name, zt_uint64str(fileid));
    if (ca_alloc_func == nullptr)
        ca_init();
    uca *ca = ca_alloc_func();
    saverec sr;
    // Cleared up front because sr is freed at the end even when the lookup never filled it.
    memset(&sr, 0, sizeof sr);
    nde *list = nullptr;
    // The lookup runs before ca is tested, so a failed attribute allocation ends in the same
    // "cannot find" message as a missing record.
    if (lookup_path(path, time + 10, &sr) && ca != nullptr && ca_get_func(&sr, ca)) {
        // A record can exist at this path yet belong to another directory, so both the file id and
        // the presence of an entry list are checked.
        if (ca_fileid_func(ca) == fileid && ca_is_direntry_func(ca)) {
            list = static_cast<nde *>(ca_direntry_func(ca));
            // Detaches the list from the attributes; otherwise ca_free_func would still reach the
            // entries being returned.
            ca_set_direntry_func(ca, nullptr);
        } else {
            printerr(
                ztcatgets(Catd, CAT_SET_CLIENT, 29, "continuation record for `%s' incorrect\n"),
                path);
        }
    } else {
        printerr(
            ztcatgets(Catd, CAT_SET_CLIENT, 28, "cannot find continuation directory for `%s'\n"),
            path);
    }
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &sr);
    if (ca != nullptr)
        ca_free_func(ca);
    // Null covers failure as well as an empty list; the printed message is what distinguishes
    // them.
    return list;
}
