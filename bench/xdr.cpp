// XDR speed beside its references, measured in the same run and printed as
// ratios at the end: memory streams against libtirpc's (one million small
// records, large opaques), record streams over a socketpair against a raw
// write/read of the same bytes, and xdrcopy against memcpy.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_ref.h"
#include "rpc/test_xdr_ref.h"
#include "rpc/xdr.h"
#include "rpc/xdr_codec.h"
#include "rpc/xdr_rec.h"

namespace {

constexpr int kSmall = 1000000;
constexpr unsigned kSmallBytes = 48;  // one encoded small record
constexpr unsigned kOpaque = 1 << 20; // large opaque
constexpr int kOpaques = 64;

char text[] = "hello world";

tref::Small small_rec() {
    tref::Small r{};
    r.a = -5;
    r.b = 77;
    r.c = 1;
    r.d = 3;
    r.e = 0x123456789ll;
    r.s = text;
    memcpy(r.o, "abcdefgh", 8);
    return r;
}

bool our_small(XDR *x, tref::Small &r) {
    zt_off64_t e = r.e;
    bool ok = __zent_xdr_int(x, &r.a) && __zent_xdr_u_int(x, &r.b) && __zent_xdr_bool(x, &r.c) &&
              __zent_xdr_enum(x, &r.d) && xdr_zt_off64_t(x, &e) && __zent_xdr_string(x, &r.s, 64) &&
              __zent_xdr_opaque(x, r.o, 8);
    r.e = e;
    return ok;
}

// The same record declared through the codec kit (its first four words
// travel as one inline run).
bool kit_small(XDR *x, tref::Small &r) {
    using namespace vdx::rpc::codec;
    return fields(x, word(r.a), word(r.b), word(r.c), word(r.d), u64(r.e), str(r.s, 64),
                  opaque(r.o));
}

// Codes n small records with our memory stream over buf (by hand, or
// through the kit); false when one fails. end, when given, receives the
// stream's position after them.
template <bool Kit = false>
bool our_smalls(std::vector<char> &buf, xdr_op op, tref::Small &r, int n, u_int *end = nullptr) {
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), op);
    bool ok = true;
    for (int i = 0; i < n; i++)
        if (!(Kit ? kit_small(&x, r) : our_small(&x, r)))
            ok = false;
    if (end)
        *end = XDR_GETPOS(&x);
    return ok;
}

std::vector<char> &small_buf() {
    static std::vector<char> b((size_t)kSmall * kSmallBytes);
    return b;
}

// The measuring loop of the memory-stream figures: run() once a round over
// bytes bytes; keep is what the compiler must not optimise away.
template <class Keep, class Run>
void rounds(benchmark::State &st, size_t bytes, const char *failed, Keep &keep, Run run) {
    for (auto _ : st) {
        if (!run())
            st.SkipWithError(failed);
        benchmark::DoNotOptimize(keep);
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)bytes);
}

// Our small records, by hand or through the kit.
template <bool Kit> void encode_smalls(benchmark::State &st) {
    auto &b = small_buf();
    tref::Small r = small_rec();
    auto *const keep = b.data();
    rounds(st, b.size(), "encode failed", keep,
           [&] { return our_smalls<Kit>(b, XDR_ENCODE, r, kSmall); });
}

void BM_EncodeSmall_Ours(benchmark::State &st) {
    encode_smalls<false>(st);
}

void BM_EncodeSmall_Kit(benchmark::State &st) {
    encode_smalls<true>(st);
}

void BM_EncodeSmall_Tirpc(benchmark::State &st) {
    auto &b = small_buf();
    tref::Small r = small_rec();
    auto *const keep = b.data();
    rounds(st, b.size(), "encode failed", keep, [&] {
        return tref::bench_encode_small(b.data(), (unsigned)b.size(), r, kSmall) == b.size();
    });
}

void fill_small() {
    tref::Small r = small_rec();
    our_smalls(small_buf(), XDR_ENCODE, r, kSmall);
}

template <bool Kit> void decode_smalls(benchmark::State &st) {
    fill_small();
    auto &b = small_buf();
    char s[65];
    tref::Small r{};
    r.s = s;
    rounds(st, b.size(), "decode failed", r,
           [&] { return our_smalls<Kit>(b, XDR_DECODE, r, kSmall); });
}

void BM_DecodeSmall_Ours(benchmark::State &st) {
    decode_smalls<false>(st);
}

void BM_DecodeSmall_Kit(benchmark::State &st) {
    decode_smalls<true>(st);
}

void BM_DecodeSmall_Tirpc(benchmark::State &st) {
    fill_small();
    auto &b = small_buf();
    char s[65];
    tref::Small r{};
    r.s = s;
    rounds(st, b.size(), "decode failed", r,
           [&] { return tref::bench_decode_small(b.data(), (unsigned)b.size(), r, kSmall); });
}

