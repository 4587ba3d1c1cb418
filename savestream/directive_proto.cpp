// Prototype specifications of directories, and the descent to the start of
// a save reading the directive file of each directory on the way.
#include "savestream/directive_int.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "savestream/fileops.h"
#include "savestream/modutil.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

using namespace vdx::savestream;

// Keeps the specifications given for named directories and builds the directive set in force where
// a save starts. initpsp files a set under its directory in the Proto table. initda walks down the
// path in Name, changing directory one component at a time, and readda adds to ctx->dirstack what
// prototypes and the directive file say about the directory reached. Adding works on the current
// set, so initdap must select dirstack again after a parse that may have switched it.
// Specifications are copied because dirstack frees its own while the prototypes stay.
asm_spec *vdx::savestream::copy_spec(const asm_spec *s) {
    auto *c = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
    if (c == nullptr)
        return nullptr;
    c->asmlist = iddup(s->asmlist);
    c->files = iddup(s->files);
    // A null list is a valid part of a specification, so a null copy counts as failure only when
    // the source list was there.
    if ((s->asmlist != nullptr && c->asmlist == nullptr) ||
        (s->files != nullptr && c->files == nullptr)) {
        idlistfree(c->asmlist);
        idlistfree(c->files);
        free(c);
        return nullptr;
    }
    return c;
}

namespace {

// Phase 1 runs the handlers of directory functions; phase 0 copies the specifications that have
// file patterns. readda calls phase 1 before the directory's file is parsed and phase 0 after it.
void copy_inherited_specs(asm_savectx *ctx, asm_psp *psp, int phase) {
    initdap(ctx->dirstack);
    for (asm_da *set = psp->sets; set != nullptr; set = set->older)
        for (asm_spec *s = set->first; s != nullptr; s = s->next) {
            if (s->asmlist == nullptr)
                continue;
            if (sdirfunc *d = find_dirfunc(s->asmlist->name)) {
                if (phase == 1 && d->handler != nullptr)
                    d->handler(s->asmlist, ctx->dirstack, 0);
                continue;
            }
            if (phase != 0 || s->files == nullptr)
                continue;
            asm_spec *c = copy_spec(s);
            if (c == nullptr) {
                ztfprintf(stderr, asm_cat(274, "no memory for copying asmspec in %s!\n"),
                          psp->path);
                return;
            }
            // The group is carried over, so a + specification of the prototype also reaches the
            // subdirectories.
            addap(directive_kind(set, s), c);
        }
}

} // namespace

VDX_BEGIN_DECLS

asm_psp *asm_pslookup(const char *path, const char *lastp) {
    if (path == nullptr)
        return nullptr;
    // lastp points at the last character, not behind it: for /a/b/c with lastp at the slash before
    // c, len is 5 and the bucket is 4. A path of 21 characters shares that bucket, hence the
    // length test below.
    size_t len = lastp != nullptr ? static_cast<size_t>(lastp - path) + 1 : strlen(path);
    if (len == 0)
        return nullptr;
    for (asm_psp *p = st()->Proto[(len - 1) & 15]; p != nullptr; p = p->next)
        if (static_cast<size_t>(p->lastp - p->path) + 1 == len && memcmp(p->path, path, len) == 0)
            return p;
    return nullptr;
}

void initpsp(const char *directory) {
    asm_t *a = st();
    asm_psp *psp = asm_pslookup(directory, nullptr);
    if (psp != nullptr && psp == a->Cur_proto) {
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(334, "%s: duplicate directory spec for %s%s\n"), asm_myname(),
                      directory, "");
        return;
    }
    size_t len = strlen(directory);
    if (psp == nullptr && len > 0) {
        psp = static_cast<asm_psp *>(calloc(1, sizeof(asm_psp)));
        char *path = psp != nullptr ? strdup(directory) : nullptr;
        if (path == nullptr) {
            free(psp);
            psp = nullptr;
        } else {
            psp->path = path;
            psp->lastp = path + len - 1;
            asm_psp **bucket = &a->Proto[(len - 1) & 15];
            psp->next = *bucket;
            *bucket = psp;
        }
    }
    auto *set = psp != nullptr ? static_cast<asm_da *>(calloc(1, sizeof(asm_da))) : nullptr;
    if (set == nullptr) {
        ztfprintf(stderr, asm_cat(336, "malloc for proto specification %s failed\n"), directory);
        initdap(nullptr);
        return;
    }
    // A directory named again later gets a further set in front of the older ones, so
    // copy_inherited_specs meets the newest first.
    set->older = psp->sets;
    psp->sets = set;
    initdap(set);
    a->Cur_proto = psp;
    a->Protoflag = 1;
    if (Vflag > 1)
        ztfprintf(stderr, asm_cat(335, "%s: got prototype for %s%s\n"), asm_myname(), directory,
                  "");
}

