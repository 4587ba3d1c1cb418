/*
 * Client file attributes: the attribute records that a save record carries
 * for the file's client platform (UNIX, Macintosh, DOS/Windows, file-system
 * variant of UNIX), their XDR routines, and the decoded record `uca` with the
 * table of operations through which every caller reads and changes it.
 * Callers never look inside a uca: they go through the ca_*_func pointers,
 * calling ca_init first when they find one empty.
 */
#ifndef VDX_CLIENT_CATTR_H
#define VDX_CLIENT_CATTR_H

#include <stdint.h>

#include "client/dosattr.h"
#include "client/saverec.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* Wire limits of the name types. */
#define VDXFILENAME_MAX 255
#define VDXPATH_MAX 1024

/* Client-attribute kinds of a save record. */
#define CA_UNIX_1 0x01060286u
#define CA_UNIX_2 0x03051892u
#define CA_UNIX_3 0x05281983u
#define CA_UNIX_4 0x92051804u
#define CA_UNIX_5 0x92051805u
#define CA_MAC_1 0x11111970u
#define CA_MAC_2 0x11111971u
#define CA_DOS_OLD 0x02111688u
#define CA_DOS_2 0x11168802u
#define CA_DOS_3 0x11168803u
#define CA_DOS_OBSOLETE 0x11168804u /* refused */
#define CA_DOS_5 0x11168805u
#define CA_DOS_6 0x11168806u
#define CA_FS 0x12041952u
#define CA_NETWARE_1 0x56061903u /* refused */
#define CA_NETWARE_2 0x56061904u /* refused */

/* Kinds of a uca. */
#define UCA_UNIX 1
#define UCA_MAC 2
#define UCA_DOS 3
#define UCA_FS 4
#define UCA_NETWARE 5

/* Type word of UNIX and Macintosh attributes. */
#define CA_TYPE_MASK 0xFFu
#define CA_TYPE_REG 1u
#define CA_TYPE_DIR 2u
#define CA_TYPE_ASDF 0x80000000u    /* data saved as save-stream sections */
#define CA_TYPE_DIRCONT 0x40000000u /* directory continuation */

/* Attribute word of DOS attributes. */
#define CA_DOS_DIR 0x10000010u /* either bit: a directory */
#define CA_DOS_ASDF 0x20000000u
#define CA_DOS_DIRCONT 0x08000000u
#define CA_DOS_BACKUP_API 0x00800000u

/* UNIX size word of a file whose size needs 64 bits (kept in the extension). */
#define CA_SIZE_IN_EXT 0xFFFFFFFFu

/* Enumerations of the wire hold any int in C++ too (a peer's or a caller's
 * value outside the table is refused when coded, never undefined). */
#ifdef __cplusplus
#define CA_ENUM(tag) enum tag : int
#else
#define CA_ENUM(tag) enum tag
#endif

typedef char *vdxfilename;
typedef char *vdxpath;
typedef uint32_t OSType;

typedef struct ounixfileid {
    uint32_t w[4];
} ounixfileid;

typedef struct nunixfileid {
    uint32_t w[2];
} nunixfileid;

typedef struct nunixfileentry {
    uint32_t w[2];
} nunixfileentry;

/* Old directory entry list: on the wire each node is followed by a
 * more-word (1: another node follows, 0: the last). */
typedef struct odirentry {
    vdxfilename name;
    ounixfileid fileid;
    struct odirentry *next;
} odirentry;

/* Directory entry list, same wire rule. */
typedef struct ndirentry {
    vdxfilename name;
    uint32_t fileid;
    struct ndirentry *next;
} ndirentry;

/* UNIX attribute words (w0 to w12) and a spare word. */
typedef struct vdxuattr {
    uint32_t ua_type;   /* w0: low byte the file type, CA_TYPE_* bits */
    uint32_t ua_mode;   /* w1 */
    uint32_t ua_nlink;  /* w2 */
    uint32_t ua_uid;    /* w3 */
    uint32_t ua_gid;    /* w4 */
    uint32_t ua_size;   /* w5: CA_SIZE_IN_EXT when the size is in the extension */
    uint32_t ua_rdev;   /* w6 */
    uint32_t ua_blocks; /* w7 */
    uint32_t ua_fsid;   /* w8 */
    uint32_t ua_fileid; /* w9: the inode */
    uint32_t ua_atime;  /* w10 */
    uint32_t ua_mtime;  /* w11 */
    uint32_t ua_ctime;  /* w12 */
    uint32_t ua_spare;
} vdxuattr;