struct Opaques {
    std::vector<char> data = std::vector<char>(kOpaque, 'q');
    std::vector<char> wire = std::vector<char>((size_t)(kOpaque + 4) * kOpaques);
};
// Codes the opaques with our memory stream (n: the length to encode, max:
// the largest to decode); false when one fails.
bool our_opaques(Opaques &o, xdr_op op, u_int n, u_int max) {
    XDR x;
    __zent_xdrmem_create(&x, o.wire.data(), (u_int)o.wire.size(), op);
    char *p = o.data.data();
    bool ok = true;
    for (int i = 0; i < kOpaques; i++)
        if (!__zent_xdr_bytes(&x, &p, &n, max))
            ok = false;
    return ok;
}

Opaques &opaques() {
    static Opaques o = [] {
        Opaques t;
        our_opaques(t, XDR_ENCODE, kOpaque, ~0u);
        return t;
    }();
    return o;
}

void BM_EncodeOpaque_Ours(benchmark::State &st) {
    auto &o = opaques();
    auto *const keep = o.wire.data();
    rounds(st, o.wire.size(), "encode failed", keep,
           [&] { return our_opaques(o, XDR_ENCODE, kOpaque, ~0u); });
}

void BM_EncodeOpaque_Tirpc(benchmark::State &st) {
    auto &o = opaques();
    auto *const keep = o.wire.data();
    rounds(st, o.wire.size(), "encode failed", keep, [&] {
        return tref::bench_encode_opaque(o.wire.data(), (unsigned)o.wire.size(), o.data.data(),
                                         kOpaque, kOpaques);
    });
}

void BM_DecodeOpaque_Ours(benchmark::State &st) {
    auto &o = opaques();
    auto *const keep = o.data.data();
    rounds(st, o.wire.size(), "decode failed", keep,
           [&] { return our_opaques(o, XDR_DECODE, 0, kOpaque); });
}

void BM_DecodeOpaque_Tirpc(benchmark::State &st) {
    auto &o = opaques();
    auto *const keep = o.data.data();
    rounds(st, o.wire.size(), "decode failed", keep, [&] {
        return tref::bench_decode_opaque(o.wire.data(), (unsigned)o.wire.size(), o.data.data(),
                                         kOpaque, kOpaques);
    });
}

// ---- record stream over a socketpair against raw write/read ----

int sock_wext(void *h, char *buf, int len, char *data, int dlen) {
    int fd = (int)(intptr_t)h;
    struct iovec iov[2] = {{buf, (size_t)len}, {data, (size_t)dlen}};
    struct iovec *v = iov;
    int cnt = dlen ? 2 : 1;
    while (cnt > 0) {
        ssize_t n = writev(fd, v, cnt);
        if (n <= 0)
            return -1;
        size_t done = (size_t)n;
        while (cnt > 0 && done >= v->iov_len) {
            done -= v->iov_len;
            v++;
            cnt--;
        }
        if (cnt) {
            v->iov_base = (char *)v->iov_base + done;
            v->iov_len -= done;
        }
    }
    return len + dlen;
}
int sock_rext(void *h, char *dst, int dlen, char *buf, int blen) {
    struct iovec iov[2] = {{dst, (size_t)dlen}, {buf, (size_t)blen}};
    ssize_t n = readv((int)(intptr_t)h, iov, buf ? 2 : 1);
    return n <= 0 ? -1 : (int)n;
}

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k <= 0)
            return;
        p += k;
        n -= (size_t)k;
    }
}
bool read_all(int fd, char *p, size_t n) {
    while (n > 0) {
        ssize_t k = read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

// 64 MiB in records of range(0) bytes over a socketpair, from sp[0] to sp[1].
struct Pipe {
    const size_t rec;
    const int nrec;
    std::vector<char> out, in;
    int sp[2];
    explicit Pipe(const benchmark::State &st)
        : rec((size_t)st.range(0)), nrec((int)((64u << 20) / rec)), out(rec, 'r'), in(rec) {
        socketpair(AF_UNIX, SOCK_STREAM, 0, sp);
    }
    ~Pipe() {
        close(sp[0]);
        close(sp[1]);
    }
};

// Each round: put(i) every record in a writer thread while get() reads them
// here; both sides of a comparison run through this one loop.
template <class Put, class Get>
void pipe_rounds(benchmark::State &st, const Pipe &p, Put put, Get get) {
    for (auto _ : st) {
        std::thread writer([&] {
            for (int i = 0; i < p.nrec; i++)
                put(i);
        });
        for (int i = 0; i < p.nrec; i++)
            if (!get())
                st.SkipWithError("read failed");
        writer.join();
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)p.rec * p.nrec);
}

void BM_RecordStream_Ours(benchmark::State &st) {
    Pipe p(st);
    XDR w, r;
    xdrrecw2_create(&w, 10240, 10240, (void *)(intptr_t)p.sp[0], sock_rext, sock_wext);
    xdrrecw2_create(&r, 10240, 10240, (void *)(intptr_t)p.sp[1], sock_rext, sock_wext);
    w.x_op = XDR_ENCODE;
    r.x_op = XDR_DECODE;
    pipe_rounds(
        st, p,
        [&](int i) {
            XDR_PUTBYTES(&w, p.out.data(), (u_int)p.rec);
            // One-way records: the end waits for the next send.
            __zent_xdrrec_endofrecord(&w, i + 1 == p.nrec);
        },
        [&] {
            __zent_xdrrec_skiprecord(&r);
            return XDR_GETBYTES(&r, p.in.data(), (u_int)p.rec);
        });
    XDR_DESTROY(&w);
    XDR_DESTROY(&r);
}

void BM_RecordStream_Raw(benchmark::State &st) {
    Pipe p(st);
    pipe_rounds(
        st, p, [&](int) { write_all(p.sp[0], p.out.data(), p.rec); },
        [&] { return read_all(p.sp[1], p.in.data(), p.rec); });
}

// ---- xdrcopy against memcpy ----

void BM_Copy_Xdrcopy(benchmark::State &st) {
    const size_t n = (size_t)st.range(0);
    std::vector<char> a(n + 64, 'a'), b(n + 64);
    for (auto _ : st) {
        xdrcopy(a.data(), b.data(), n);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)n);
}

