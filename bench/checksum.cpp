// Throughput of the POSIX CRC and SHA-1 on 8 KiB to 1 MiB blocks, printed
// beside cksum and openssl dgst -sha1 measured on the same bytes in this run.
#include "bench_ref.h"

#include <cstring>
#include <fcntl.h>
#include <random>
#include <vector>

#include "util/crc.h"
#include "util/sha.h"

namespace {

// Random bytes are made once in memory and written once to a scratch file. The block benchmarks
// hash the memory copy, while the descriptor and stream benchmarks and the system tools read the
// file. main times the tools first, then runs the benchmarks under a reporter that keeps rates by
// name, and picks the tool to print beside a rate from that name.
constexpr size_t kFileBytes = 256u << 20;

const std::vector<unsigned char> &data() {
    static const std::vector<unsigned char> d = [] {
        std::vector<unsigned char> v(kFileBytes);
        std::mt19937_64 rng(42);
        // Steps of 8 stay inside the vector because kFileBytes is a multiple of 8; another size
        // would let the last memcpy run past the end.
        for (size_t i = 0; i < v.size(); i += 8) {
            uint64_t r = rng();
            memcpy(&v[i], &r, 8);
        }
        return v;
    }();
    return d;
}

std::string data_file() {
    static const std::string f = vdxbench::write_scratch("data", data().data(), data().size());
    return f;
}

// Blocks walk through 64 MiB so that large blocks come from memory, as in a backup.
template <class F> void over_blocks(benchmark::State &st, F f) {
    size_t block = size_t(st.range(0)), span = 64u << 20, off = 0;
    for (auto _ : st) {
        f(data().data() + off, block);
        off += block;
        // Wraps before a block could cross the span: with 1 MiB blocks, offsets 0 to 63 MiB are
        // used and the 65th call starts at 0 again. The span must stay within kFileBytes.
        if (off + block > span)
            off = 0;
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(block));
}

void BM_update_posix_crc(benchmark::State &st) {
    uint32_t s = 0;
    over_blocks(st, [&](const unsigned char *p, size_t n) { update_posix_crc(&s, p, n); });
    benchmark::DoNotOptimize(s);
}
BENCHMARK(BM_update_posix_crc)->Arg(8 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_sha_update(benchmark::State &st) {
    sha_ctx ctx;
    sha_init(&ctx);
    over_blocks(st, [&](const unsigned char *p, size_t n) { sha_update(&ctx, p, n); });
    benchmark::DoNotOptimize(ctx.digest[0]);
}
BENCHMARK(BM_sha_update)->Arg(8 << 10)->Arg(64 << 10)->Arg(1 << 20);

// The same file as the tools read: descriptor reads included.
void BM_crc_fd(benchmark::State &st) {
    for (auto _ : st) {
        int fd = open(data_file().c_str(), O_RDONLY);
        uint32_t c;
        uint64_t len;
        crc(fd, &c, &len);
        close(fd);
        benchmark::DoNotOptimize(c);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_crc_fd)->Unit(benchmark::kMillisecond);

void BM_sha_stream(benchmark::State &st) {
    for (auto _ : st) {
        FILE *f = fopen(data_file().c_str(), "rb");
        sha_ctx ctx;
        sha_digest d;
        sha_stream(&ctx, f, d);
        fclose(f);
        benchmark::DoNotOptimize(d[0]);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_sha_stream)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Creates the file before anything is timed, so BM_crc_fd and BM_sha_stream find it ready.
    std::string file = data_file();
    double cksum = vdxbench::tool_rate("cksum '%s' >/dev/null", file, kFileBytes);
    double openssl = vdxbench::tool_rate("openssl dgst -sha1 '%s' >/dev/null", file, kFileBytes);

    vdxbench::RateReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    printf("\nAgainst the system tools on the same %zu MiB, measured in this run:\n",
           kFileBytes >> 20);
    for (auto &[name, rate] : rep.rate) {
        // Case-sensitive match on names such as BM_update_posix_crc/8192 and BM_crc_fd; a new
        // benchmark without "crc" in its name is set against openssl.
        bool is_crc = name.find("crc") != std::string::npos;
        vdxbench::print_ratio(name.c_str(), rate, is_crc ? "cksum" : "openssl dgst -sha1",
                              is_crc ? cksum : openssl);
    }
    vdxbench::remove_scratch();
    return 0;
}