typedef CA_ENUM(exttype){
    EXT_NONE = 0,       /* nothing */
    EXT_ODIR = 1,       /* optional odirentry list */
    EXT_SYMLINK = 2,    /* vdxpath: the link's target */
    EXT_HARDLINK = 3,   /* vdxpath: the file it is linked to */
    EXT_DIRENTRY = 4,   /* optional ndirentry list */
    EXT_FILEENTRY = 5,  /* optional nunixfileentry */
    EXT_64BIT = 6,      /* zt_uint64_t size */
    EXT_HARDLINK64 = 7, /* vdxpath, then zt_uint64_t size */
} exttype;

typedef struct extattr {
    exttype ext_type;
    uint32_t ext_spare;
    union {
        odirentry *odir;
        vdxpath path; /* EXT_SYMLINK, EXT_HARDLINK and EXT_HARDLINK64 */
        ndirentry *dir;
        nunixfileentry *fentry;
        zt_uint64_t size64; /* EXT_64BIT */
        struct {
            vdxpath path;
            zt_uint64_t size64;
        } hl64; /* EXT_HARDLINK64 */
        uint32_t words[2];
    } ext_u;
} extattr;

typedef struct unixattr {
    vdxuattr ua;
    extattr ext;
} unixattr;

typedef CA_ENUM(fs_type){
    FS_NONE = 0,  /* nothing */
    FS_PLAIN = 1, /* nothing */
    FS_SIZE = 2,  /* two words */
    FS_LARGE = 3, /* two words, a word, 23 and 23 more words */
} fs_type;

typedef struct fsextensions {
    fs_type fs_kind;
    struct {
        uint32_t two[2];
        uint32_t word;
        uint32_t a[23];
        uint32_t b[23];
    } fs_u;
} fsextensions;

typedef struct fsattr {
    unixattr fa_unix;
    fsextensions fa_ext;
} fsattr;

/* Macintosh attribute words. */
typedef struct macuattr {
    uint32_t ma_type;   /* w0 */
    uint32_t ma_size;   /* w1 */
    uint32_t ma_blocks; /* w2 */
    uint32_t ma_fsid;   /* w3 */
    uint32_t ma_fileid; /* w4 */
    uint32_t ma_mtime;  /* w5 */
    uint32_t ma_ctime;  /* w6 */
    uint32_t ma_w[4];
    u_short ma_short; /* one word on the wire */
} macuattr;

typedef struct macattr {
    macuattr ma;
    extattr ext;
} macattr;

/* DOS part of a uca: the coded record (whose second time word reads as the
 * size) and the three Windows file times (access, modification, creation;
 * each two words, low word first) that the record does not carry. */
typedef struct ucadosattr {
    dosattr ud_rec;
    uint32_t ud_filetime[6];
} ucadosattr;

/* Decoded client attributes. */
typedef struct uca {
    union {
        unixattr u_unix; /* UCA_UNIX; UCA_FS uses u_fs, whose first member it is */
        macattr u_mac;
        ucadosattr u_dos; /* UCA_DOS and UCA_NETWARE */
        fsattr u_fs;
    } u;
    uint32_t kind; /* UCA_* */
} uca;

VDX_BEGIN_DECLS

