// A server's resource database and the thread's cached handle for it.
#include "client/svcdb.h"

#include <cstring>
#include <string>

#include "client/session.h"
#include "resdb/zauth.h"

namespace {

// A decimal number of 1 to 2^32 - 1 and nothing else.
bool decimal(const std::string &text) {
    // The length test comes before the conversion: ten digits are at most 9999999999, which
    // std::stoull holds without throwing, and the range is then checked on the 64-bit value.
    // "4294967295" passes, while "4294967296" and "0" fail. Leading zeros count as digits, so
    // eleven characters fail whatever their value.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = std::stoull(text);
    return v != 0 && v <= 0xFFFFFFFFULL;
}

errinfo *open_location(const std::string &host, const char *prog, const char *vers, resdb **db) {
    resource loc;
    // res_attrs must start out null, because attrlist_add builds the list from it.
    memset(&loc, 0, sizeof loc);
    attrlist_add(&loc.res_attrs, "hostname", host.c_str());
    attrlist_add(&loc.res_attrs, "ONC program number", prog);
    attrlist_add(&loc.res_attrs, "ONC version number", vers);
    errinfo *err = resdb_net(&loc, RESNET_MODE_NEED_AGENT, RAP_DIR_CHANGE, db);
    // The attributes are freed whether or not the open succeeded, so the result waits in err.
    attrlist_free(loc.res_attrs);
    return err;
}

// The thread's handle for spec, opened when missing.
errinfo *cached(const char *spec, resdb **db) {
    vdx_t *vt = vdx_get_t();
    if (spec == nullptr)
        spec = "";
    // The thread keeps one handle, keyed by the text of its spec; asking for another spec closes
    // the old one. Svcdb_cleanup also clears vt_rdbspec, so the copy has to come after it, and a
    // spec that is too long leaves the cache empty.
    if (strcmp(vt->vt_rdbspec, spec) != 0) {
        Svcdb_cleanup();
        if (strlen(spec) > VDX_RDBSPEC_MAX)
            return err_set(ERR_TYPE_RAP, 17);
        strcpy(vt->vt_rdbspec, spec);
    }
    if (vt->vt_rdb == nullptr) {
        // A failed open keeps vt_rdbspec, so the next call with the same spec skips the cleanup
        // and tries the open again.
        errinfo *err = vdx_resdb_net(spec, &vt->vt_rdb);
        if (err != nullptr) {
            vt->vt_rdb = nullptr;
            return err;
        }
    }
    *db = vt->vt_rdb;
    return nullptr;
}

// A failed operation leaves no stale handle behind.
errinfo *after(errinfo *err) {
    if (err == nullptr)
        return nullptr;
    errinfo keep;
    // The error is held in keep across the close, so that the caller gets the error of the
    // operation and not one left by resdb_close. vt_rdbspec stays, and the next call for that spec
    // opens a new handle.
    err_dup2(err, &keep);
    vdx_t *vt = vdx_get_t();
    if (vt->vt_rdb != nullptr)
        resdb_close(vt->vt_rdb);
    vt->vt_rdb = nullptr;
    return err_restore(&keep);
}

} // namespace

errinfo *vdx_resdb_net2(const char *spec, resdb **db, resdb **db2) {
    // Both results are cleared before the first check, so the early returns leave them null. db2
    // is optional, db is not.
    if (db != nullptr)
        *db = nullptr;
    if (db2 != nullptr)
        *db2 = nullptr;
    if (spec == nullptr || db == nullptr || strlen(spec) > VDX_RDBSPEC_MAX)
        return err_set(ERR_TYPE_RAP, 17);
    zent_authinit(nullptr, "vdxd", -1, nullptr);
    std::string s(spec), host = s, prog, vers;
    // "host:390109:2" splits into three parts, and "host::2" leaves prog empty, which later
    // selects the default program. Anything after a second colon goes to vers, so "host:1:2:3"
    // gives "2:3" and fails the decimal check.
    size_t c1 = s.find(':');
    if (c1 != std::string::npos) {
        host = s.substr(0, c1);
        std::string rest = s.substr(c1 + 1);
        size_t c2 = rest.find(':');
        prog = rest.substr(0, c2);
        if (c2 != std::string::npos)
            vers = rest.substr(c2 + 1);
    }
    if (host.empty())
        return err_set(ERR_TYPE_RAP, 7);
    if (!prog.empty() && !decimal(prog))
        return err_set(ERR_TYPE_RAP, 9);
    if (!vers.empty() && !decimal(vers))
        return err_set(ERR_TYPE_RAP, 8);
    // decimal has already accepted prog, so this conversion cannot throw. Any program but 390109
    // repeats the authentication set-up with "vdxexec" as its name.
    if (!prog.empty() && std::stoull(prog) != VDX_RDB_PROG)
        zent_authinit(nullptr, "vdxexec", -1, nullptr);
    errinfo *err = open_location(host, prog.empty() ? "390109" : prog.c_str(),
                                 vers.empty() ? "2" : vers.c_str(), db);
    // The second database is optional even when asked for: if it can't be opened, *db2 is null and
    // the call still succeeds. Its program and version are fixed, whatever the spec says.
    if (err == nullptr && db2 != nullptr && open_location(host, "390110", "1", db2) != nullptr)
        *db2 = nullptr;
    return err;
}

errinfo *vdx_resdb_net(const char *spec, resdb **db) {
    return vdx_resdb_net2(spec, db, nullptr);
}

errinfo *vdx_resdb_query_count(const char *spec, attrlist query, attrlist select, int max,
                               reslist **list) {
    if (list != nullptr)
        *list = nullptr;
    resdb *db = nullptr;
    errinfo *err = cached(spec, &db);
    if (err != nullptr)
        return err;
    return after(resdb_query(db, query, select, max, list));
}

errinfo *vdx_resdb_query(const char *spec, attrlist query, attrlist select, reslist **list) {
    return vdx_resdb_query_count(spec, query, select, RESDB_QUERY_ALL, list);
}

errinfo *vdx_resdb_update(const char *spec, resource *res) {
    resdb *db = nullptr;
    errinfo *err = cached(spec, &db);
    if (err != nullptr)
        return err;
    return after(resdb_update(db, res));
}

errinfo *vdx_resdb_retlist(const char *spec, residlist *ids, attrlist select, reslist **list) {
    if (list != nullptr)
        *list = nullptr;
    resdb *db = nullptr;
    errinfo *err = cached(spec, &db);
    if (err != nullptr)
        return err;
    return after(resdb_retlist(db, ids, select, list));
}

// Gives out the cached handle without opening one; null before the first open and after a cleanup
// or a failed operation. The cache still owns it and closes it when the thread changes to another
// spec.
resdb *get_Svcdb(void) {
    return vdx_get_t()->vt_rdb;
}

void Svcdb_cleanup(void) {
    vdx_t *vt = vdx_get_t();
    if (vt->vt_rdb != nullptr)
        resdb_close(vt->vt_rdb);
    vt->vt_rdb = nullptr;
    vt->vt_rdbspec[0] = '\0';
}

void set_recover_server_is_32bit(int flag) {
    vdx_get_t()->vt_recov32 = flag;
}
