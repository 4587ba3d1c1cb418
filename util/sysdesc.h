/* This machine's description for the server, and the classification of
 * operating-system names that peers send. */
#ifndef VDX_UTIL_SYSDESC_H
#define VDX_UTIL_SYSDESC_H

#include <unistd.h>

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

typedef struct sysdesc {
    char *sd_arch;         /* architecture ("arch") */
    char *sd_platform;     /* machine text ("kernel arch") */
    char *sd_model;        /* model ("CPU type") */
    char *sd_kind;         /* "server" or "workstation" ("machine type") */
    char *sd_os;           /* system name, a blank and the release ("OS") */
    unsigned long sd_used; /* used disk space in units of 1,024,000 bytes ("MB used") */
    int sd_nprocs;         /* processors on line ("CPUs") */
    int sd_unused;         /* always -1 ("disks") */
    char *sd_family;       /* operating-system family ("client OS type") */
} sysdesc_t;

/* The operating-system names that count as server platforms (null-terminated). */
VDX_API extern const char *const Server_types[];

/* The process-wide description, built on the first call; the processor
 * count, the used space and the family are refreshed on every call. */
VDX_API sysdesc_t *sysdesc(void);
VDX_API int is_server_OS(const char *name);
VDX_API int is_nt_OS(const char *name);
VDX_API int is_cluster_type(const char *name, const char *value);
VDX_API int get_num_processors(void);
/* The library's getdtablesize (glibc's signature): the open-files limit. */
VDX_API int getdtablesize(void) __THROW;

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::util {

/* Used space, in units of 1,024,000 bytes rounded to the nearest, of used
 * blocks of the given fragment size; 64-bit throughout. */
unsigned long long sysdesc_units(unsigned long long used_blocks, unsigned long long frsize);

} // namespace vdx::util
#endif

#endif
