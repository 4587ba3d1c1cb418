/* Export and linkage markers shared by every public header of the library. */
#ifndef VDX_UTIL_VDX_API_H
#define VDX_UTIL_VDX_API_H

/* Everything is hidden unless marked; marked names form the library's ABI. */
#define VDX_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define VDX_BEGIN_DECLS extern "C" {
#define VDX_END_DECLS }
#else
#define VDX_BEGIN_DECLS
#define VDX_END_DECLS
#endif

#endif
