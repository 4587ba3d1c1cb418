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

#include "rpc/test_xdr_ref.h"
#include "rpc/xdr.h"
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

std::vector<char> &small_buf() {
    static std::vector<char> b((size_t)kSmall * kSmallBytes);
    return b;
}

void BM_EncodeSmall_Ours(benchmark::State &st) {
    auto &b = small_buf();
    tref::Small r = small_rec();
    for (auto _ : st) {
        XDR x;
        __zent_xdrmem_create(&x, b.data(), (u_int)b.size(), XDR_ENCODE);
        for (int i = 0; i < kSmall; i++)
            if (!our_small(&x, r))
                st.SkipWithError("encode failed");
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)b.size());
}

void BM_EncodeSmall_Tirpc(benchmark::State &st) {
    auto &b = small_buf();
    tref::Small r = small_rec();
    for (auto _ : st) {
        if (tref::bench_encode_small(b.data(), (unsigned)b.size(), r, kSmall) != b.size())
            st.SkipWithError("encode failed");
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)b.size());
}

void fill_small() {
    auto &b = small_buf();
    tref::Small r = small_rec();
    XDR x;
    __zent_xdrmem_create(&x, b.data(), (u_int)b.size(), XDR_ENCODE);
    for (int i = 0; i < kSmall; i++)
        our_small(&x, r);
}

void BM_DecodeSmall_Ours(benchmark::State &st) {
    fill_small();
    auto &b = small_buf();
    char s[65];
    tref::Small r{};
    r.s = s;
    for (auto _ : st) {
        XDR x;
        __zent_xdrmem_create(&x, b.data(), (u_int)b.size(), XDR_DECODE);
        for (int i = 0; i < kSmall; i++)
            if (!our_small(&x, r))
                st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)b.size());
}

void BM_DecodeSmall_Tirpc(benchmark::State &st) {
    fill_small();
    auto &b = small_buf();
    char s[65];
    tref::Small r{};
    r.s = s;
    for (auto _ : st) {
        if (!tref::bench_decode_small(b.data(), (unsigned)b.size(), r, kSmall))
            st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)b.size());
}

struct Opaques {
    std::vector<char> data = std::vector<char>(kOpaque, 'q');
    std::vector<char> wire = std::vector<char>((size_t)(kOpaque + 4) * kOpaques);
};
Opaques &opaques() {
    static Opaques o = [] {
        Opaques t;
        XDR x;
        __zent_xdrmem_create(&x, t.wire.data(), (u_int)t.wire.size(), XDR_ENCODE);
        char *p = t.data.data();
        u_int n = kOpaque;
        for (int i = 0; i < kOpaques; i++)
            __zent_xdr_bytes(&x, &p, &n, ~0u);
        return t;
    }();
    return o;
}

void BM_EncodeOpaque_Ours(benchmark::State &st) {
    auto &o = opaques();
    for (auto _ : st) {
        XDR x;
        __zent_xdrmem_create(&x, o.wire.data(), (u_int)o.wire.size(), XDR_ENCODE);
        char *p = o.data.data();
        u_int n = kOpaque;
        for (int i = 0; i < kOpaques; i++)
            if (!__zent_xdr_bytes(&x, &p, &n, ~0u))
                st.SkipWithError("encode failed");
        benchmark::DoNotOptimize(o.wire.data());
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)o.wire.size());
}

void BM_EncodeOpaque_Tirpc(benchmark::State &st) {
    auto &o = opaques();
    for (auto _ : st) {
        if (!tref::bench_encode_opaque(o.wire.data(), (unsigned)o.wire.size(), o.data.data(),
                                       kOpaque, kOpaques))
            st.SkipWithError("encode failed");
        benchmark::DoNotOptimize(o.wire.data());
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)o.wire.size());
}

void BM_DecodeOpaque_Ours(benchmark::State &st) {
    auto &o = opaques();
    for (auto _ : st) {
        XDR x;
        __zent_xdrmem_create(&x, o.wire.data(), (u_int)o.wire.size(), XDR_DECODE);
        char *p = o.data.data();
        u_int n = 0;
        for (int i = 0; i < kOpaques; i++)
            if (!__zent_xdr_bytes(&x, &p, &n, kOpaque))
                st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(o.data.data());
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)o.wire.size());
}

void BM_DecodeOpaque_Tirpc(benchmark::State &st) {
    auto &o = opaques();
    for (auto _ : st) {
        if (!tref::bench_decode_opaque(o.wire.data(), (unsigned)o.wire.size(), o.data.data(),
                                       kOpaque, kOpaques))
            st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(o.data.data());
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)o.wire.size());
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

