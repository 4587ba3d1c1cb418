/*
 * Records of save-stream sections above the framing: the section kinds, the
 * output wrappers and their chain, the input unwrappers, the handler list
 * that maps a section type to its recover and verify operations, the recover
 * context the handlers receive and the record of the lazy-read interface.
 */
#ifndef VDX_SAVESTREAM_ASDF_H
#define VDX_SAVESTREAM_ASDF_H

#include <stdint.h>

#include "client/asdf_hdr.h"
#include "client/saverec.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

struct asm_handle;

/* Section type words (kind << 8, version 0). */
#define ASDF_FILEDATA 0x0100u
#define ASDF_HPUX_ACL 0x0C00u
#define ASDF_AIX_ACL 0x0D00u
#define ASDF_SOLARIS_ACL 0x0F00u
#define ASDF_DECOSF_ACL 0x1100u
#define ASDF_LOGASM 0x1200u
#define ASDF_LZCOMPRESS 0x1300u
#define ASDF_XLATE 0x1400u
#define ASDF_COMPRESS 0x1600u
#define ASDF_POSIXCRC 0x1700u
#define ASDF_DECOSF_METADATA 0x2000u
#define ASDF_SEEK 0x2100u
#define ASDF_DGUX_METADATA 0x2200u
#define ASDF_DECOSF_QUOTA 0x2300u
#define ASDF_PTX_ACL 0x2600u
#define ASDF_PTX_DFLT_ACL 0x2700u
#define ASDF_DBDATA 0x3200u
#define ASDF_MPE_METADATA 0x3300u
#define ASDF_HSMSTUB 0x4400u
#define ASDF_SOLARIS_EXT 0x5000u

/* Bytes of writable headroom every payload handed to the output operations
 * has in front of it (the section header and the wrappers' headers). */
#define ASDF_PAYLOAD_HEADROOM 56

/* The two reusable section buffers of the module state and of the lazy
 * reader, each as allocated, aligned and its length; the engine swaps them
 * as whole triples. */
#define ASDF_SECTION_BUFFERS                                                                       \
    char *Buf1allocp;                                                                              \
    char *Buf1p;                                                                                   \
    unsigned int Buf1len;                                                                          \
    char *Buf2allocp;                                                                              \
    char *Buf2p;                                                                                   \
    unsigned int Buf2len;

/* The recover context every recover module receives first. */
typedef struct asm_recover_ctx {
    XDR *xdrs;     /* the save stream being read */
    void *unused1; /* not used by the modules */
    void *unused2;
    int strict; /* 1: a file with a warning stops the recover */
} asm_recover_ctx;

/* A section handler's operation: (context, the file's header, its client
 * attributes, handle, innermost section, its payload). */
typedef void (*asdf_handler_op)(asm_recover_ctx *ctx, sfhead *file, void *attrs,
                                struct asm_handle *handle, asdf_hdr *section, char *payload);

/* A node of the handler list. */
typedef struct asdf_handler {
    typevers type;
    asdf_handler_op recover;
    asdf_handler_op verify;
    struct asdf_handler *next;
} asdf_handler;

/* Output wrapper: turns a section into an outer section that carries it.
 * wrap gets (section, output area or null, handle, address of the deferred
 * argument) and returns the outer section, or the same section when it did
 * nothing. The caller links the records it uses into one chain at a time. */
typedef struct asdf_wrapper {
    const char *name;     /* module name of the wrapper */
    int inplace;          /* 1: writes its header in front of the section */
    uint32_t sizepercent; /* output area = length x sizepercent / 100 + extrabytes */
    uint32_t minlength;   /* shorter payloads pass the wrapper by */
    uint32_t estpercent;  /* expected output in percent of the input (estimates) */
    uint32_t hdrbytes;    /* bytes added in front; they join the first-piece allowance */
    uint32_t extrabytes;
    asdf_hdr *(*wrap)(asdf_hdr *section, asdf_hdr *out, struct asm_handle *handle, void **deferred);
    struct asdf_wrapper *next;
} asdf_wrapper;

/* Input unwrapper: strips one wrapper kind. unwrap gets (section, payload,
 * output area or null, handle) and returns the inner section, or null. */
typedef struct asdf_unwrapper {
    const char *name; /* for the trace */
    int announced;    /* the trace line was printed for the current file */
    typevers type;    /* the type word it strips */
    int inplace;      /* 1: the inner section lies inside the outer one */
    uint32_t extra;   /* bytes the output area needs beyond the inner length */
    asdf_hdr *(*unwrap)(asdf_hdr *section, char *payload, asdf_hdr *out, struct asm_handle *handle);
    struct asdf_unwrapper *next;
} asdf_unwrapper;

/* The lazy reader's record, owned by its caller: two buffers laid out like
 * the module state's, then the body in memory (null while it is still on the
 * stream), the read position and the bytes of the body (0: nothing cached). */
typedef struct asdf_restore_cache {
    ASDF_SECTION_BUFFERS
    char *start;
    char *pos;
    uint32_t length;
} asdf_restore_cache;

#endif
