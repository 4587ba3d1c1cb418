/*
 * Save-stream section framing: one finished section onto an XDR stream, one
 * section off it, in the bucketless form (header and body back to back) or
 * the bucketized form (pieces of at most 8192 bytes beyond a first-piece
 * allowance, each behind a flag word and its length).
 */
#ifndef VDX_CLIENT_ASDF_FRAME_H
#define VDX_CLIENT_ASDF_FRAME_H

#include "client/asdf_hdr.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

/* Largest body share of a bucketized piece beyond the first one. */
#define ASDF_PIECE_SIZE 8192
/* Bytes of a read buffer in front of the section header, left for the
 * unwrappers to prepend into; the body follows the header at 64. */
#define ASDF_HEADROOM 56
#define ASDF_BODY_OFFSET (ASDF_HEADROOM + ASDF_HDR_SIZE)

/* body argument of asdf_write_section: the section lies in the shared chunk
 * area of an immediate save. */
#define ASDF_BODY_IMMEDIATE ((void *)1)

VDX_BEGIN_DECLS

/* A read buffer is made at least this plus 56 bytes large (65536). */
VDX_API extern uint32_t Vdx_read_size;
/* Alignment of the section header in a read buffer and the slack added to
 * every allocation (8192). */
VDX_API extern uint32_t Vdx_read_align;
/* Non-zero: a bucketless body may be taken in place from the stream (1). */
VDX_API extern uint32_t Try_inline;

/* Puts the section at hdr onto the stream; 1 on success. allowance 0 is the
 * bucketless form, any other value (a multiple of 4) the bucketized form with
 * that first-piece allowance. body null: the body follows the header; 1
 * (ASDF_BODY_IMMEDIATE): hand the section to the immediate save; otherwise the
 * body held apart (bucketless only). The buffer needs 3 writable bytes after
 * the body and, bucketized, 8 before the header; both header words are turned
 * into network order in place and the bucketized form overwrites the 8 bytes
 * before every piece. */
VDX_API int asdf_write_section(XDR *xdrs, u_int allowance, asdf_hdr *hdr, void *body);

/* Reads one section into the caller's buffer (raw, aligned, recorded size,
 * grown as needed). On success *hdrp is the header in host order and *alignedp
 * the body (possibly in the stream's own buffer when inline_ok). A bucketized
 * stream's flag 0 gives the header {0, 0}. */
VDX_API int asdf_read_section(XDR *xdrs, int bucketless, int inline_ok, asdf_hdr **hdrp,
                              char **rawp, char **alignedp, u_int *sizep);
VDX_API int asdf_read_section_header(XDR *xdrs, int bucketless, u_int *firstp, asdf_hdr **hdrp,
                                     char **rawp, char **alignedp, u_int *sizep);
VDX_API int asdf_read_section_body(XDR *xdrs, int bucketless, u_int first, int inline_ok,
                                   asdf_hdr **hdrp, char **alignedp);

VDX_API bool_t xdr_asdf_hdr(XDR *xdrs, asdf_hdr *hdr);

/* 1 when the next write may go on; at the cut-off of a direct save it starts a
 * continuation save set first. */
VDX_API int check_ss_cutoff(XDR *xdrs);

/* Makes the buffer hold at least size bytes (rounded up to 4) from its
 * aligned pointer; 1 on success. On failure all three become null, null, 0. */
VDX_API int alloc_buffer(u_int size, char **rawp, char **alignedp, u_int *sizep);
/* aligned := raw + d, 0 < d <= Vdx_read_align, with aligned + 56 on a
 * Vdx_read_align boundary. Nothing changes when both name the same variable. */
VDX_API void do_alignment(char **rawp, char **alignedp);

VDX_END_DECLS

/* Bucketless write of a section whose first head bytes (header included, a
 * multiple of 4) lie at hdr and whose remaining bytes are held apart at body:
 * wrappers that only read the caller's bytes leave them where they are. With
 * head 8 it is asdf_write_section with a body held apart. */
int asdf_write_section_split(XDR *xdrs, asdf_hdr *hdr, u_int head, const char *body);

/* Internal, for tests: forget the write chunk size so that VDX_CHUNK_SIZE is
 * read again at the next write. */
void asdf_frame_reset_chunk_size(void);

#endif