/* The operation table. */
VDX_API extern int (*ca_get_func)(const saverec *sr, uca *ca);
VDX_API extern uca *(*ca_alloc_func)(void);
VDX_API extern void (*ca_free_func)(uca *ca);
VDX_API extern int (*ca_sizeof_func)(void);
VDX_API extern int (*ca_is_reg_func)(const uca *ca);
VDX_API extern int (*ca_is_dir_func)(const uca *ca);
VDX_API extern int (*ca_is_asdf_func)(const uca *ca);
VDX_API extern int (*ca_is_dircont_func)(const uca *ca);
VDX_API extern int (*ca_is_hardlink_func)(const uca *ca);
VDX_API extern int (*ca_is_symlink_func)(const uca *ca);
VDX_API extern int (*ca_is_odir_func)(const uca *ca);
VDX_API extern int (*ca_is_direntry_func)(const uca *ca);
VDX_API extern int (*ca_is_backup_api_func)(const uca *ca);
VDX_API extern int (*ca_is_xdev_fileno_func)(const uca *ca);
VDX_API extern int (*ca_has_fileid_func)(const uca *ca);
VDX_API extern uint32_t (*ca_type_func)(const uca *ca);
VDX_API extern zt_uint64_t (*ca_size_func)(const uca *ca);
VDX_API extern zt_uint64_t (*ca_blocks_func)(const uca *ca);
VDX_API extern uint32_t (*ca_mtime_func)(const uca *ca);
VDX_API extern uint32_t (*ca_atime_func)(const uca *ca);
VDX_API extern uint32_t (*ca_ctime_func)(const uca *ca);
VDX_API extern uint32_t (*ca_nlink_func)(const uca *ca);
VDX_API extern char *(*ca_hardlink_path_func)(const uca *ca);
VDX_API extern char **(*ca_hardlink_path_addr_func)(uca *ca);
VDX_API extern char *(*ca_symlink_path_func)(const uca *ca);
VDX_API extern int (*ca_exttype_func)(const uca *ca);
VDX_API extern odirentry *(*ca_odir_func)(const uca *ca);
VDX_API extern void *(*ca_direntry_func)(const uca *ca);
VDX_API extern zt_uint64_t (*ca_fileid_func)(const uca *ca);
VDX_API extern zt_uint64_t (*ca_fsid_func)(const uca *ca);
VDX_API extern uint32_t (*ca_mode_func)(const uca *ca);
VDX_API extern uint32_t (*ca_uid_func)(const uca *ca);
VDX_API extern uint32_t (*ca_gid_func)(const uca *ca);
VDX_API extern zt_uint64_t (*ca_rdev_func)(const uca *ca);
VDX_API extern uint32_t (*ca_ext64bitfile_func)(const uca *ca);
VDX_API extern void (*ca_set_size_func)(uca *ca, zt_uint64_t size);
VDX_API extern void (*ca_set_blocks_func)(uca *ca, zt_uint64_t blocks);
VDX_API extern void (*ca_set_hardlink_path_func)(uca *ca, char *path);
VDX_API extern void (*ca_copy_hardlink_path_func)(uca *ca, const char *path);
VDX_API extern void (*ca_set_exttype_func)(uca *ca, int type);
VDX_API extern void (*ca_set_odir_func)(uca *ca, odirentry *list);
VDX_API extern void (*ca_set_direntry_func)(uca *ca, void *list);
VDX_API extern void (*ca_set_is_reg_func)(uca *ca);
VDX_API extern void (*ca_set_dircont_func)(uca *ca, int flag);
VDX_API extern void (*ca_set_ext64bitfile_func)(uca *ca, uint32_t value);
VDX_API extern uint32_t (*ca_attrib_func)(const uca *ca);
VDX_API extern void (*ca_set_attrib_func)(uca *ca, uint32_t mask);

VDX_API void ca_init(void);

/* 1 when the record's attributes were decoded into ca, 0 otherwise. */
VDX_API int uca_get(const saverec *sr, uca *ca);
/* A zeroed uca of kind UCA_UNIX, or null. */
VDX_API uca *uca_alloc(void);
/* Frees the decoded contents and the record. */
VDX_API void uca_free(uca *ca);
VDX_API int uca_sizeof(void);

