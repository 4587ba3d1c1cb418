/* Internal pieces of the immediate path, shared with the media manager
 * client and reached by the tests. */
#ifndef VDX_CLIENT_ISAVE_INT_H
#define VDX_CLIENT_ISAVE_INT_H

#include <string>

#include "client/isave.h"
#include "util/errinfo.h"

namespace vdx::client {

/* The marker file of that name exists in the debug directory. */
bool debug_marker(const char *name);

/* The name to map when the media manager's area name is acceptable: a System
 * V segment or a file of the secure directory, owned by this user or root,
 * that no group or other user may write. Empty with *why set otherwise. */
std::string safe_area_name(const char *name, std::string *why);

/* Maps the area a set-up reply names and checks its layout: the header and
 * every record inside the mapping, the record and chunk headers inside a
 * record, words aligned. A save also needs room for a mark and data in the
 * first record. */
errinfo *map_area(const ichunk_setup_results *r, uint32_t marklen, bool save, ichunk_area *a);
/* Checks the layout of an area already mapped (a->ia_seg, header at hdr_off). */
bool check_area(ichunk_area *a, uint32_t hdr_off, uint32_t marklen, bool save, std::string *why);
void unmap_area(ichunk_area *a);

/* Installs a mapped area into an immediate recover stream, as a set-up item
 * would (the fuzz target and tests); the stream takes the area. */
bool irec_use_area(XDR *xdrs, ichunk_area *a);
/* What immediate saves of this process cost: descriptor calls and the
 * milliseconds slept waiting for the lock or a record (benchmarks). */
struct isave_stats_t {
    unsigned long long ichunk_calls;
    unsigned long long slept_ms;
};
extern isave_stats_t isave_stats;

/* Whether set-up items may map areas (off under the fuzz target). */
extern bool irec_map_allowed;

} // namespace vdx::client

#endif
