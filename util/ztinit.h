/* Start-up of the utility layer, the registry of per-process and per-thread
 * data areas, memory that never comes back empty, privileges, the
 * application directory, signal handlers, and the sleep and clock hooks
 * through which every wait of the library passes. */
#ifndef VDX_UTIL_ZTINIT_H
#define VDX_UTIL_ZTINIT_H

#include "util/vdx_api.h"

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>
#include <unistd.h> /* setreuid: the library's own definition, see below */

/* Clean-up of a data area; a null clean-up releases the area with free(). */
typedef void (*varp_clean_t)(void *area);
/* Initialiser of a data area: allocates and returns the area and may store a
 * clean-up through the slot (which starts null). Its address is the key. */
typedef void *(*varp_init_t)(varp_clean_t *clean);
/* Allocation-failure handler, given the size that could not be allocated. */
typedef void (*xmalloc_failed_t)(size_t size);

/* Names a thread so that another party can destroy that thread's areas. */
typedef struct zt_varp_id {
    unsigned int pkey;
    unsigned int tkey;
} zt_varp_id;

VDX_BEGIN_DECLS

/* Start-up, once per process for the first part, every call for the rest. */
VDX_API void _ztinit(const char *name, int argc, char **argv);
VDX_API void ztinit(const char *name);
VDX_API int ztinit_done(void);

/* The calling process's / thread's area of the module whose initialiser is
 * init, created on first use. Never null. */
VDX_API void *P_GetDataAreaPtr(varp_init_t init);
VDX_API void *T_GetDataAreaPtr(varp_init_t init);
VDX_API void T_threadexit(void);
VDX_API zt_varp_id *zt_varp_get_id(void);
VDX_API void zt_varp_threadexit(zt_varp_id *id);
VDX_API void zt_varp_destroy_id(zt_varp_id *id);
VDX_API void set_use_atexit(int flag);
VDX_API void varp_setup(void);
VDX_API void regevent_setup(void);

/* On shortage the failure handler runs and the request is retried, so they
 * do not come back empty for any request that can be met. A request that can
 * never be met (count x size overflows, more than PTRDIFF_MAX bytes, or more
 * than the machine's memory and swap together once malloc has refused it) is
 * refused with null and errno ENOMEM instead of retrying forever: callers that
 * size allocations from outside input must check. */
VDX_API void *xmalloc(size_t size);
VDX_API void *xcalloc(size_t count, size_t size);
VDX_API char *xstrdup(const char *text);
/* Installs the failure handler; null restores the default, alloc_wait. */
VDX_API void set_xmalloc_failed(xmalloc_failed_t handler);
/* The default failure handler: sleeps 5 seconds, whatever the size. */
VDX_API void alloc_wait(size_t size);

/* Privileges. The library's setreuid (declared by <unistd.h>) sets only the
 * effective user id: to euid, or to ruid when euid is -1. */
VDX_API void get_saved_uids(uid_t *ruid, uid_t *euid);
VDX_API void set_nonprivileged(void);
VDX_API void set_privileged(void);

/* "/" and the name of the first call; owned by the library. */
VDX_API const char *find_appdir(const char *name);
/* dir "/" name in a new xmalloc allocation; null dir is "./". */
VDX_API char *path_concat(const char *dir, const char *name);

/* Installs action for sig with the library's fixed blocking mask. */
VDX_API int regevent(int sig, struct sigaction *action);

VDX_API void ztprint_identifier(void);
VDX_API void liblvars_set_debug(int level);

/* Sleep and clock hooks: every sleep of the library is zt_sleep_ms, every
 * deadline is measured with zt_clock_ms (monotonic milliseconds). Tests
 * replace them; a null hook restores the real one. */
void zt_sleep_ms(unsigned long ms);
void zt_set_sleep_hook(void (*fn)(unsigned long ms));
unsigned long long zt_clock_ms(void);
void zt_set_clock_hook(unsigned long long (*fn)(void));

/* Internal, for tests: replace the allocator under xmalloc/xcalloc (null
 * restores malloc/calloc). */
void zt_set_alloc_hooks(void *(*m)(size_t), void *(*c)(size_t, size_t));

VDX_END_DECLS

#endif
