/* Fuzz target of the embedded port mapper's requests through the dispatcher. The first byte
 * picks the procedure (NULL, SET, UNSET, GETPORT, DUMP, CALLIT or beyond); the rest are its
 * arguments, sent in one call record, and what follows them as further records. The
 * registrations start empty for every input. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_svc_feed.h"
#include "rpc/pmap.h"
#include "rpc/pmap_svc.h"
#include "rpc/svc.h"

namespace {

std::string word(uint32_t w) {
    char b[4] = {(char)(w >> 24), (char)(w >> 16), (char)(w >> 8), (char)w};
    return std::string(b, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = __zent_svc_register(nullptr, PMAPPROG, PMAPVERS, pmap_svc_dispatch, 0);
    if (!ready || size < 1 || size > 60000)
        return 0;
    uint32_t proc = data[0] % 8;
    /* A call header with AUTH_NONE, then the arguments as given. */
    std::string body = word(data[0]) + word(0) + word(2) + word(PMAPPROG) + word(PMAPVERS) +
                       word(proc) + word(0) + word(0) + word(0) + word(0);
    body.append(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string stream = word(0x80000000u | (uint32_t)body.size()) + body;
    fuzzfeed::serve_stream(reinterpret_cast<const uint8_t *>(stream.data()), stream.size());
    /* A second call that dumps what the first one registered. */
    std::string dump = word(2) + word(0) + word(2) + word(PMAPPROG) + word(PMAPVERS) +
                       word(PMAPPROC_DUMP) + word(0) + word(0) + word(0) + word(0);
    dump = word(0x80000000u | (uint32_t)dump.size()) + dump;
    fuzzfeed::serve_stream(reinterpret_cast<const uint8_t *>(dump.data()), dump.size());
    cleanup_mappers(get_rpc_svc_t_varp());
    return 0;
}
