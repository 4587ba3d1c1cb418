// cv_compress/cv_decompress on 64 KiB blocks of zeros, text, random bytes
// and database-like blocks: MB/s and ratio, beside gzip -1 on the same bytes
// and memcpy, measured in this run.
#include "bench_ref.h"

#include <cstring>
#include <random>
#include <vector>

#include "util/compress.h"

namespace {

// Four kinds of data, numbered 0 to 3, are generated on first use and kept for the whole run. The
// same number selects the generator, the printed name, the benchmark argument and the gzip
// figures, so these must stay in step. main measures gzip on scratch copies of the data, then runs
// the benchmarks, and finally joins both by kind in one table. kBytes must be a multiple of
// kBlock, since the loops take whole blocks: 32 MiB gives 512.
constexpr size_t kBlock = 64u << 10;
constexpr size_t kBytes = 32u << 20;
using Bytes = std::vector<unsigned char>;

Bytes make_kind(int kind) {
    Bytes b(kBytes, 0);
    // A fixed seed per kind, so that repeated runs work on the same data.
    std::mt19937 rng(unsigned(kind) + 1);
    static const char *words[] = {"backup ", "save set ", "volume ", "client ", "the ",
                                  "index ",  "media ",    "pool ",   "\n",      "error "};
    switch (kind) {
    case 0: // zeros
        break;
    case 1: { // text
        size_t i = 0;
        while (i < b.size()) {
            const char *w = words[rng() % 10];
            // The second test cuts the last word short where the buffer ends.
            for (; *w && i < b.size(); w++)
                b[i++] = (unsigned char)*w;
        }
        break;
    }
    case 2: // random
        for (auto &c : b)
            c = (unsigned char)rng();
        break;
    default: // database blocks: rows in the first three quarters of 8 KiB
        // Offsets run from 24 to 6040 in steps of 64, which makes 95 rows, numbered 0 to 94 by off
        // / 64. A row's text is shorter than its 64-byte slot, and the rest of the slot stays
        // zero.
        for (size_t blk = 0; blk < b.size(); blk += 8192)
            for (size_t off = 24; off + 64 <= 6144; off += 64)
                snprintf(reinterpret_cast<char *>(&b[blk + off]), 64, "ROW%06zu|%08x|NAME_%u|",
                         off / 64, unsigned(rng()), unsigned(rng() % 100));
        break;
    }
    return b;
}

// Indexed by kind, in the order of the cases in make_kind; main also uses these as scratch file
// names.
const char *kNames[] = {"zeros", "text", "random", "database"};

const Bytes &input(int kind) {
    static Bytes in[4];
    if (in[kind].empty())
        in[kind] = make_kind(kind);
    return in[kind];
}

// Compressed form of every block (kept as it is when it does not shrink).
struct Packed {
    // blocks and raw run in parallel: raw[i] tells whether blocks[i] is a plain copy. total adds
    // up the stored sizes, with plain copies at their full length.
    std::vector<Bytes> blocks;
    std::vector<bool> raw;
    size_t total = 0;
};

const Packed &packed(int kind) {
    static Packed pk[4];
    if (pk[kind].blocks.empty()) {
        const Bytes &in = input(kind);
        Bytes out(kBlock + 64);
        for (size_t off = 0; off < in.size(); off += kBlock) {
            int n = cv_compress(&in[off], out.data(), int(kBlock), int(out.size()));
            // A negative result means no compressed form, so the block is kept and counted at
            // 65536 bytes. If that happened to all 512 blocks, total would equal kBytes and the
            // printed ratio would be 1.00.
            if (n < 0) {
                pk[kind].blocks.emplace_back(in.begin() + long(off),
                                             in.begin() + long(off + kBlock));
                pk[kind].raw.push_back(true);
                n = int(kBlock);
            } else {
                pk[kind].blocks.emplace_back(out.begin(), out.begin() + n);
                pk[kind].raw.push_back(false);
            }
            pk[kind].total += size_t(n);
        }
    }
    return pk[kind];
}

void BM_cv_compress(benchmark::State &st) {
    const Bytes &in = input(int(st.range(0)));
    Bytes out(kBlock + 64);
    size_t off = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(cv_compress(&in[off], out.data(), int(kBlock), int(out.size())));
        // Lands exactly on 0 after the last block, because the input is a whole number of blocks.
        off = (off + kBlock) % in.size();
    }
    // Counts input bytes, not compressed ones, which makes the rate comparable with gzip's, also
    // taken over the input size.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlock));
    st.SetLabel(kNames[st.range(0)]);
}
BENCHMARK(BM_cv_compress)->DenseRange(0, 3);