void readda(asm_savectx *ctx) {
    asm_t *a = st();
    if (ctx == nullptr || ctx->name == nullptr || ctx->slashp == nullptr)
        return;
    if (ctx->dirstack == nullptr)
        ctx->dirstack = static_cast<asm_da *>(xcalloc(1, sizeof(asm_da)));
    // The directory is copied because initda passes Name itself as ctx->name, and Name is
    // overwritten while the file is parsed. With name /a/b/f and slashp at the last slash, dir is
    // /a/b/.
    std::string dir(ctx->name, ctx->slashp - ctx->name + 1);
    if (a->Protoflag) {
        if (asm_psp *psp = asm_pslookup(dir.c_str(), nullptr)) {
            if (Vflag > 1)
                ztfprintf(stderr, asm_cat(265, "found protofile spec for %s:\n"), dir.c_str());
            copy_inherited_specs(ctx, psp, 1);
        }
    }
    std::string file = dir + Vdx;
    if (!a->Ignor) {
        FILE *fp = utf8_fopen(file.c_str(), "r");
        if (fp == nullptr) {
            // A missing file is normal and passes silently; other errors are reported and the walk
            // goes on.
            if (errno != ENOENT)
                ztfprintf(stderr, asm_cat(242, "cannot open %s: %s\n"), file.c_str(),
                          strerror(errno));
        } else {
            utf8_fp(fp);
            // Name names the source in messages; the whole buffer is kept,
            // since the walk's path may go on past a cut.
            std::string saved(a->Name, sizeof a->Name);
            snprintf(a->Name, sizeof a->Name, "%s", file.c_str());
            initdap(ctx->dirstack);
            int ok = asm_parse(fp);
            fclose(fp);
            memcpy(a->Name, saved.data(), sizeof a->Name);
            if (ok) {
                if (Vflag > 1)
                    ztfprintf(stderr, asm_cat(268, "%s: %s parsed%s\n"), asm_myname(), file.c_str(),
                              "");
            } else {
                ztfprintf(stderr, asm_cat(267, "Warning - could not parse %s%s\n"), file.c_str(),
                          "");
            }
        }
    } else if (Vflag > 1 && access(file.c_str(), R_OK) == 0) {
        ztfprintf(stderr, asm_cat(266, "ignoring ASM directive file %s\n"), file.c_str());
    }
    // Looked up again because the file just parsed may have named this directory itself. Coming
    // after the file, the prototype's copies stand behind the file's own specifications within
    // each group.
    if (a->Protoflag)
        if (asm_psp *psp = asm_pslookup(dir.c_str(), nullptr))
            copy_inherited_specs(ctx, psp, 0);
    initdap(ctx->dirstack);
}

void initda(asm_savectx *ctx) {
    asm_t *a = st();
    if (ctx == nullptr)
        return;
    if (asm_chdir_func == nullptr)
        file_init();
    if (ctx->dirstack == nullptr)
        ctx->dirstack = static_cast<asm_da *>(xcalloc(1, sizeof(asm_da)));
    asm_da *set = ctx->dirstack;
    freeda(set, nullptr);
    char *saved_name = ctx->name;
    size_t saved_size = ctx->namesize;
    char *saved_slash = ctx->slashp;
    char *saved_end = ctx->endp;
    ctx->name = a->Name;
    ctx->namesize = sizeof a->Name;
    char *p = a->Name;
    size_t home = strlen(a->Home);
    // When getasminherit allows it, the walk starts behind the home directory: with Home /u/ and
    // Name /u/x/f only x/ is entered and read.
    if (getasminherit(set) && home > 0 && strncmp(a->Home, a->Name, home) == 0) {
        if (asm_chdir_func(a->Home) != 0) {
            ztfprintf(stderr, asm_cat(262, "cannot chdir to starting directory %s: %s\n"), a->Home,
                      strerror(errno));
            a->Fatal = 1;
            // slashp and endp are still untouched here, so name and namesize are enough to
            // restore.
            ctx->name = saved_name;
            ctx->namesize = saved_size;
            return;
        }
        p = a->Name + home;
    }
    initdap(set);
    char *start = p;
    for (char *slash = strchr(p, '/'); slash != nullptr; slash = strchr(slash + 1, '/')) {
        char keep = slash[1];
        // The path is cut behind the slash, so Name reads as the current directory during the
        // step. For /a/b/f the components are /, a/ and b/; f has no slash after it and is not
        // entered.
        slash[1] = '\0';
        std::string component(start, slash + 1);
        if (asm_chdir_func(component.c_str()) != 0) {
            ztfprintf(stderr, asm_cat(264, "cannot chdir to %s, %s: %s\n"), component.c_str(),
                      a->Name, strerror(errno));
            slash[1] = keep;
            a->Fatal = 1;
            break;
        }
        // Local specifications belong to the parent alone and are dropped; those from first_plus
        // on are kept as inherited ones. This has to come before readda adds the new directory's
        // own.
        freeda(set, set->first_plus);
        ctx->slashp = slash;
        readda(ctx);
        slash[1] = keep;
        start = slash + 1;
    }
    ctx->name = saved_name;
    ctx->namesize = saved_size;
    ctx->slashp = saved_slash;
    ctx->endp = saved_end;
    initdap(set);
}

VDX_END_DECLS
