// A direct save through the session and the section framing into the
// stand-in media manager (told to count and discard the data), beside raw
// loopback TCP written 10240 bytes at a time to a reader that discards, in
// the same run: MB/s and the ratio (goal 0.7 or more), CPU seconds per GB of
// the saving process, system calls per MB (strace -c of a 64 MB save) and
// the peak resident size after 64 MB and after 1 GiB (goal: within 16 MB).
//
// Needs root for a network of its own (the port mapper sits on 7938).
// Two runs on the shared 15-core machine (load about 35): 1771 and 2160 MB/s
// against 1878 and 1663 MB/s raw, ratio 0.94 and 1.30; 0.35 to 0.43 CPU s/GB
// of the saving process; 8.9 system calls/MB; peak RSS 5.9 MB after 64 MB,
// 6.1 MB after 1 GiB.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ref.h"
#include "bench_save.h"
#include "client/asdf_frame.h"
#include "client/savefile.h"
#include "client/vdxsess.h"

#ifdef VDX_BENCH_STANDIN
#include "bench_standin.h"
#endif

namespace {

constexpr size_t kGiB = size_t(1) << 30;
constexpr size_t kSmall = size_t(64) << 20;

double g_save_cpu = 0;

void BM_DirectSave(benchmark::State &state) {
    for (auto _ : state) {
        double c0 = vdxbench::cpu_seconds();
        if (!vdxbench::direct_save(kGiB)) {
            state.SkipWithError("direct save failed");
            return;
        }
        g_save_cpu = vdxbench::cpu_seconds() - c0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kGiB));
}

// Raw loopback TCP: 10240-byte writes to a reader that discards.
void BM_RawTcp(benchmark::State &state) {
    vdxbench::raw_tcp_benchmark(state, kGiB);
}

BENCHMARK(BM_DirectSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawTcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// System calls of a 64 MB save, counted by strace -c on a run of this
// program that only saves; -1 when strace is missing.
long syscalls_of_small_save(const char *self) {
    return vdxbench::strace_calls("'" + std::string(self) + "' --small-save");
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--small-save") == 0)
        return vdxbench::direct_save(kSmall) ? 0 : 1;
#ifndef VDX_BENCH_STANDIN
    fprintf(stderr, "the stand-in server is not part of this build\n");
    return 1;
#else
    vdx_standin::Server srv;
    if (!vdxbench::start_standin(srv, {"--discard-data"}))
        return 1;
    if (!vdxbench::direct_save(kSmall)) {
        fprintf(stderr, "the first save failed\n");
        return 1;
    }
    const long rss_small = vdxbench::peak_rss_kb();
    benchmark::Initialize(&argc, argv);
    vdxbench::RateReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const long rss_big = vdxbench::peak_rss_kb();
    const double ours = rep.rate["BM_DirectSave/iterations:1/real_time"];
    const double raw = rep.rate["BM_RawTcp/iterations:1/real_time"];
    vdxbench::print_ratio("direct save, 256 KiB sections", ours, "raw TCP, 10240 B", raw);
    printf("%-44s %9.2f CPU s/GB\n", "direct save", g_save_cpu / (double(kGiB) / 1e9));
    const long calls = syscalls_of_small_save(argv[0]);
    if (calls >= 0)
        printf("%-44s %9.1f system calls/MB (strace -c, 64 MB save)\n", "direct save",
               double(calls) / (double(kSmall) / 1e6));
    else
        printf("%-44s strace not available\n", "direct save");
    printf("%-44s %9ld KB after 64 MB, %ld KB after 1 GiB: %+ld KB (goal within 16384)\n",
           "peak resident size", rss_small, rss_big, rss_big - rss_small);
    srv.stop();
    vdxbench::remove_scratch();
    return 0;
#endif
}