void BM_Copy_Memcpy(benchmark::State &st) {
    const size_t n = (size_t)st.range(0);
    std::vector<char> a(n + 64, 'a'), b(n + 64);
    // Through a volatile pointer so that the call is not folded away.
    void *(*volatile cp)(void *, const void *, size_t) = memcpy;
    for (auto _ : st) {
        cp(b.data(), a.data(), n);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)n);
}

// Each figure is the median of five repetitions (see RatioReporter); a
// benchmark and its reference are registered alike.
void repeated(benchmark::internal::Benchmark *b) {
    b->Repetitions(5)->ReportAggregatesOnly(true);
}
void repeated_ms(benchmark::internal::Benchmark *b) {
    repeated(b->Unit(benchmark::kMillisecond));
}
void record_sizes(benchmark::internal::Benchmark *b) {
    repeated_ms(b->Arg(1 << 20)->Arg(65536));
}
void copy_sizes(benchmark::internal::Benchmark *b) {
    repeated(b->Arg(16)->Arg(64)->Arg(1500)->Arg(65536));
}

BENCHMARK(BM_EncodeSmall_Ours)->Apply(repeated_ms);
BENCHMARK(BM_EncodeSmall_Kit)->Apply(repeated_ms);
BENCHMARK(BM_EncodeSmall_Tirpc)->Apply(repeated_ms);
BENCHMARK(BM_DecodeSmall_Ours)->Apply(repeated_ms);
BENCHMARK(BM_DecodeSmall_Kit)->Apply(repeated_ms);
BENCHMARK(BM_DecodeSmall_Tirpc)->Apply(repeated_ms);
BENCHMARK(BM_EncodeOpaque_Ours)->Apply(repeated_ms);
BENCHMARK(BM_EncodeOpaque_Tirpc)->Apply(repeated_ms);
BENCHMARK(BM_DecodeOpaque_Ours)->Apply(repeated_ms);
BENCHMARK(BM_DecodeOpaque_Tirpc)->Apply(repeated_ms);
BENCHMARK(BM_RecordStream_Ours)->Apply(record_sizes);
BENCHMARK(BM_RecordStream_Raw)->Apply(record_sizes);
BENCHMARK(BM_Copy_Xdrcopy)->Apply(copy_sizes);
BENCHMARK(BM_Copy_Memcpy)->Apply(copy_sizes);

} // namespace

int main(int argc, char **argv) {
    calibrate_xdrcopy(1);
    benchmark::Initialize(&argc, argv);
    // Both sides must produce the same bytes for the comparison to mean anything.
    {
        std::vector<char> a(256), b(256), k(256);
        tref::Small r = small_rec();
        u_int pos = 0, kpos = 0;
        our_smalls(a, XDR_ENCODE, r, 1, &pos);
        our_smalls<true>(k, XDR_ENCODE, r, 1, &kpos);
        size_t n = tref::bench_encode_small(b.data(), (unsigned)b.size(), r, 1);
        if (n != pos || n != kpos || n != kSmallBytes || memcmp(a.data(), b.data(), n) != 0 ||
            memcmp(k.data(), b.data(), n) != 0) {
            std::fprintf(stderr, "encodings differ\n");
            return 1;
        }
    }
    vdxbench::RatioReporter rep(
        {{"_Ours", "_Tirpc"}, {"_Kit", "_Tirpc"}, {"_Ours", "_Raw"}, {"_Xdrcopy", "_Memcpy"}});
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.Ratios();
    benchmark::Shutdown();
    return 0;
}
