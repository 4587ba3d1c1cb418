// The save-stream modules' per-thread state and the per-file handle.
#include "savestream/asmstate.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "savestream/asdf_engine.h"
#include "savestream/modutil.h"
#include "util/catalog.h"
#include "util/utf8.h"

using namespace vdx::savestream;

// Keeps the settings of a save or recover run in one record per thread and hands them out field by
// field. asm_state gets the calling thread's record through T_GetDataAreaPtr with asm_t_init as
// the builder, and asm_t_init names asm_t_destroy as the matching cleanup. The get functions
// return addresses inside that record, so callers read and write the live setting, and such a
// pointer is good only as long as the record. The buffer swap and the handle reset touch only what
// they are passed.
asm_t *Global_asm_t_varp = nullptr;

VDX_BEGIN_DECLS

void *asm_t_init(varp_clean_t *clean) {
    // Fields not set below start as zero or null. Logfd needs -1 because 0 is a valid descriptor.
    auto *a = static_cast<asm_t *>(xcalloc(1, sizeof(asm_t)));
    a->Logfd = -1;
    a->Iflg = 'n';
    a->Perm = 0;
    std::memcpy(a->Sufx, ".R", 3);
    a->Handlers = Default_handler_list;
    a->Aliases = nullptr;
    a->Unconditional = 0;
    if (clean != nullptr)
        *clean = asm_t_destroy;
    Global_asm_t_varp = a;
    return a;
}

void asm_t_free_nodes(asm_alias *list) {
    while (list != nullptr) {
        asm_alias *next = list->next;
        free(list->first);
        free(list->second);
        free(list);
        list = next;
    }
}

void asm_t_destroy(void *record) {
    auto *a = static_cast<asm_t *>(record);
    if (a == nullptr)
        return;
    free(a->Buf1allocp);
    free(a->Buf2allocp);
    free(a->Owned);
    asm_t_free_nodes(a->Aliases);
    modutil_free_protos(a);
    // The global names the record created last, which may be another thread's, so it is cleared
    // only when it points here.
    if (Global_asm_t_varp == a)
        Global_asm_t_varp = nullptr;
    // Unlike a plain memset just before free, explicit_bzero is not optimized away, so the key is
    // really wiped.
    explicit_bzero(a->Encryptedkey, sizeof a->Encryptedkey);
    free(a);
}

VDX_END_DECLS

asm_t *vdx::savestream::asm_state(void) {
    return static_cast<asm_t *>(T_GetDataAreaPtr(asm_t_init));
}

// Only pointers and lengths change places; section data in either buffer stays at its address.
void vdx::savestream::asm_swap_buffers(asm_t *a) {
    std::swap(a->Buf1allocp, a->Buf2allocp);
    std::swap(a->Buf1p, a->Buf2p);
    std::swap(a->Buf1len, a->Buf2len);
}

// Pointers in the handle are overwritten, not freed. Zero would be a valid descriptor and lies
// below the lowest status, hence the two assignments.
void vdx::savestream::asm_handle_reset(asm_handle *h) {
    std::memset(h, 0, sizeof *h);
    h->fd = -1;
    h->status = ASM_STATUS_WELL;
}

VDX_BEGIN_DECLS

char *getMode(void) {
    return &asm_state()->Mode;
}
int *getNflg(void) {
    return &asm_state()->Nflg;
}
int *getBflg(void) {
    return &asm_state()->Bflg;
}
int *getXflg(void) {
    return &asm_state()->Xflg;
}
time_t *getWhen(void) {
    return &asm_state()->When;
}
int *getEflg(void) {
    return &asm_state()->Eflg;
}
int *getIgnor(void) {
    return &asm_state()->Ignor;
}
char *getSufx(void) {
    return asm_state()->Sufx;
}
char *getIflg(void) {
    return &asm_state()->Iflg;
}
FILE **getCfp(void) {
    return &asm_state()->Cfp;
}
int *getPerm(void) {
    return &asm_state()->Perm;
}
char *getName(void) {
    return asm_state()->Name;
}
char *getHome(void) {
    return asm_state()->Home;
}
char *getEncryptedkey(void) {
    return asm_state()->Encryptedkey;
}
char **getMapto(void) {
    return &asm_state()->Mapto;
}
int *getMaptolen(void) {
    return &asm_state()->Maptolen;
}
char **getMapfrom(void) {
    return &asm_state()->Mapfrom;
}
int *getMapfromlen(void) {
    return &asm_state()->Mapfromlen;
}
int *getFatal(void) {
    return &asm_state()->Fatal;
}
int *getNwarnings(void) {
    return &asm_state()->Nwarnings;
}
int *getLogfd(void) {
    return &asm_state()->Logfd;
}
int *getResetArchiveBit(void) {
    return &asm_state()->ResetArchiveBit;
}
int *getMigrate_criteria(void) {
    return &asm_state()->Migrate_criteria;
}
int **getRecovererrp(void) {
    return &asm_state()->Recovererrp;
}

int setHome(const char *path) {
    char *home = asm_state()->Home;
    if (path != nullptr) {
        size_t n = std::strlen(path);
        if (n >= ASM_HOME_SIZE)
            return 0;
        std::memcpy(home, path, n + 1);
        return 1;
    }
    if (home[0] == '\0' && utf8_getcwd(home, ASM_HOME_SIZE - 1) == nullptr) {
        home[0] = '\0';
        return 0;
    }
    size_t n = std::strlen(home);
    if (n > 0 && home[n - 1] != '/') {
        // The slash and the terminator must both fit: a Home of 1023 characters still takes them,
        // one of 1024 gives 0 and stays as it was.
        if (n + 1 >= ASM_HOME_SIZE)
            return 0;
        home[n] = '/';
        home[n + 1] = '\0';
    }
    return 1;
}

void clearEncryptedkey(void) {
    std::memset(asm_state()->Encryptedkey, 0, ASM_KEY_SIZE);
}

void assignEncryptedkey(const char *text) {
    char *key = asm_state()->Encryptedkey;
    if (text == nullptr) {
        key[0] = '\0';
        return;
    }
    size_t n = strnlen(text, ASM_KEY_SIZE - 1);
    std::memcpy(key, text, n);
    key[n] = '\0';
}

void incrRecovererrp(void) {
    int *p = asm_state()->Recovererrp;
    // The state starts without a counter, so errors are counted only once a pointer has been
    // stored through getRecovererrp.
    if (p != nullptr)
        ++*p;
}

VDX_END_DECLS

namespace vdx::savestream {

const char *asm_cat(int number, const char *text) {
    return ztcatgets(Catd, CAT_SET_ASM, number, text);
}

} // namespace vdx::savestream
