// Matching files to modules, queuing the work of external modules and
// running the queued work of a directory.
#include "savestream/directive_int.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "savestream/walk.h"
#include "util/pattern.h"
#include "util/print.h"

using namespace vdx::savestream;

// Finds the module for a file from the pattern rules of a directory, and runs what has been queued
// for that directory. isnewasm hands a built-in module back to its caller but queues an external
// one through addasmwork on ctx->dirstack; saveasms later empties that queue. An entry is run by a
// directive handler, by extern_hook or, when its module name is empty, by walk_dirs, which edits
// the shared path buffer in ctx and restores it after each directory.
VDX_BEGIN_DECLS

int isnewasm(asm_savectx *ctx, const char *file, asmsfunc **entry_out, idasm **asmlist_out) {
    if (ctx == nullptr || ctx->dirstack == nullptr)
        return 0;
    const char *name = file == nullptr || *file == '\0' ? "." : file;
    asm_spec *found = nullptr;
    // The first spec with a matching pattern wins, so the order of the list decides.
    for (asm_spec *s = ctx->dirstack->first; s != nullptr && found == nullptr; s = s->next)
        for (idasm *p = s->files; p != nullptr; p = p->next) {
            // An illegal pattern (from ASMINHERIT; the parser drops its
            // own) matches nothing: taken as a match, a skip rule would drop
            // the whole directory.
            int r = fmatch(p->name, name);
            if (r < 0)
                ztfprintf(stderr, asm_cat(269, "illegal pattern %s\n"), p->name);
            if (r > 0) {
                found = s;
                break;
            }
        }
    if (found == nullptr || found->asmlist == nullptr)
        return 0;
    const char *asmname = found->asmlist->name;
    // A rule naming the module already in force is no change; 0 keeps the file from being handed
    // to it again.
    if (ctx->asmlist != nullptr && strcmp(ctx->asmlist->name, asmname) == 0)
        return 0;
    const char *path = ctx->name != nullptr ? ctx->name : "";
    if (asmsfunc *f = find_builtin(asmname)) {
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(271, "matched internal `%s' on `%s' for `%s'\n"), asmname,
                      name, path);
        if (entry_out != nullptr)
            *entry_out = f;
        if (asmlist_out != nullptr)
            *asmlist_out = found->asmlist;
        return 1;
    }
    if (Vflag > 1)
        ztfprintf(stderr, asm_cat(270, "matched external `%s' on `%s' for `%s'\n"), asmname, name,
                  path);
    addasmwork(ctx->dirstack, name, found->asmlist);
    // Also 0 for a queued file: the caller has no built-in module to run for it.
    return 0;
}

int addasmwork(asm_da *set, const char *file, idasm *asmlist) {
    if (set == nullptr || file == nullptr)
        return 0;
    asm_work **link = &set->work;
    for (; *link != nullptr; link = &(*link)->next) {
        asm_work *w = *link;
        // The search stops at the first entry whose newest file has an absolute name, and a new
        // entry goes in front of it. With entries for x and /y queued, another module's entry
        // lands between them.
        if (w->files != nullptr && w->files->name[0] == '/')
            break;
        if (ideq(w->asmlist, asmlist))
            break;
    }
    asm_work *entry = *link;
    if (entry == nullptr || !ideq(entry->asmlist, asmlist)) {
        entry = static_cast<asm_work *>(calloc(1, sizeof(asm_work)));
        if (entry == nullptr) {
            ztfprintf(stderr, "%s", asm_cat(272, "malloc failed\n"));
            return 0;
        }
        entry->asmlist = asmlist;
        entry->next = *link;
        *link = entry;
    }
    idasm *node = idalloc(file);
    if (node == nullptr)
        return 0;
    node->next = entry->files;
    entry->files = node;
    return 1;
}

VDX_END_DECLS

namespace {

int walk_dirs(asm_savectx *ctx, asm_work *w) {
    char *base = ctx->slashp;
    if (base == nullptr || ctx->name == nullptr || (*base != '/' && *base != '\0')) {
        // The walk's position is broken: report it, and the host goes on.
        ztfprintf(stderr, "%s", asm_cat(273, "walk_dirs bad ep\n"));
        return ASM_STATUS_ERROR;
    }
    char *at = *base == '/' ? base + 1 : base;
    // Bytes from at to the end of the buffer. With the name "/home/x" and slashp on its last
    // slash, at is offset 6; "src" becomes "src/" and needs 5 bytes with its terminator.
    size_t room = ctx->namesize - (at - ctx->name);
    std::string saved = at;
    int status = ASM_STATUS_WELL;
    for (idasm *f = w->files; f != nullptr; f = f->next) {
        if (strcmp(f->name, ".") == 0)
            continue;
        std::string add = f->name;
        if (add.empty() || add.back() != '/')
            add += '/';
        if (add.size() + 1 > room) {
            ztfprintf(stderr, asm_cat(242, "cannot open %s: %s\n"), f->name,
                      strerror(ENAMETOOLONG));
            status = ASM_STATUS_ERROR;
            continue;
        }
        memcpy(at, add.c_str(), add.size() + 1);
        char *saved_end = ctx->endp;
        // endp has to mark the end of the new path while the walk runs. It and the old tail are
        // put back afterwards, so the next name starts from the same path.
        ctx->endp = at + add.size();
        int s = walk_hook != nullptr ? walk_hook(ctx) : walk(ctx);
        ctx->endp = saved_end;
        status = s > status ? s : status;
        memcpy(at, saved.c_str(), saved.size() + 1);
    }
    return status;
}

} // namespace

VDX_BEGIN_DECLS

int saveasms(asm_savectx *ctx) {
    if (ctx == nullptr || ctx->dirstack == nullptr)
        return 1;
    asm_da *set = ctx->dirstack;
    int status = 1;
    // The entry is unlinked before it runs and the head is read anew each turn, so work queued on
    // this set meanwhile is picked up too.
    while (asm_work *w = set->work) {
        set->work = w->next;
        w->next = nullptr;
        const char *name = w->asmlist != nullptr ? w->asmlist->name : "";
        // A directive handler's call leaves s at 0, which cannot raise the status: that starts at
        // 1 and keeps the largest value seen.
        int s = 0;
        if (sdirfunc *d = *name != '\0' ? find_dirfunc(name) : nullptr) {
            if (d->handler != nullptr)
                d->handler(w->asmlist, set, 1);
        } else if (*name != '\0') {
            if (extern_hook != nullptr) {
                s = extern_hook(ctx, w);
            } else {
                ztfprintf(stderr, asm_cat(133, "cannot invoke external ASM `%s'\n"), name);
                s = ASM_STATUS_ERROR;
            }
        } else {
            s = walk_dirs(ctx, w);
        }
        status = s > status ? s : status;
        free_work(w);
    }
    freeda(set, set->first_inherit);
    return status;
}

VDX_END_DECLS
