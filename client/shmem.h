/* Shared-memory segments: process-private memory, a memory-mapped file or a
 * System V segment, each with a one-byte lock taken by test-and-set. The
 * library maps segments that a media manager made (shmem_map); shmem_create
 * serves the daemons. */
#ifndef VDX_CLIENT_SHMEM_H
#define VDX_CLIENT_SHMEM_H

#include "util/errinfo.h"
#include "util/vdx_api.h"

struct shmem_ops;

/* One segment; owned by whoever made it, freed by its destroy or detach. */
typedef struct shmem_t {
    char *name;            /* "sysv:semid N", "mmap:<path>", "" when private */
    unsigned int length;   /* bytes mapped */
    char *address;         /* mapped address */
    struct shmem_ops *ops; /* the operations of the kind */
    int held;              /* this process holds the lock */
    char *lockp;           /* the lock byte: address + lock offset rounded up to 16 */
    int pinned;            /* pages locked in memory */
    int shmid;             /* System V segment id, -1 when none */
    int fd;                /* descriptor of the mapped file, -1 when none */
    void *alloc;           /* raw allocation of a private segment */
} shmem_t;

typedef struct shmem_ops {
    /* Removes the segment (or its file), then detaches; clears *handle. */
    void (*destroy)(shmem_t **handle);
    /* Unlocks if held, unpins, unmaps, frees the handle; clears *handle. */
    void (*detach)(shmem_t **handle);
    /* Takes the lock byte without waiting: 1 when taken, 0 when another
     * party holds it. */
    int (*lock)(shmem_t *segment);
    /* Clears the held flag and the lock byte. */
    void (*unlock)(shmem_t *segment);
    /* Clears the lock byte only. */
    void (*release)(shmem_t *segment);
} shmem_ops;

VDX_BEGIN_DECLS

/* File mode of mapped files and permission bits of System V segments. */
VDX_API extern int Shmem_mode;
/* Lock the pages in memory when a segment is created / mapped. */
VDX_API extern int Pin_on_create;
VDX_API extern int Pin_on_map;

/* Maps the segment another process named ("sysv:semid N", "mmap:<path>", a
 * bare path or a bare "semid N"). Null on success; else the error, with
 * *out null. */
VDX_API errinfo *shmem_map(const char *name, unsigned int length, unsigned int lock_offset,
                           shmem_t **out);
/* Creates a segment: private when shared is 0, else System V (unless the
 * debug marker "nosysvshmem" exists) and then a file of the secure
 * directory named by identifier. */
VDX_API errinfo *shmem_create(unsigned int identifier, unsigned int length,
                              unsigned int lock_offset, int shared, shmem_t **out);
VDX_API int shmem_secure(shmem_t *segment);

VDX_END_DECLS

#ifdef __cplusplus
/* Internal (reached by the fuzz target): the id of a "semid N" descriptor; false when it is
 * none. */
bool shmem_parse_semid(const char *ident, int *id);
#endif

#endif
