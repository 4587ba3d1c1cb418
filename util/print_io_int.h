// The few services of the start-up and UTF-8 layers that printing uses,
// gathered in one place.
#ifndef VDX_UTIL_PRINT_IO_INT_H
#define VDX_UTIL_PRINT_IO_INT_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace vdx::util {

// UTF-8 to the locale's character set: `out` holds size + 1 bytes.
void to_locale(char *out, const char *in, std::size_t size);
// The locale's character set to UTF-8 into `out` of `size` bytes; returns the
// input bytes consumed.
std::size_t to_utf8_consumed(char *out, const char *in, std::size_t len, std::size_t size);
bool getenv_set(const char *name);
FILE *open_append(const char *path);
void sleep_seconds(unsigned seconds);
// The current time as the message prefix shows it.
std::string long_time_now();
// Start-up has finished.
bool init_done();
// The application directory ("/vdx" for the product).
const char *appdir();
bool exists(const char *path);
FILE *open_read(const char *path);

} // namespace vdx::util

#endif
