// Text helpers of the SBT layer that need no state.
#ifndef VDX_SBT_SBTFORMAT_H
#define VDX_SBT_SBTFORMAT_H

#include <cstddef>

// True when the printf format a takes the same arguments, in the same order
// and of the same kinds, as the format b (a %n or a positional argument in a
// makes it false).
bool sbt_same_conversions(const char *a, const char *b);

// format_msg on a text that lies in a buffer of cap bytes: the wrapped text
// never grows past cap - 1 characters (nor past the 1023 of a message).
char *format_msg_n(char *text, size_t cap);

#endif
