// Hard-link records: the link-information record, its operations, and the
// tracking of multiply-linked files on save.
#include "savestream/hlink.h"
#include "savestream/recover.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "client/cattr.h"
#include "util/catalog.h"
#include "util/print.h"

// The modules' verbosity; reads 0 until its owner defines it.

asm_link_info *Lihead = nullptr;

int (*hlink_create_func)(void *, sfhead *, struct uca *) = nullptr;
void (*hlink_save_func)(const char *, zt_stat_t *, struct uca *) = nullptr;

asm_link_info *(*li_alloc_func)(void) = nullptr;
zt_uint64_t (*li_get_fileid_func)(const asm_link_info *) = nullptr;
zt_uint64_t (*li_get_fsid_func)(const asm_link_info *) = nullptr;
int (*li_get_num_func)(const asm_link_info *) = nullptr;
char *(*li_get_path_func)(const asm_link_info *) = nullptr;
asm_link_info *(*li_get_next_func)(const asm_link_info *) = nullptr;
asm_link_info **(*li_get_next_addr_func)(asm_link_info *) = nullptr;
void (*li_set_fileid_func)(asm_link_info *, zt_uint64_t) = nullptr;
void (*li_set_fsid_func)(asm_link_info *, zt_uint64_t) = nullptr;
void (*li_set_num_func)(asm_link_info *, int) = nullptr;
void (*li_set_path_func)(asm_link_info *, char *) = nullptr;
void (*li_set_next_func)(asm_link_info *, asm_link_info *) = nullptr;

VDX_BEGIN_DECLS

void asm_hlink_init(void) {
    hlink_create_func = hl_create;
    hlink_save_func = hl_save;
    li_alloc_func = file_li_alloc;
    li_get_fileid_func = file_li_get_fileid;
    li_get_fsid_func = file_li_get_fsid;
    li_get_num_func = file_li_get_num;
    li_get_path_func = file_li_get_path;
    li_get_next_func = file_li_get_next;
    li_get_next_addr_func = file_li_get_next_addr;
    li_set_fileid_func = file_li_set_fileid;
    li_set_fsid_func = file_li_set_fsid;
    li_set_num_func = file_li_set_num;
    li_set_path_func = file_li_set_path;
    li_set_next_func = file_li_set_next;
}

asm_link_info *file_li_alloc(void) {
    return static_cast<asm_link_info *>(std::malloc(sizeof(asm_link_info)));
}
zt_uint64_t file_li_get_fileid(const asm_link_info *li) {
    return li->li_fileid;
}
zt_uint64_t file_li_get_fsid(const asm_link_info *li) {
    return li->li_fsid;
}
int file_li_get_num(const asm_link_info *li) {
    return li->li_num;
}
char *file_li_get_path(const asm_link_info *li) {
    return li->li_path;
}
asm_link_info *file_li_get_next(const asm_link_info *li) {
    return li->li_next;
}
asm_link_info **file_li_get_next_addr(asm_link_info *li) {
    return &li->li_next;
}
void file_li_set_fileid(asm_link_info *li, zt_uint64_t fileid) {
    li->li_fileid = fileid;
}
void file_li_set_fsid(asm_link_info *li, zt_uint64_t fsid) {
    li->li_fsid = fsid;
}
void file_li_set_num(asm_link_info *li, int num) {
    li->li_num = num;
}
void file_li_set_path(asm_link_info *li, char *path) {
    li->li_path = path;
}
void file_li_set_next(asm_link_info *li, asm_link_info *next) {
    li->li_next = next;
}

VDX_END_DECLS

