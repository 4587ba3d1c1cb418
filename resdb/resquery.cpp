// Queries over any resource-database handle.
#include <cstring>

#include "resdb/resdb.h"
#include "util/catalog.h"

namespace {

bool has_pattern(const char *text) {
    return strpbrk(text, "\\.^$*[]") != nullptr;
}

bool usable(resdb *db) {
    return db != nullptr && db->rdb_ops != nullptr;
}

} // namespace

errinfo *resdb_query(resdb *db, attrlist query, attrlist select, int max, reslist **list) {
    if (!usable(db) || list == nullptr)
        return err_setstr(ERR_TYPE_RAP, 17, "%s",
                          ztcatgets(Catd, CAT_SET_RESDB, 162, "resdb_query: illegal argument"));
    *list = nullptr;
    residlist *ids = nullptr;
    errinfo *err = resdb_getids(db, query, max, &ids);
    if (err == nullptr)
        err = resdb_retlist(db, ids, select, list);
    residlist_free(ids);
    return err;
}

errinfo *resdb_querypat(resdb *db, attrlist query, attrlist select, int max, reslist **list) {
    if (!usable(db) || list == nullptr)
        return err_set(ERR_TYPE_RAP, 17);
    *list = nullptr;
    attrlist copy = attrlist_dup(query);
    attrlist patterns = nullptr;
    for (attr *a = copy; a != nullptr; a = a->a_next) {
        bool pat = false;
        for (const val *v = a->a_values; v != nullptr && !pat; v = v->v_next)
            pat = has_pattern(v->v_text);
        // One value with a pattern character moves all the attribute's values to patterns; a.b
        // counts as one because of its dot. The name stays in the query without values.
        if (!pat)
            continue;
        attrlist_setlist(&patterns, a->a_name, a->a_values);
        a->a_values = vallist_free(a->a_values);
    }
    if (patterns == nullptr) {
        attrlist_free(copy);
        return resdb_query(db, query, select, max, list);
    }
    residlist *ids = nullptr;
    errinfo *err = resdb_getids(db, copy, max, &ids);
    reslist *got = nullptr;
    // Everything is fetched, without select, because a pattern may test an attribute the caller
    // did not ask for.
    if (err == nullptr)
        err = resdb_retlist(db, ids, nullptr, &got);
    residlist_free(ids);
    attrlist_free(copy);
    if (err != nullptr) {
        attrlist_free(patterns);
        reslist_free(got);
        return err;
    }
    reslist **tail = list;
    while (got != nullptr) {
        reslist *r = got;
        got = got->rl_next;
        r->rl_next = nullptr;
        bool keep = true;
        for (const attr *p = patterns; p != nullptr && keep; p = p->a_next) {
            const attr *have = attrlist_find(r->rl_res.res_attrs, p->a_name);
            // Each pattern attribute must be present and match; the first that fails ends the
            // loop.
            keep = have != nullptr && vallist_patmatch(p->a_values, have->a_values);
        }
        if (!keep) {
            reslist_free(r);
            continue;
        }
        if (select != nullptr) {
            // Cutting down to the selected names has to wait until the patterns are tested. The
            // copy keeps the caller's select out of the call.
            attrlist names = attrlist_dup(select);
            attrlist_intersect(&names, &r->rl_res.res_attrs);
            attrlist_free(names);
        }
        *tail = r;
        // Appending at the tail keeps the order in which the resources were fetched.
        tail = &r->rl_next;
    }
    attrlist_free(patterns);
    return nullptr;
}

vallist resdb_types(resdb *db) {
    attrlist q = nullptr;
    attrlist_add(&q, "type", nullptr);
    reslist *got = nullptr;
    errinfo *err = resdb_query(db, q, q, RESDB_QUERY_ALL, &got);
    attrlist_free(q);
    // An error and a database without types look the same to the caller: both give null.
    if (err != nullptr)
        return nullptr;
    vallist types = nullptr;
    for (reslist *r = got; r != nullptr; r = r->rl_next) {
        const char *t = attrlist_type(r->rl_res.res_attrs);
        if (t != nullptr)
            vallist_addsort(&types, t);
    }
    reslist_free(got);
    return types;
}

errinfo *resdb_oneres(resdb *db, const char *type, resource *res) {
    attrlist q = nullptr;
    attrlist_add(&q, "type", type);
    reslist *got = nullptr;
    errinfo *err = resdb_query(db, q, nullptr, 1, &got);
    attrlist_free(q);
    if (err != nullptr)
        return err;
    // No match is not an error: the call succeeds and res stays as it was.
    if (got != nullptr && res != nullptr) {
        attrlist_free(res->res_attrs);
        res->res_attrs = got->rl_res.res_attrs;
        res->res_id = got->rl_res.res_id;
        got->rl_res.res_attrs = nullptr;
    }
    reslist_free(got);
    return nullptr;
}

errinfo *resdb_refresh(resdb *db, resource *res) {
    if (!usable(db) || res == nullptr)
        return err_set(ERR_TYPE_RAP, 17);
    // Only the identifier matters for the lookup; the old attributes are given up first, whether
    // or not the retrieval succeeds.
    res->res_attrs = attrlist_free(res->res_attrs);
    return resdb_retrieve(db, res);
}
