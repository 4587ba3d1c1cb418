// Saving one large file's data as sections into a discarding stream, with
// and without zero scanning, beside tar -c of the same file piped away in
// the same run. Also the reads per file the save makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_ref.h"
#include "client/asdf_frame.h"
#include "savestream/asdf_engine.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/filedata.h"
#include "savestream/savehandle.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

// Size of the test file in bytes: VDX_BENCH_FILE_MB counts MiB, so 64 gives 64 << 20 = 67108864,
// and an unset variable gives 1 GiB. The environment is read again on each call, so the value must
// not change during a run.
size_t file_bytes() {
    const char *mb = getenv("VDX_BENCH_FILE_MB");
    return (size_t)(mb != nullptr ? atol(mb) : 1024) << 20;
}

// An XDR stream that only counts what it is given.
struct Sink {
    XDR x{};
    uint64_t bytes = 0;
    // x_private carries the owning Sink, which is how the static callbacks reach the byte count.
    static Sink *self(XDR *x) { return reinterpret_cast<Sink *>(x->x_private); }
    static bool_t putlong(XDR *x, const int32_t *) {
        // A long takes four bytes in XDR, whatever the host's own size for it.
        self(x)->bytes += 4;
        return TRUE;
    }
    static bool_t putbytes(XDR *x, const char *, u_int n) {
        self(x)->bytes += n;
        return TRUE;
    }
    // The stream only encodes: reads and repositioning fail, and the position stays 0 however much
    // was written.
    static bool_t getlong(XDR *, int32_t *) { return FALSE; }
    static bool_t getbytes(XDR *, char *, u_int) { return FALSE; }
    static u_int getpos(XDR *) { return 0; }
    static bool_t setpos(XDR *, u_int) { return FALSE; }
    static int32_t *inl(XDR *, int) { return nullptr; }
    static void destroy(XDR *) {}
    // Filled by position, so the order must match the members of xdr_ops.
    static constexpr xdr_ops ops = {getlong, putlong, getbytes, putbytes,
                                    getpos,  setpos,  inl,      destroy};
    Sink() {
        x.x_op = XDR_ENCODE;
        x.x_ops = &ops;
        // Points back at this very object; a copied Sink would go on counting into the original.
        x.x_private = reinterpret_cast<char *>(this);
    }
};

long reads = 0;
long counting_read(void *h, void *buf, long n) {
    ++reads;
    return (long)asm_read_func(static_cast<asm_handle *>(h), buf, (size_t)n);
}

// The first call writes the file and later ones return the same path, so its cost falls on whoever
// calls first.
const std::string &big_file() {
    static const std::string path = [] {
        std::vector<unsigned char> block(1 << 20);
        uint32_t x = 12345;
        for (auto &b : block) {
            x = x * 1103515245u + 12345;
            // Takes the generator's higher bits, as the low ones repeat quickly. Setting bit 0
            // leaves no zero byte, so zero scanning pays its full cost and finds nothing to skip.
            b = (unsigned char)((x >> 16) | 1);
        }
        std::string p = vdxbench::scratch_dir() + "/big";
        FILE *f = fopen(p.c_str(), "wb");
        for (size_t i = 0; i < file_bytes() >> 20; ++i)
            fwrite(block.data(), 1, block.size(), f);
        fclose(f);
        return p;
    }();
    return path;
}

// One whole file: handle, data, end.
uint64_t save_once(const std::string &path, int holes) {
    Sink out;
    savestate ss{};
    ss.sections = 1;
    ss.holes = holes;
    ss.read = counting_read;
    asm_savectx ctx{};
    ctx.xdrs = &out.x;
    ctx.settings = &ss;
    // ctx.name needs writable characters, so it points into this copy, which must outlive the
    // three calls below.
    std::string name = path;
    ctx.name = name.data();
    zt_stat_t st{};
    zt_lstat(path.c_str(), &st);
    asm_handle h;
    Quit = 0;
    file_init_save_handle(&ctx, nullptr, &st, 0, &h);
    asdf_save_data(&ctx, nullptr, &h);
    file_fini_save_handle(&ctx, nullptr, &h);
    return out.bytes;
}

void BM_save(benchmark::State &state) {
    file_init();
    // Fetched before the loop to keep file creation out of the timing.
    const std::string &p = big_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(save_once(p, (int)state.range(0)));
    // The rate counts file bytes, not stream bytes, to compare with tar's.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)file_bytes());
}
// The argument is the holes setting. Arguments and iteration count become part of the run names,
// which main uses as keys into rep.rate.
BENCHMARK(BM_save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const std::string &p = big_file();
    // GNU tar skips reading when it sees /dev/null as its archive: pipe it.
    double tar =
        vdxbench::tool_rate("tar -cf - '%s' 2>/dev/null | cat >/dev/null", p, file_bytes(), 3);
    vdxbench::RateReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    printf("\n%zu MiB file saved as sections into a discarding stream, this run:\n",
           file_bytes() >> 20);
    vdxbench::print_ratio("save, no zero scanning", rep.rate["BM_save/0/iterations:3"], "tar -c",
                          tar);
    vdxbench::print_ratio("save, zero scanning", rep.rate["BM_save/1/iterations:3"], "tar -c", tar);
    // The benchmark runs have already raised the counter, so it restarts for one save without zero
    // scanning.
    reads = 0;
    save_once(p, 0);
    printf("reads per file: %ld (%zu bytes each), plus open, fstat and close\n", reads,
           (size_t)Vdx_read_size);
    printf("goal: ratio >= 0.8\n");
    vdxbench::remove_scratch();
    return 0;
}