namespace {

int vflag() {
    return Vflag;
}

void init_if_needed() {
    if (hlink_save_func == nullptr || li_alloc_func == nullptr)
        asm_hlink_init();
    if (ca_set_exttype_func == nullptr)
        ca_init();
}

// The index that finds a record of Lihead by device and inode: open
// addressing with linear probing, at most half full, grown by doubling.
struct Index {
    asm_link_info **slot = nullptr;
    size_t cap = 0; // a power of two, or 0
    size_t count = 0;
    asm_link_info *tail = nullptr; // last record of Lihead
};
Index g_index;

size_t hash_of(zt_uint64_t dev, zt_uint64_t ino) {
    zt_uint64_t h = ino * 0x9E3779B97F4A7C15ull ^ (dev + 0x632BE59BD9B4E019ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
}

size_t *find_slot(zt_uint64_t dev, zt_uint64_t ino, size_t *at) {
    if (g_index.cap == 0)
        return nullptr;
    size_t mask = g_index.cap - 1;
    for (size_t i = hash_of(dev, ino) & mask;; i = (i + 1) & mask) {
        asm_link_info *li = g_index.slot[i];
        if (li == nullptr)
            return nullptr;
        if (li->li_fileid == ino && li->li_fsid == dev) {
            *at = i;
            return at;
        }
    }
}

void place(asm_link_info *li) {
    size_t mask = g_index.cap - 1;
    size_t i = hash_of(li->li_fsid, li->li_fileid) & mask;
    while (g_index.slot[i] != nullptr)
        i = (i + 1) & mask;
    g_index.slot[i] = li;
}

// False when memory runs out (the record is then not indexed).
bool index_add(asm_link_info *li) {
    if ((g_index.count + 1) * 2 > g_index.cap) {
        size_t cap = g_index.cap == 0 ? 64 : g_index.cap * 2;
        auto **fresh = static_cast<asm_link_info **>(std::calloc(cap, sizeof(asm_link_info *)));
        if (fresh == nullptr)
            return false;
        asm_link_info **old = g_index.slot;
        size_t oldcap = g_index.cap;
        g_index.slot = fresh;
        g_index.cap = cap;
        for (size_t i = 0; i < oldcap; i++)
            if (old[i] != nullptr)
                place(old[i]);
        std::free(old);
    }
    place(li);
    g_index.count++;
    return true;
}

// Backward-shift deletion keeps every probe chain unbroken.
void index_remove(size_t i) {
    size_t mask = g_index.cap - 1;
    g_index.slot[i] = nullptr;
    g_index.count--;
    for (size_t j = (i + 1) & mask; g_index.slot[j] != nullptr; j = (j + 1) & mask) {
        asm_link_info *li = g_index.slot[j];
        size_t home = hash_of(li->li_fsid, li->li_fileid) & mask;
        // Move li into the hole when its home does not lie in (i, j].
        bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!between) {
            g_index.slot[i] = li;
            g_index.slot[j] = nullptr;
            i = j;
        }
    }
}

void index_clear() {
    std::free(g_index.slot);
    g_index = Index{};
}

void list_append(asm_link_info *li) {
    li->li_next = nullptr;
    li->li_prev = g_index.tail;
    if (g_index.tail != nullptr)
        g_index.tail->li_next = li;
    else
        Lihead = li;
    g_index.tail = li;
}

void list_unlink(asm_link_info *li) {
    if (li->li_prev != nullptr)
        li->li_prev->li_next = li->li_next;
    else
        Lihead = li->li_next;
    if (li->li_next != nullptr)
        li->li_next->li_prev = li->li_prev;
    else
        g_index.tail = li->li_prev;
}

extattr *unix_ext(uca *ca) {
    // A file-system record begins with the UNIX record.
    return ca->kind == UCA_UNIX || ca->kind == UCA_FS ? &ca->u.u_unix.ext : nullptr;
}

// The extension points at the caller's link buffer: kinds whose value is a
// path (or nothing yet) with a pointer in it. A list or the 64-bit size is
// never taken for a buffer.
bool has_link_buffer(const extattr *e) {
    return (e->ext_type == EXT_NONE || e->ext_type == EXT_SYMLINK || e->ext_type == EXT_HARDLINK) &&
           e->ext_u.path != nullptr;
}

// First name of a file: its attributes describe a file with data.
void clear_link(uca *ca, extattr *e) {
    if (e->ext_type == EXT_HARDLINK)
        ca_set_exttype_func(ca, EXT_NONE);
    if (e->ext_type == EXT_NONE && e->ext_u.path != nullptr)
        e->ext_u.path[0] = '\0';
}

// A later name: a hard-link record naming the first. False when the record
// cannot be made (the file is then saved with its data).
bool make_link(uca *ca, extattr *e, const char *target) {
    if (e->ext_type != EXT_NONE && e->ext_type != EXT_SYMLINK && e->ext_type != EXT_HARDLINK &&
        e->ext_type != EXT_64BIT)
        return false;
    if (has_link_buffer(e)) {
        // Kind first: the copy goes only where the extension holds a path.
        ca_set_exttype_func(ca, EXT_HARDLINK);
        ca_copy_hardlink_path_func(ca, target);
        return true;
    }
    // No buffer, or the value is the 64-bit size: a copy of our own, freed
    // with the attributes.
    char *copy = strdup(target);
    if (copy == nullptr)
        return false;
    ca_set_exttype_func(ca, EXT_HARDLINK);
    ca_set_hardlink_path_func(ca, copy);
    return true;
}

void free_record(asm_link_info *li) {
    std::free(li->li_path);
    std::free(li);
}

} // namespace