VDX_API int uca_is_reg(const uca *ca);
VDX_API int uca_is_dir(const uca *ca);
VDX_API int uca_is_asdf(const uca *ca);
VDX_API int uca_is_dircont(const uca *ca);
VDX_API int uca_is_hardlink(const uca *ca);
VDX_API int uca_is_symlink(const uca *ca);
VDX_API int uca_is_odir(const uca *ca);
VDX_API int uca_is_direntry(const uca *ca);
VDX_API int uca_is_backup_api(const uca *ca);
VDX_API int uca_is_xdev_fileno(const uca *ca);
VDX_API int uca_has_fileid(const uca *ca);
VDX_API uint32_t uca_type(const uca *ca);
VDX_API zt_uint64_t uca_size(const uca *ca);
VDX_API zt_uint64_t uca_blocks(const uca *ca);
VDX_API uint32_t uca_mtime(const uca *ca);
VDX_API uint32_t uca_atime(const uca *ca);
VDX_API uint32_t uca_ctime(const uca *ca);
VDX_API uint32_t uca_nlink(const uca *ca);
/* Never null: an empty text where there is no path. */
VDX_API char *uca_hardlink_path(const uca *ca);
VDX_API char **uca_hardlink_path_addr(uca *ca);
VDX_API char *uca_symlink_path(const uca *ca);
VDX_API int uca_exttype(const uca *ca);
VDX_API odirentry *uca_odir(const uca *ca);
/* ndirentry list of UNIX, file-system and Macintosh attributes,
 * dosdirentry list of DOS attributes. */
VDX_API void *uca_direntry(const uca *ca);
VDX_API zt_uint64_t uca_fileid(const uca *ca);
VDX_API zt_uint64_t uca_fsid(const uca *ca);
VDX_API uint32_t uca_mode(const uca *ca);
VDX_API uint32_t uca_uid(const uca *ca);
VDX_API uint32_t uca_gid(const uca *ca);
VDX_API zt_uint64_t uca_rdev(const uca *ca);
VDX_API uint32_t uca_ext64bitfile(const uca *ca);
VDX_API void uca_set_size(uca *ca, zt_uint64_t size);
VDX_API void uca_set_blocks(uca *ca, zt_uint64_t blocks);
VDX_API void uca_set_hardlink_path(uca *ca, char *path);
/* Copies at most VDXPATH_MAX bytes and a terminator into the buffer that
 * the hard-link path points to (it must hold VDXPATH_MAX + 1 bytes). */
VDX_API void uca_copy_hardlink_path(uca *ca, const char *path);
VDX_API void uca_set_exttype(uca *ca, int type);
VDX_API void uca_set_odir(uca *ca, odirentry *list);
VDX_API void uca_set_direntry(uca *ca, void *list);
VDX_API void uca_set_is_reg(uca *ca);
VDX_API void uca_set_dircont(uca *ca, int flag);
VDX_API void uca_set_ext64bitfile(uca *ca, uint32_t value);
VDX_API uint32_t uca_attrib(const uca *ca);
VDX_API void uca_set_attrib(uca *ca, uint32_t mask);

/* A Windows file time (two words, low word first) as a UNIX time. */
VDX_API zt_uint64_t win32filetime_to_unixtime(const uint32_t *filetime);

VDX_API bool_t xdr_vdxuattr(XDR *xdrs, vdxuattr *p);
VDX_API bool_t xdr_exttype(XDR *xdrs, exttype *p);
VDX_API bool_t xdr_extattr(XDR *xdrs, extattr *p);
VDX_API bool_t xdr_unixattr(XDR *xdrs, unixattr *p);
VDX_API bool_t xdr_fs_type(XDR *xdrs, fs_type *p);
VDX_API bool_t xdr_fsextensions(XDR *xdrs, fsextensions *p);
VDX_API bool_t xdr_fsattr(XDR *xdrs, fsattr *p);
VDX_API bool_t xdr_macuattr(XDR *xdrs, macuattr *p);
VDX_API bool_t xdr_macattr(XDR *xdrs, macattr *p);
VDX_API bool_t xdr_OSType(XDR *xdrs, OSType *p);
VDX_API bool_t xdr_ounixfileid(XDR *xdrs, ounixfileid *p);
VDX_API bool_t xdr_nunixfileid(XDR *xdrs, nunixfileid *p);
VDX_API bool_t xdr_nunixfileentry(XDR *xdrs, nunixfileentry *p);
/* Code a list from its first node, which the caller owns; the free pass
 * frees every name and every node but the first. */
VDX_API bool_t xdr_odirentry(XDR *xdrs, odirentry *first);
VDX_API bool_t xdr_ndirentry(XDR *xdrs, ndirentry *first);
VDX_API bool_t xdr_vdxfilename(XDR *xdrs, vdxfilename *p);
VDX_API bool_t xdr_vdxpath(XDR *xdrs, vdxpath *p);

VDX_END_DECLS

#endif
