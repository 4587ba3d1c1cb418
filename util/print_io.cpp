// Forwarders from printing to the start-up, UTF-8 and date layers.
#include "util/print_io_int.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "util/utf8.h"
#include "util/vdxdate.h"
#include "util/ztinit.h"

namespace vdx::util {

// Small adapters between printing and the layers below it, holding no state of their own. They
// reshape results to suit the caller: status codes become bool, a count is bounded, and seconds
// become milliseconds.
void to_locale(char *out, const char *in, std::size_t size) {
    ansi_mbs(out, in, size);
}

std::size_t to_utf8_consumed(char *out, const char *in, std::size_t len, std::size_t size) {
    // The call below is not told len, so its count is capped afterwards. A negative result counts
    // as the whole input consumed.
    int used = utf8_mbs(out, in, size);
    return used < 0 ? len : std::min<std::size_t>(static_cast<std::size_t>(used), len);
}

bool getenv_set(const char *name) {
    // Only presence matters: no UTF-8 copy of the value is needed.
    return std::getenv(name) != nullptr;
}

FILE *open_append(const char *path) {
    return utf8_fopen(path, "a");
}

void sleep_seconds(unsigned seconds) {
    // Widening before the multiplication keeps large values from wrapping in 32 bits.
    zt_sleep_ms(static_cast<unsigned long>(seconds) * 1000UL);
}

std::string long_time_now() {
    char buf[600];
    return i18n_long_time(zt_time(nullptr), buf);
}

bool init_done() {
    return ztinit_done() != 0;
}

const char *appdir() {
    const char *d = find_appdir(nullptr);
    return d ? d : "/vdx";
}

bool exists(const char *path) {
    return utf8_access(path, F_OK) == 0;
}

FILE *open_read(const char *path) {
    return utf8_fopen(path, "r");
}

} // namespace vdx::util
