// Module utilities: current-directory paths, program name, specifications
// from name lists, debugging prints of the rules and the mount aliases.
#include "savestream/modutil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/print.h"
#include "util/utf8.h"

using namespace vdx::savestream;

// Looks up the current directory and program name, builds and frees rule lists, prints them for
// debugging, and translates paths between paired mount names. The rule and mount functions work on
// the record that asm_state() returns: its Proto buckets hold entries with a path and a chain of
// rule sets, and its Aliases list holds the name pairs. Aliases are added by setAliasInfo, and
// lookups walk them in order of insertion, so the first match wins. Current-directory requests go
// through this pointer, which starts at getpwd and can be replaced.
char *(*stat_getpwd_func)(char *buffer) = getpwd;

namespace {

// The result of swapAliasInfo, valid until the next call.
std::string swap_result;

// A mount point name is a prefix of a path only on a component boundary, so
// that "/export" does not claim "/exports/f".
bool mount_prefix(const char *mount, const char *path) {
    size_t n = strlen(mount);
    // An empty mount name would match every path, so it is refused. A match here also proves that
    // path has at least n characters, which makes path[n] readable below.
    if (n == 0 || strncmp(mount, path, n) != 0)
        return false;
    // The last test serves names that end in a slash: for mount "/" and path "/f", path[1] is 'f',
    // yet the boundary was already passed inside the mount name.
    return path[n] == '\0' || path[n] == '/' || mount[n - 1] == '/';
}

void free_spec_list(asm_spec *spec) {
    while (spec != nullptr) {
        asm_spec *next = spec->next;
        idlistfree(spec->asmlist);
        idlistfree(spec->files);
        free(spec);
        spec = next;
    }
}

// Releases the nodes and their files lists but not asmlist, unlike free_spec_list.
void free_work_list(asm_work *work) {
    while (work != nullptr) {
        asm_work *next = work->next;
        idlistfree(work->files);
        free(work);
        work = next;
    }
}

void bad_inheritance() {
    ztfprintf(stderr, "%s", ztcatgets(Catd, CAT_SET_ASM, 732, "bad printda() inheritance list\n"));
}

} // namespace

// Frees one set and does not follow its older link; a caller that drops a whole chain must read
// older first, as modutil_free_protos does. first_plus and first_inherit point into the list at
// first, so they need no release of their own.
void vdx::savestream::directive_free_set(asm_da *set) {
    if (set == nullptr)
        return;
    free_spec_list(set->first);
    free_work_list(set->work);
    free(set);
}

// Frees the prototype specifications of a module state record.
void vdx::savestream::modutil_free_protos(asm_t *a) {
    // The bucket is taken by reference so that the null stored after the walk reaches the table
    // itself, leaving it empty and ready for reuse.
    for (auto &bucket : a->Proto) {
        asm_psp *psp = bucket;
        while (psp != nullptr) {
            asm_psp *next = psp->next;
            asm_da *set = psp->sets;
            while (set != nullptr) {
                asm_da *older = set->older;
                directive_free_set(set);
                set = older;
            }
            free(psp->path);
            free(psp);
            psp = next;
        }
        bucket = nullptr;
    }
    a->Protoflag = 0;
    // Must not go on referring to an entry that was just freed.
    a->Cur_proto = nullptr;
}

VDX_BEGIN_DECLS

char *addDirSep(char *path) {
    // Works in place, so the buffer needs strlen + 2 bytes when the slash is absent: "/a" gets its
    // slash at index 2 and the terminator at index 3. An empty string becomes "/".
    size_t n = strlen(path);
    if (n == 0 || path[n - 1] != '/') {
        path[n] = '/';
        path[n + 1] = '\0';
    }
    return path;
}

char *getpwd(char *buffer) {
    // The buffer must hold ASM_PWD_SIZE bytes. One is held back from the lookup so that addDirSep
    // has room for its slash.
    if (utf8_getcwd(buffer, ASM_PWD_SIZE - 1) == nullptr) {
        // The caller decides what a lost directory means; the host goes on.
        int e = errno;
        ztfprintf(stderr, "%s", ztcatgets(Catd, CAT_SET_ASM, 729, "getcwd failed\n"));
        err_setstr(ERR_TYPE_SYSTEM, 3000 + e, "%s", strerror(e));
        buffer[0] = '\0';
        // The printing and error calls above may change errno, so the saved value is put back for
        // the caller.
        errno = e;
        return nullptr;
    }
    return addDirSep(buffer);
}

