/* A program linked against libvdxora.so (not dlopened), as the product's
 * tools are: the exported variables it reads and sets must be the ones the
 * library itself uses, not copies of its own. Exit 77: System V shared
 * memory is not available here, so the Shmem_mode check cannot run. */
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "client/cattr.h"
#include "client/session.h"
#include "client/shmem.h"

static int failures;

#define CHECK(cond, what)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "FAILED: %s\n", what);                                                 \
            failures++;                                                                            \
        }                                                                                          \
    } while (0)

int main(void) {
    /* Written by the library, read here. */
    CHECK(Global_vdx_t_varp == NULL, "no session record before the first use");
    vdx_sc *sc = vdx_getsc();
    CHECK(Global_vdx_t_varp != NULL, "Global_vdx_t_varp set by vdx_getsc");
    CHECK(Global_vdx_t_varp != NULL && &Global_vdx_t_varp->vt_sc == sc,
          "Global_vdx_t_varp is the record vdx_getsc used");

    CHECK(ca_size_func == NULL, "ca_size_func empty before ca_init");
    ca_init();
    CHECK(ca_size_func != NULL, "ca_size_func filled by ca_init");

    /* Written here, read by the library. */
    int probe = shmget(IPC_PRIVATE, 4096, 0600 | IPC_CREAT);
    if (probe < 0) {
        fprintf(stderr, "System V shared memory not available\n");
        return failures ? 1 : 77;
    }
    shmctl(probe, IPC_RMID, NULL);
    Shmem_mode = 0640;
    shmem_t *seg = NULL;
    errinfo *err = shmem_create(1, 4096, 0, 1, &seg);
    CHECK(err == NULL && seg != NULL, "shmem_create");
    if (seg != NULL) {
        struct shmid_ds ds;
        CHECK(seg->shmid >= 0 && shmctl(seg->shmid, IPC_STAT, &ds) == 0, "a System V segment");
        if (seg->shmid >= 0)
            CHECK((ds.shm_perm.mode & 0777) == 0640, "the segment has the mode the program set");
        seg->ops->destroy(&seg);
    }
    if (failures == 0)
        printf("exported data shared with the program\n");
    return failures != 0;
}
