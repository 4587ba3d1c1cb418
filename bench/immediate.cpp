// 1 GiB saved through the shared chunk area of the stand-in media manager
// (told to count and discard the data) beside the same save through chunk
// calls and beside memcpy of the same blocks into a buffer of the area's
// size, in the same run: MB/s and the ratios (goals: immediate at least 2x
// the network form and at least 0.3x memcpy), the milliseconds slept waiting
// for records and the descriptor calls per GB.
//
// Needs root for a network of its own (the port mapper sits on 7938).
// Runs on the shared 15-core machine, records of 1 MiB x 8: 5784 and 6201
// MB/s against 1733 and 1648 MB/s through the network, ratio 3.34 and 3.76;
// against memcpy (in cache) 0.24 and 0.35, between 0.16 and 0.57 as the
// load varies; 2 to 10 ms slept per GB, 955 mm_ichunk calls per GB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ref.h"
#include "bench_save.h"
#include "client/isave_int.h"

namespace {

constexpr size_t kGiB = size_t(1) << 30;
constexpr size_t kRecSize = 1 << 20, kRecCount = 8;

vdx::client::isave_stats_t g_imm{};

void BM_ImmediateSave(benchmark::State &state) {
    for (auto _ : state) {
        set_do_not_use_immediate(0);
        const auto before = vdx::client::isave_stats;
        bool immediate = false;
        if (!vdxbench::direct_save(kGiB, &immediate) || !immediate) {
            state.SkipWithError("immediate save failed");
            return;
        }
        g_imm.ichunk_calls = vdx::client::isave_stats.ichunk_calls - before.ichunk_calls;
        g_imm.slept_ms = vdx::client::isave_stats.slept_ms - before.slept_ms;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kGiB));
}

void BM_NetworkSave(benchmark::State &state) {
    for (auto _ : state) {
        set_do_not_use_immediate(1);
        bool immediate = true;
        if (!vdxbench::direct_save(kGiB, &immediate) || immediate) {
            state.SkipWithError("network save failed");
            return;
        }
    }
    set_do_not_use_immediate(0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kGiB));
}

// The same blocks copied into a buffer the size of the area's records.
void BM_Memcpy(benchmark::State &state) {
    static std::vector<char> area(kRecSize * kRecCount);
    static std::vector<char> block(vdxbench::kWrite, 0x5a);
    for (auto _ : state) {
        size_t at = 0;
        for (size_t done = 0; done < kGiB; done += block.size()) {
            if (at + block.size() > area.size())
                at = 0;
            std::memcpy(area.data() + at, block.data(), block.size());
            at += block.size();
        }
        benchmark::DoNotOptimize(area.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kGiB));
}

BENCHMARK(BM_ImmediateSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
#ifndef VDX_BENCH_STANDIN
    (void)argc;
    (void)argv;
    fprintf(stderr, "the stand-in server is not part of this build\n");
    return 1;
#else
    vdx_standin::Server srv;
    if (!vdxbench::start_standin(srv, {"--discard-data", "--immediate", "Yes", "--irec-size",
                                       std::to_string(kRecSize), "--irec-count",
                                       std::to_string(kRecCount)}))
        return 1;
    benchmark::Initialize(&argc, argv);
    vdxbench::RateReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const double imm = rep.rate["BM_ImmediateSave/iterations:1/real_time"];
    const double net = rep.rate["BM_NetworkSave/iterations:1/real_time"];
    const double mem = rep.rate["BM_Memcpy/iterations:1/real_time"];
    vdxbench::print_ratio("immediate save (goal >= 2)", imm, "network save", net);
    vdxbench::print_ratio("immediate save (goal >= 0.3)", imm, "memcpy", mem);
    const double gb = double(kGiB) / 1e9;
    printf("%-44s %9.1f ms slept/GB, %.1f mm_ichunk calls/GB\n", "immediate save",
           double(g_imm.slept_ms) / gb, double(g_imm.ichunk_calls) / gb);
    srv.stop();
    vdxbench::remove_scratch();
    return 0;
#endif
}