void BM_cv_decompress(benchmark::State &st) {
    // Fetched before the loop, so that compressing the blocks is not timed.
    const Packed &pk = packed(int(st.range(0)));
    Bytes out(kBlock + 288);
    size_t i = 0;
    for (auto _ : st) {
        const Bytes &b = pk.blocks[i];
        // Blocks kept plain are copied instead, so for data that does not shrink the rate is
        // largely that of memcpy.
        if (pk.raw[i])
            memcpy(out.data(), b.data(), b.size());
        else
            benchmark::DoNotOptimize(
                cv_decompress(b.data(), int(b.size()), out.data(), int(out.size())));
        i = (i + 1) % pk.blocks.size();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlock));
    st.SetLabel(kNames[st.range(0)]);
}
BENCHMARK(BM_cv_decompress)->DenseRange(0, 3);

void BM_memcpy(benchmark::State &st) {
    const Bytes &in = input(2);
    Bytes out(kBlock);
    size_t off = 0;
    for (auto _ : st) {
        memcpy(out.data(), &in[off], kBlock);
        benchmark::ClobberMemory();
        off = (off + kBlock) % in.size();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlock));
}
BENCHMARK(BM_memcpy);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    double gz_rate[4], gz_ratio[4];
    // gzip runs over the 32 MiB as one stream, whereas cv_compress starts afresh on each 64 KiB
    // block; the two ratios differ partly for that reason.
    for (int k = 0; k < 4; k++) {
        std::string f = vdxbench::write_scratch(kNames[k], input(k).data(), kBytes);
        gz_rate[k] = vdxbench::tool_rate("gzip -1 -c '%s' >/dev/null", f, kBytes, 3);
        std::string z = f + ".gz";
        // A second run, untimed, that keeps the output, because the timed one discards it and the
        // ratio needs its size. The ratio stays 0 if gzip fails.
        std::string cmd = "gzip -1 -c '" + f + "' > '" + z + "'";
        gz_ratio[k] = 0;
        if (system(cmd.c_str()) == 0) {
            FILE *zf = fopen(z.c_str(), "rb");
            if (zf) {
                fseek(zf, 0, SEEK_END);
                gz_ratio[k] = double(kBytes) / double(ftell(zf));
                fclose(zf);
            }
        }
    }

    vdxbench::RateReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    double mc = rep.rate["BM_memcpy"];
    printf("\nOn 64 KiB blocks, %zu MiB of each kind, measured in this run:\n", kBytes >> 20);
    printf("%-9s %10s %12s %12s %9s %9s %12s %9s\n", "data", "cv ratio", "compr MB/s",
           "decomp MB/s", "vs gzip", "vs memcpy", "gzip-1 MB/s", "gz ratio");
    for (int k = 0; k < 4; k++) {
        // The key is the benchmark's name with its DenseRange argument, as in BM_cv_compress/2. A
        // benchmark left out by a command-line filter reads as 0.
        double c = rep.rate["BM_cv_compress/" + std::to_string(k)];
        double d = rep.rate["BM_cv_decompress/" + std::to_string(k)];
        // packed builds the blocks here if the decompression benchmark has not done so already.
        double ratio = double(kBytes) / double(packed(k).total);
        printf("%-9s %10.2f %12.1f %12.1f %9.2f %9.3f %12.1f %9.2f\n", kNames[k], ratio, c / 1e6,
               d / 1e6, gz_rate[k] > 0 ? c / gz_rate[k] : 0.0, mc > 0 ? c / mc : 0.0,
               gz_rate[k] / 1e6, gz_ratio[k]);
    }
    printf("memcpy %.1f MB/s; 'vs gzip' and 'vs memcpy' are compression speed ratios\n", mc / 1e6);
    for (int k = 0; k < 4; k++)
        vdxbench::table_row(std::string("cv_compress ") + kNames[k],
                            rep.rate["BM_cv_compress/" + std::to_string(k)] / 1e6, "gzip -1",
                            gz_rate[k] / 1e6, "MB/s", vdxbench::Better::higher);
    vdxbench::remove_scratch();
    return 0;
}
