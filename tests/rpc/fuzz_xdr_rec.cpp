// Fuzz target: a record-stream reader behind a fake read callback. The first
// bytes choose the buffering, the receive size, the fragment limit and how the
// input is cut into reads; the rest is the byte stream.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rpc/xdr.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdr_stream.h"

namespace {

// Runs a decoding record stream over a cursor into the input, which the read callbacks hand out in
// limited pieces. Each step reads a long from the stream, whose value picks the next operation and
// supplies its lengths. When that read fails, the loop skips to the next record, and it ends once
// the skip fails too or after 200 steps. The write callbacks merely report full success.
struct Conn {
    const uint8_t *p;
    size_t n;
    size_t at;
    unsigned cut; // largest piece of one read
};

int rd(void *h, char *buf, int len) {
    Conn *c = (Conn *)h;
    size_t k = c->n - c->at;
    if (k > (size_t)len)
        k = (size_t)len;
    if (k > c->cut)
        k = c->cut;
    // Exhausted input is reported as a failed read, not as a read of zero bytes.
    if (k == 0)
        return -1;
    memcpy(buf, c->p + c->at, k);
    c->at += k;
    return (int)k;
}

// Fills dst first and goes on to buf only when dst is full, returning the sum of both. With dlen
// 10, blen 100, 30 bytes left and a cut of 256, it returns 10 + 20 = 30.
int rext(void *h, char *dst, int dlen, char *buf, int blen) {
    Conn *c = (Conn *)h;
    int a = rd(h, dst, dlen);
    if (a < 0)
        return -1;
    if (a == dlen && buf && blen > 0 && c->at < c->n) {
        int b = rd(h, buf, blen);
        if (b > 0)
            a += b;
    }
    return a;
}

int wr(void *, char *, int len) {
    return len;
}
int wext(void *, char *, int len, char *, int dlen) {
    return len + dlen;
}

int overflows;
void on_overflow(void *, u_long) {
    overflows++;
}

char *sink(XDR *, char *, u_int *lenp) {
    static char buf[512];
    *lenp = sizeof buf;
    return buf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    // Adding 1 keeps cut in the range 1 to 256; a cut of 0 would make rd report the end at once.
    Conn c{data + 4, size - 4, 0, (unsigned)data[1] + 1};
    bool ext = data[0] & 1;
    // Ranges from 100 to 100 + 255 * 16 = 4180.
    u_int recvsize = 100 + (u_int)data[2] * 16;
    XDR x;
    if (ext) {
        if (!xdrrecw2_create(&x, 0, recvsize, &c, rext, wext))
            return 0;
    } else {
        __zent_xdrrec_create(&x, 0, recvsize, &c, rd, wr);
    }
    x.x_op = XDR_DECODE;
    if (data[0] & 2)
        xdrrec_set_fragmax(&x, (u_long)data[3] * 64, on_overflow, nullptr);
    zt_uint64_t count = 0;
    if (data[0] & 4)
        xdrrec_count(&x, &count);
    // Operations chosen by the stream itself until it fails.
    for (int step = 0; step < 200; step++) {
        int32_t op;
        if (!XDR_GETLONG(&x, &op)) {
            if (!__zent_xdrrec_skiprecord(&x))
                break;
            continue;
        }
        // The unsigned cast keeps the remainder in 0 to 8 for negative values too: -1 gives 3.
        switch ((uint32_t)op % 9) {
        case 0: {
            char *s = nullptr;
            __zent_xdr_wrapstring(&x, &s);
            free(s);
            break;
        }
        case 1: {
            char *b = nullptr;
            u_int n = 0;
            __zent_xdr_bytes(&x, &b, &n, ~0u);
            free(b);
            break;
        }
        case 2: {
            char buf[600];
            XDR_GETBYTES(&x, buf, ((uint32_t)op >> 8) % sizeof buf);
            break;
        }
        case 3:
            __zent_xdrrec_skiprecord(&x);
            break;
        case 4:
            __zent_xdrrec_eof(&x);
            break;
        case 5: {
            int32_t *p = XDR_INLINE(&x, (int)(((uint32_t)op >> 8) % 64));
            (void)p;
            break;
        }
        case 6: {
            u_int pos = XDR_GETPOS(&x);
            int32_t w;
            XDR_GETLONG(&x, &w);
            XDR_SETPOS(&x, pos);
            break;
        }
        case 7: {
            std::vector<char> mem(4096);
            XDR m;
            __zent_xdrmem_create(&m, mem.data(), (u_int)mem.size(), XDR_ENCODE);
            // At most 4095, which stays below the size of the memory stream.
            u_int len = ((uint32_t)op >> 8) % 4096;
            if (op & 0x80)
                xdrrec_splice2(&x, &m, &len);
            else
                xdrrec_splice(&x, &m, len);
            break;
        }
        case 8: {
            XDR f;
            if (xdrfr_create(&f, nullptr, sink, 1)) {
                // Up to 4999 bytes, more than the 512 that sink offers at a time, so one splice
                // can need several buffers.
                xdrrec_splice(&x, &f, ((uint32_t)op >> 8) % 5000);
                XDR_DESTROY(&f);
            }
            break;
        }
        }
    }
    XDR_DESTROY(&x);
    return 0;
}