void BM_RecordStream_Ours(benchmark::State &st) {
    const size_t rec = (size_t)st.range(0);
    const int nrec = (int)((64u << 20) / rec);
    std::vector<char> out(rec, 'r'), in(rec);
    int sp[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sp);
    XDR w, r;
    xdrrecw2_create(&w, 10240, 10240, (void *)(intptr_t)sp[0], sock_rext, sock_wext);
    xdrrecw2_create(&r, 10240, 10240, (void *)(intptr_t)sp[1], sock_rext, sock_wext);
    w.x_op = XDR_ENCODE;
    r.x_op = XDR_DECODE;
    for (auto _ : st) {
        std::thread writer([&] {
            for (int i = 0; i < nrec; i++) {
                XDR_PUTBYTES(&w, out.data(), (u_int)rec);
                // One-way records: the end waits for the next send.
                __zent_xdrrec_endofrecord(&w, i + 1 == nrec);
            }
        });
        for (int i = 0; i < nrec; i++) {
            __zent_xdrrec_skiprecord(&r);
            if (!XDR_GETBYTES(&r, in.data(), (u_int)rec))
                st.SkipWithError("read failed");
        }
        writer.join();
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)rec * nrec);
    XDR_DESTROY(&w);
    XDR_DESTROY(&r);
    close(sp[0]);
    close(sp[1]);
}

void BM_RecordStream_Raw(benchmark::State &st) {
    const size_t rec = (size_t)st.range(0);
    const int nrec = (int)((64u << 20) / rec);
    std::vector<char> out(rec, 'r'), in(rec);
    int sp[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sp);
    for (auto _ : st) {
        std::thread writer([&] {
            for (int i = 0; i < nrec; i++)
                write_all(sp[0], out.data(), rec);
        });
        for (int i = 0; i < nrec; i++)
            if (!read_all(sp[1], in.data(), rec))
                st.SkipWithError("read failed");
        writer.join();
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)rec * nrec);
    close(sp[0]);
    close(sp[1]);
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

BENCHMARK(BM_EncodeSmall_Ours)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeSmall_Tirpc)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeSmall_Ours)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeSmall_Tirpc)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeOpaque_Ours)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeOpaque_Tirpc)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeOpaque_Ours)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeOpaque_Tirpc)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RecordStream_Ours)
    ->Arg(1 << 20)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RecordStream_Raw)
    ->Arg(1 << 20)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Copy_Xdrcopy)
    ->Arg(16)
    ->Arg(64)
    ->Arg(1500)
    ->Arg(65536)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Copy_Memcpy)
    ->Arg(16)
    ->Arg(64)
    ->Arg(1500)
    ->Arg(65536)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps every run's time and prints each "ours" beside its reference.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // The median of the repetitions, so that a loaded machine's outliers
        // do not decide the ratio.
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate &&
                r.aggregate_name == "median")
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Ratios() const {
        static const std::pair<const char *, const char *> kPairs[] = {
            {"_Ours", "_Tirpc"}, {"_Ours", "_Raw"}, {"_Xdrcopy", "_Memcpy"}};
        std::printf("\nratio = reference time / our time (above 1: faster than the reference)\n");
        for (const auto &[name, t] : times_) {
            for (const auto &[mine, ref] : kPairs) {
                size_t at = name.find(mine);
                if (at == std::string::npos)
                    continue;
                std::string other = name.substr(0, at) + ref + name.substr(at + strlen(mine));
                auto it = times_.find(other);
                if (it != times_.end() && t > 0)
                    std::printf("%-40s vs %-40s %6.2f\n", name.c_str(), other.c_str(),
                                it->second / t);
            }
        }
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    calibrate_xdrcopy(1);
    benchmark::Initialize(&argc, argv);
    // Both sides must produce the same bytes for the comparison to mean anything.
    {
        std::vector<char> a(256), b(256);
        tref::Small r = small_rec();
        XDR x;
        __zent_xdrmem_create(&x, a.data(), (u_int)a.size(), XDR_ENCODE);
        our_small(&x, r);
        size_t n = tref::bench_encode_small(b.data(), (unsigned)b.size(), r, 1);
        if (n != XDR_GETPOS(&x) || n != kSmallBytes || memcmp(a.data(), b.data(), n) != 0) {
            std::fprintf(stderr, "encodings differ\n");
            return 1;
        }
    }
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.Ratios();
    benchmark::Shutdown();
    return 0;
}
