// Unique identifiers: time, a per-process counter and the host's address;
// the text form carries the cksum of the identifier's 20 bytes.
#include "util/ztui.h"
#include "util/ztui_int.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "util/crc.h"
#include "util/hostid.h"
#include "util/utf8.h"

namespace {

// Builds 20-byte identifiers and converts them to and from a checksummed text form. Creation
// combines the caller's type and private word with the clock, a counter and a cached host address;
// the last two are state shared by all calls in the process. Both text directions use the same
// byte order and checksum, so the parser can recompute the sum over the words it read and refuse
// text that disagrees.
constexpr uint32_t kLoopback = 0x7F000001u;
uint16_t counter = 0;
uint32_t host_addr = kLoopback;

// The 20 bytes as they travel and print: each word most significant byte
// first (the identifier's memory form on the machines that wrote the
// first ones), so the checksum agrees between hosts of either byte order.
void to_bytes(const ztui_t *id, unsigned char b[20]) {
    const uint32_t w[5] = {id->ztui_type, id->ztui_private, id->ztui_time, id->ztui_cnttime,
                           id->ztui_addr};
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            b[4 * i + j] = (unsigned char)(w[i] >> (24 - 8 * j));
}

uint32_t cksum20(const unsigned char b[20]) {
    uint32_t s;
    init_posix_crc(&s);
    update_posix_crc(&s, b, 20);
    return final_posix_crc(&s, 20);
}

int hexval(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// n hexadecimal digits exactly.
bool read_hex(const char *&p, int n, uint32_t &out) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        // The terminating null is not a hex digit, so short text ends the loop before anything
        // beyond it is read. p and out change only once all n digits have matched.
        int d = hexval(p[i]);
        if (d < 0)
            return false;
        v = v << 4 | uint32_t(d);
    }
    p += n;
    out = v;
    return true;
}

} // namespace

// For the tests: the counter and the cached address start over.
void vdx::util::ztui_reset() {
    counter = 0;
    host_addr = kLoopback;
}

VDX_BEGIN_DECLS

const ztui_t Zero_ztui = {0, 0, 0, 0, 0};
const ztui_t Not_ztui = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

ztui_t *ztui_create(ztui_t *id, uint32_t type, uint32_t priv) {
    if (id == nullptr)
        return nullptr;
    // Loopback doubles as the mark for an address not yet found: a lookup that ends in loopback or
    // 0 is repeated by the next call, while any other address is kept.
    if (host_addr == kLoopback) {
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_addr.s_addr = htonl(kLoopback);
        __zent_get_myaddress(&sin);
        host_addr = ntohl(sin.sin_addr.s_addr);
        if (host_addr == 0)
            host_addr = kLoopback;
    }
    *id = Zero_ztui;
    id->ztui_type = type;
    id->ztui_private = priv;
    // Type 1 leaves the time, counter and address words zero and does not advance the counter, so
    // equal private words give equal identifiers.
    if (type != 1) {
        zt_time64_t now = zt_time(nullptr);
        ++counter;
        id->ztui_time = uint32_t(uint64_t(now) & 0xFFFFFFFFu);
        // The counter is raised before use: the first identifier at a time below 2^32 gets
        // 0x00010000 here. After 65535 it wraps to 0.
        id->ztui_cnttime = uint32_t(counter) << 16 | uint32_t((uint64_t(now) >> 32) & 0xFFFF);
        id->ztui_addr = host_addr;
    }
    return id;
}

// Takes the fourth word before the third, and uses neither clock nor counter.
ztui_t *ztui_create_old(ztui_t *id, uint32_t type, uint32_t priv, uint32_t fourth, uint32_t third) {
    if (id == nullptr)
        return nullptr;
    id->ztui_type = type;
    id->ztui_private = priv;
    id->ztui_time = third;
    id->ztui_cnttime = fourth;
    id->ztui_addr = kLoopback;
    return id;
}

uint32_t ztui_get_idtype(const ztui_t *id) {
    return id ? id->ztui_type : 0;
}

uint32_t ztui_get_private(const ztui_t *id) {
    return id ? id->ztui_private : 0;
}

// A caller's buffer needs ZTUI_STRLEN + 1 bytes. A null buffer selects one static text, which the
// next such call overwrites.
char *ztui_to_string(const ztui_t *id, char *buffer) {
    static char text[ZTUI_STRLEN + 1];
    if (buffer == nullptr)
        buffer = text;
    if (id == nullptr)
        id = &Zero_ztui;
    unsigned char b[20];
    to_bytes(id, b);
    char *q = buffer + snprintf(buffer, 10, "%08x-", cksum20(b));
    // Nine characters of checksum and hyphen, 40 digits and 4 hyphens make 53; each hyphen
    // overwrites the null that snprintf left.
    for (int i = 0; i < 20; i++) {
        q += snprintf(q, 3, "%02x", b[i]);
        if (i % 4 == 3 && i != 19)
            *q++ = '-';
    }
    *q = '\0';
    return buffer;
}

// The words are stored as they are read, so id may already be altered when 0 is returned. Until
// success, end_out stays at the first non-space character.
int string_to_ztui(const char *text, ztui_t *id, char **end_out) {
    if (text == nullptr || id == nullptr)
        return 0;
    const char *p = text;
    while (isspace((unsigned char)*p))
        p++;
    if (end_out)
        *end_out = const_cast<char *>(p);
    uint32_t sum;
    if (!read_hex(p, 8, sum) || *p++ != '-')
        return 0;
    uint32_t w[5];
    for (int i = 0; i < 5; i++) {
        if (!read_hex(p, 8, w[i]))
            return 0;
        if (i < 4 && *p++ != '-')
            return 0;
        switch (i) {
        case 0:
            id->ztui_type = w[i];
            break;
        case 1:
            id->ztui_private = w[i];
            break;
        case 2:
            id->ztui_time = w[i];
            break;
        case 3:
            id->ztui_cnttime = w[i];
            break;
        default:
            id->ztui_addr = w[i];
        }
    }
    unsigned char b[20];
    to_bytes(id, b);
    if (cksum20(b) != sum)
        return 0;
    if (end_out)
        *end_out = const_cast<char *>(p);
    return 1;
}

VDX_END_DECLS
