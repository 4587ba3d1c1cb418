/* The calling thread's text buffer that identifier texts and written values
 * are returned in; it grows and is never shrunk. Internal. */
#ifndef VDX_RESDB_TEXTBUF_H
#define VDX_RESDB_TEXTBUF_H

#include <stddef.h>

/* At least need bytes, valid until the next call in this thread. */
char *res_textbuf(size_t need);

#endif
