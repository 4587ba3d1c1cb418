// Start-up's share of the base of the utilities (util/ztstart.cpp drives it).
#ifndef VDX_UTIL_ZTINIT_INT_H
#define VDX_UTIL_ZTINIT_INT_H

namespace vdx::util {

// Remembers the real and effective user ids, once.
void save_uids();
// Switches the debug lines of privilege changes ("VDX_PRINT_UIDS").
void set_print_uids(bool on);
// Start-up has run; ztinit_done reports it.
void mark_initialised();
bool initialised();

} // namespace vdx::util

#endif
