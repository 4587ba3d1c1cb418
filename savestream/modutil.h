/* Small services of the save walk, the directive rules and the recover:
 * paths around the current directory, the module's program name, ASM
 * specifications from name lists, debugging prints of the rules, and the
 * mount aliases (the name a mount point is saved under and back). */
#ifndef VDX_SAVESTREAM_MODUTIL_H
#define VDX_SAVESTREAM_MODUTIL_H

#include "savestream/asmstate.h"
#include "savestream/directive.h"
#include "util/vdx_api.h"

/* Room getpwd needs: 1023 bytes of directory, '/' and the terminator. */
#define ASM_PWD_SIZE 1025

/* A directory listing as printdir shows it. */
typedef struct asm_dirent {
    struct asm_dirent *next;
    const char *name;
    int fileid;
} asm_dirent;

VDX_BEGIN_DECLS

VDX_API char *addDirSep(char *path);
VDX_API char *getpwd(char *buffer);
VDX_API extern char *(*stat_getpwd_func)(char *buffer);
VDX_API char *resolveDot(char *buffer);
VDX_API char *asm_myname(void);
VDX_API asm_spec *ar_init(asm_spec *spec, char **names, asm_spec *next);
VDX_API void printproto(void);
VDX_API void printdir(const char *name, const asm_dirent *entries);
VDX_API void printda(const asm_da *set);
VDX_API void protoreset(void);

VDX_API void setAliasInfo(const char *text);
VDX_API void deleteAliasInfo(const char *first_name);
VDX_API int useAlias(void);
VDX_API asm_alias *getAlias(void);
VDX_API char *getAliasMnt(const char *path);
VDX_API char *getOrigMnt(const char *path);
VDX_API char **getAllAliasNames(int *count_out, char ***names_out);
VDX_API char *swapAliasInfo(const char *path);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::savestream {

/* Frees the prototype specifications of a state record (protoreset's work,
 * also done when the record is destroyed). */
void modutil_free_protos(asm_t *state);

} // namespace vdx::savestream
#endif

#endif