VDX_BEGIN_DECLS

void hl_save(const char *name, zt_stat_t *status, struct uca *attributes) {
    if (name == nullptr || status == nullptr || attributes == nullptr)
        return;
    init_if_needed();
    unsigned long nlink = static_cast<unsigned long>(status->st.st_nlink);
    if (vflag() > 2)
        printinfo("hl_save %s, nlink %ld, mode 0%o\n", name, static_cast<long>(nlink),
                  static_cast<unsigned>(status->st.st_mode));
    extattr *e = unix_ext(attributes);
    if (e == nullptr || nlink < 2 || S_ISDIR(status->st.st_mode))
        return;
    // Lihead dropped behind our back: the index must not outlive it.
    if (Lihead == nullptr && g_index.count != 0)
        index_clear();

    zt_uint64_t ino = status->st_ino64 != 0 ? status->st_ino64 : status->st.st_ino;
    zt_uint64_t dev = static_cast<zt_uint64_t>(status->st.st_dev);
    size_t at = 0;
    if (find_slot(dev, ino, &at) == nullptr) {
        clear_link(attributes, e);
        asm_link_info *li = li_alloc_func();
        char *copy = li != nullptr ? strdup(name) : nullptr;
        if (copy == nullptr) {
            std::free(li);
            printerr(
                ztcatgets(Catd, CAT_SET_ASM, 300, "malloc failed, lost link information for %s\n"),
                name);
            return;
        }
        li_set_fileid_func(li, ino);
        li_set_fsid_func(li, dev);
        li_set_num_func(li, nlink > INT_MAX ? INT_MAX : static_cast<int>(nlink));
        li_set_path_func(li, copy);
        li->li_prev = nullptr;
        if (!index_add(li)) {
            free_record(li);
            printerr(
                ztcatgets(Catd, CAT_SET_ASM, 300, "malloc failed, lost link information for %s\n"),
                name);
            return;
        }
        list_append(li);
        if (vflag() > 2)
            printinfo(
                ztcatgets(Catd, CAT_SET_ASM, 301, "created link info %lx for %s, nlink = %ld\n"),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(li)), name,
                static_cast<long>(nlink));
        return;
    }

    asm_link_info *li = g_index.slot[at];
    const char *first = li_get_path_func(li);
    if (std::strlen(first) <= VDXPATH_MAX && make_link(attributes, e, first)) {
        if (vflag() > 1)
            printinfo(ztcatgets(Catd, CAT_SET_ASM, 249, "%s: %s is a link to %s\n"), getMyname(),
                      name, first);
    } else {
        // The first name cannot be named by a record: this name keeps its
        // data and, when it fits, is the target of the links still to come.
        clear_link(attributes, e);
        if (std::strlen(first) > VDXPATH_MAX && std::strlen(name) <= VDXPATH_MAX) {
            if (char *copy = strdup(name)) {
                std::free(li->li_path);
                li_set_path_func(li, copy);
            }
        }
    }
    li_set_num_func(li, li_get_num_func(li) - 1);
    if (li_get_num_func(li) <= 1) {
        if (vflag() > 2)
            printinfo(ztcatgets(Catd, CAT_SET_ASM, 299, "freeing link info %lx for %s%s\n"),
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(li)),
                      li_get_path_func(li), "");
        index_remove(at);
        list_unlink(li);
        free_record(li);
    }
}

VDX_END_DECLS

void vdx::savestream::hl_reset(void) {
    // Lihead is walked by its next links: they are what the save driver sees.
    for (asm_link_info *li = Lihead; li != nullptr;) {
        asm_link_info *next = li->li_next;
        free_record(li);
        li = next;
    }
    Lihead = nullptr;
    index_clear();
}
