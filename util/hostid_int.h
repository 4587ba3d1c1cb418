// Internals of the host identity, for the tests.
#ifndef VDX_UTIL_HOSTID_INT_H
#define VDX_UTIL_HOSTID_INT_H

struct hostent;
struct ifaddrs;

namespace vdx::util {

// Replace the name resolver and the interface list (null: the system's).
void hostid_set_resolver(struct hostent *(*fn)(const char *));
void hostid_set_ifaddrs(int (*get)(struct ifaddrs **), void (*release)(struct ifaddrs *));
// Forget everything decided once.
void hostid_reset();

} // namespace vdx::util

#endif