char *resolveDot(char *buffer) {
    return stat_getpwd_func(buffer);
}

char *asm_myname(void) {
    char *name = getMyname();
    if (name == nullptr)
        return nullptr;
    char *slash = strrchr(name, '/');
    char *base = slash != nullptr ? slash + 1 : name;
    size_t n = strlen(base);
    for (const char *sufx : {".pure", ".q"}) {
        size_t s = strlen(sufx);
        // The strict comparison keeps a name that consists only of a suffix from becoming empty.
        // For "save.pure", n is 9 and s is 5, so the cut at index 4 leaves "save". The cut is made
        // in the string getMyname returned, and the result points into it.
        if (n > s && strcmp(base + n - s, sufx) == 0) {
            base[n - s] = '\0';
            break;
        }
    }
    return base;
}

// Fills a caller-supplied spec and links it in front of next. The old asmlist and files are
// overwritten without being freed, and on failure the spec is left unchanged.
asm_spec *ar_init(asm_spec *spec, char **names, asm_spec *next) {
    if (spec == nullptr || names == nullptr || names[0] == nullptr)
        return nullptr;
    idasm *head = nullptr;
    idasm **tail = &head;
    for (char **n = names; *n != nullptr; n++) {
        idasm *node = idalloc(*n);
        if (node == nullptr) {
            idlistfree(head);
            return nullptr;
        }
        *tail = node;
        // Tracking the address of the last link keeps the list in the order of names without
        // walking it again.
        tail = &node->next;
    }
    spec->asmlist = head;
    spec->files = nullptr;
    spec->next = next;
    return spec;
}

void printda(const asm_da *set) {
    if (set == nullptr)
        return;
    // first_plus and first_inherit must lie on the list, in that order;
    // first_plus is null only together with first_inherit.
    bool seen_plus = set->first_plus == nullptr;
    bool seen_inherit = set->first_inherit == nullptr;
    if (set->first_plus == nullptr && set->first_inherit != nullptr)
        return bad_inheritance();
    char kind = ' ';
    for (const asm_spec *s = set->first; s != nullptr; s = s->next) {
        // This test must come before the one for first_inherit: when both point at the same node,
        // seen_plus is then already set and the row is marked 'I'. With rows A, B, C, first_plus
        // at B and first_inherit at C, the marks are blank, '+' and 'I'.
        if (s == set->first_plus) {
            seen_plus = true;
            kind = '+';
        }
        if (s == set->first_inherit) {
            if (!seen_plus)
                return bad_inheritance();
            seen_inherit = true;
            kind = 'I';
        }
        ztfprintf(stderr, "%c ", kind);
        idlistprint(s->asmlist);
        ztfprintf(stderr, ": ");
        idlistprint(s->files);
        ztfprintf(stderr, "\n");
    }
    // A marker never met during the walk is not on the list. The rows are already printed by then;
    // only the work list is withheld.
    if (!seen_plus || !seen_inherit)
        return bad_inheritance();
    ztfprintf(stderr, "%s", ztcatgets(Catd, CAT_SET_ASM, 733, "--- work list ---\n"));
    for (const asm_work *w = set->work; w != nullptr; w = w->next) {
        idlistprint(w->asmlist);
        ztfprintf(stderr, ": ");
        idlistprint(w->files);
        ztfprintf(stderr, "\n");
    }
    ztfprintf(stderr, "%s", ztcatgets(Catd, CAT_SET_ASM, 734, "--- end work list ---\n"));
}

void printproto(void) {
    asm_t *a = asm_state();
    ztfprintf(stderr, "%s",
              ztcatgets(Catd, CAT_SET_ASM, 730, "current prototype asm specifications:\n"));
    for (asm_psp *bucket : a->Proto)
        for (asm_psp *psp = bucket; psp != nullptr; psp = psp->next) {
            ztfprintf(stderr, "<< %s >>\n", psp->path);
            for (asm_da *set = psp->sets; set != nullptr; set = set->older)
                printda(set);
        }
}

void printdir(const char *name, const asm_dirent *entries) {
    ztfprintf(stderr, ztcatgets(Catd, CAT_SET_ASM, 731, "directory contents for %s:\n"),
              name == nullptr || *name == '\0' ? "./" : name);
    for (; entries != nullptr; entries = entries->next)
        ztfprintf(stderr, "`%s'\tfileid=%5d\n", entries->name ? entries->name : "",
                  entries->fileid);
}

