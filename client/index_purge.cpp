// Purging save sets from the indexes of a purge list.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/index.h"
#include "client/vdxsess.h"
#include "resdb/rap.h"
#include "rpc/pmap.h"
#include "util/catalog.h"
#include "util/print.h"

// Purges the save times of a list from the named indexes, over one connection to the index daemon.
// Neighbouring nodes whose names match without regard to case form a run, and a run is one purge
// session: start, delete, then commit, or abort when its first delete fails. The first error met
// is kept in a local record and handed to rap_seterr after the loop.
errinfo *index_purge(index_purgenode *list) {
    CLIENT *clnt = nullptr;
    errinfo *e = index_connect(nullptr, &clnt, 3);
    if (e != nullptr) {
        printerr(vdx_catfmt(2, 963, "can't connect to indexd for purge (%s)\n"),
                 e->text != nullptr ? e->text : "");
        return e;
    }
    // An index that is missing or fails is reported and skipped; the others
    // are still purged. The first such failure is returned.
    errinfo first = {0, nullptr};
    auto remember = [&](const errinfo *f) {
        if (first.code == 0 && first.text == nullptr && f != nullptr)
            err_dup2(f, &first);
    };
    for (index_purgenode *run = list; run != nullptr;) {
        // Grouping looks only at neighbours: the names A, a, B, A make three runs, so A is opened
        // twice.
        index_purgenode *end = run->next;
        while (end != nullptr && strcasecmp(end->name, run->name) == 0)
            end = end->next;
        index_handle *h = nullptr;
        e = index_start(clnt, run->name, 0, VDXFX_ST_PURGE, 1, &h);
        if (e != nullptr) {
            // The errno sits in the last three decimal digits of the code, so ENOENT (2) shows as
            // a remainder of 2. A missing index gets a softer message but is still remembered as a
            // failure.
            if (ERR_TYPE(e->code) == ERR_TYPE_SYSTEM && e->code % 1000 == ENOENT)
                dprintf(2, "index %s doesn't exist, skipping purge\n", run->name);
            else
                printerr(vdx_catfmt(2, 964, "can't purge saveset from index %s (%s)\n"), run->name,
                         e->text != nullptr ? e->text : "");
            remember(e);
            run = end;
            continue;
        }
        e = index_delete_ss(h, run->count, run->times, 0);
        if (e != nullptr) {
            printerr(vdx_catfmt(2, 964, "can't purge saveset from index %s (%s)\n"), run->name,
                     e->text != nullptr ? e->text : "");
            remember(e);
            index_end(h, VDXFX_END_ABORT);
            run = end;
            continue;
        }
        for (index_purgenode *n = run->next; n != end; n = n->next)
            index_delete_ss(h, n->count, n->times, 0);
        e = index_end(h, VDXFX_END_COMMIT);
        if (e != nullptr) {
            printerr(vdx_catfmt(2, 891, "can't commit purge to index %s (%s)\n"), run->name,
                     e->text != nullptr ? e->text : "");
            remember(e);
        }
        run = end;
    }
    vdx_destroy_client(&clnt);
    if (first.code == 0 && first.text == nullptr)
        return nullptr;
    // first.text may be freed only after rap_seterr has read it.
    e = rap_seterr(&first);
    std::free(first.text);
    return e;
}
