// Steps of the save walk that stand alone: the path limit, the entry look-up
// and the safe return to the parent directory.
#include "savestream/walk.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "savestream/fileops.h"

VDX_BEGIN_DECLS

int path_too_long(asm_savectx *ctx, const char *component) {
    const size_t used = static_cast<size_t>(ctx->endp - ctx->name);
    const size_t len = std::strlen(component);
    if (used + len > ASM_PATH_LIMIT || (ctx->namesize != 0 && used + len >= ctx->namesize))
        return 1;
    std::memcpy(ctx->endp, component, len + 1);
    ctx->endp += len;
    return 0;
}

nde *find_dirent_name(asm_savectx *ctx, const char *name, nde **cursor) {
    nde *start = cursor != nullptr && *cursor != nullptr ? (*cursor)->nde_next : nullptr;
    if (start == nullptr)
        start = ctx->dirents;
    // The walk meets entries in the order they were gathered, so the next one
    // is almost always the match; the search wraps to the head once.
    for (int pass = 0; pass < 2; ++pass) {
        nde *from = pass == 0 ? start : ctx->dirents;
        nde *stop = pass == 0 ? nullptr : start;
        for (nde *e = from; e != stop; e = e->nde_next)
            if (std::strcmp(e->nde_name, name) == 0) {
                if (cursor != nullptr)
                    *cursor = e;
                return e;
            }
        if (start == ctx->dirents)
            break;
    }
    return nullptr;
}

int walk_chdir_parent(const char *dirpath, const zt_stat_t *parent) {
    zt_stat_t up{};
    if (parent != nullptr && asm_lstat_func("..", &up) == 0 && up.st.st_dev == parent->st.st_dev &&
        up.st_ino64 == parent->st_ino64 && asm_chdir_func("..") == 0)
        return 0;
    // ".." is not where the walk came from (a moved or remounted directory):
    // go by name instead.
    std::string path = dirpath != nullptr ? dirpath : "";
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    path.resize(slash == 0 ? 1 : slash);
    return asm_chdir_func(path.c_str()) == 0 ? 0 : -1;
}

VDX_END_DECLS