void protoreset(void) {
    modutil_free_protos(asm_state());
}

void setAliasInfo(const char *text) {
    if (text == nullptr)
        return;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char *end1 = text;
    while (*end1 != '\0' && !blank(*end1))
        end1++;
    const char *start2 = end1;
    while (blank(*start2))
        start2++;
    const char *end2 = start2;
    while (*end2 != '\0' && !blank(*end2))
        end2++;
    auto *node = static_cast<asm_alias *>(xcalloc(1, sizeof(asm_alias)));
    node->first = static_cast<char *>(xmalloc(end1 - text + 1));
    memcpy(node->first, text, end1 - text);
    node->first[end1 - text] = '\0';
    // With a single word the pair maps the name to itself. For "/a /b", end1 is 2, start2 is 3 and
    // end2 is 5; anything after the second word is ignored.
    if (end2 > start2) {
        node->second = static_cast<char *>(xmalloc(end2 - start2 + 1));
        memcpy(node->second, start2, end2 - start2);
        node->second[end2 - start2] = '\0';
    } else {
        node->second = xstrdup(node->first);
    }
    // Appending gives earlier entries precedence: with "/a" stored before "/a/b", a lookup of
    // "/a/b/f" stops at "/a".
    asm_alias **tail = &asm_state()->Aliases;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
}

void deleteAliasInfo(const char *first_name) {
    if (first_name == nullptr)
        return;
    for (asm_alias **p = &asm_state()->Aliases; *p != nullptr; p = &(*p)->next)
        if (strcmp((*p)->first, first_name) == 0) {
            asm_alias *gone = *p;
            *p = gone->next;
            // Detached first so that freeing this node cannot run on into the rest of the list.
            // Only the first entry with the name goes; a duplicate stays.
            gone->next = nullptr;
            asm_t_free_nodes(gone);
            return;
        }
}

int useAlias(void) {
    return asm_state()->Aliases != nullptr;
}

asm_alias *getAlias(void) {
    return asm_state()->Aliases;
}

// Matches the second name and returns the first; getOrigMnt goes the other way. The result belongs
// to the alias entry and is valid only while that entry exists.
char *getAliasMnt(const char *path) {
    if (path == nullptr)
        return nullptr;
    for (asm_alias *n = asm_state()->Aliases; n != nullptr; n = n->next)
        if (mount_prefix(n->second, path))
            return n->first;
    return nullptr;
}

char *getOrigMnt(const char *path) {
    if (path == nullptr)
        return nullptr;
    for (asm_alias *n = asm_state()->Aliases; n != nullptr; n = n->next)
        if (mount_prefix(n->first, path))
            return n->second;
    return nullptr;
}

char **getAllAliasNames(int *count_out, char ***names_out) {
    int count = 0;
    for (asm_alias *n = asm_state()->Aliases; n != nullptr; n = n->next)
        count++;
    // The extra zeroed element ends the array with a null, even when there are no aliases. The
    // strings are copies, and the return value and names_out are the same array, so it must be
    // freed only once.
    auto **names = static_cast<char **>(xcalloc(count + 1, sizeof(char *)));
    int i = 0;
    for (asm_alias *n = asm_state()->Aliases; n != nullptr; n = n->next)
        names[i++] = xstrdup(n->first);
    if (count_out != nullptr)
        *count_out = count;
    if (names_out != nullptr)
        *names_out = names;
    return names;
}

char *swapAliasInfo(const char *path) {
    asm_t *a = asm_state();
    // Here the caller gets its own pointer back, not a copy, so the result must not be modified or
    // freed as if it were separate.
    if (a->Aliases == nullptr || path == nullptr)
        return const_cast<char *>(path);
    swap_result = path;
    for (asm_alias *n = a->Aliases; n != nullptr; n = n->next)
        if (mount_prefix(n->first, path)) {
            swap_result = n->second;
            // With the pair "/a" and "/mnt/b", "/a/f" keeps its tail "/f" and becomes "/mnt/b/f".
            // The tail is read from path after swap_result has been overwritten, so path must not
            // be an earlier result of this function.
            swap_result += path + strlen(n->first);
            break;
        }
    return swap_result.data();
}

VDX_END_DECLS
