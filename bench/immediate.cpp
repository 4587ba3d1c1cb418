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
//
// Also a 1 GiB file's data saved as file-data sections through the same
// area, read straight into the records (zero-copy), beside the same save
// with immediate reads switched off (read, then copied into the record),
// through the network, and beside memcpy. The file is read from the page
// cache (a copy by the kernel either way), so zero-copy saves one of two
// copies: 2432 and 4656 MB/s, 1.25 and 1.18x the copying form, 3.7x the
// network form, 0.16x memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ref.h"
#include "bench_save.h"
#include "client/isave_int.h"
#include "savestream/asdf_engine.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/filedata.h"
#include "savestream/savehandle.h"
#include "savestream/walk.h"
#include "util/utf8.h"

using namespace vdx::savestream;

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

// A file of kGiB bytes without zeros, in the scratch directory.
const std::string &data_file() {
    static const std::string path = [] {
        std::vector<unsigned char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<unsigned char>((i * 7 + (i >> 9)) % 255 + 1);
        std::string p = vdxbench::scratch_dir() + "/file";
        FILE *f = fopen(p.c_str(), "wb");
        for (size_t done = 0; f != nullptr && done < kGiB; done += block.size())
            fwrite(block.data(), 1, block.size(), f);
        if (f != nullptr)
            fclose(f);
        return p;
    }();
    return path;
}

// The file's data as sections of one saved file in a direct save.
bool file_save(bool *immediate) {
    vdx_sc *sc = vdxbench::start_direct("bench_file", immediate);
    if (sc == nullptr)
        return false;
    std::string name = data_file();
    sfhead head{};
    head.sf_magic = SF_MAGIC_32;
    head.sf_sr.sr_name = name.data();
    bool ok = xdr_sfhead(&sc->sc_xdrs, &head);
    savestate ss{};
    ss.sections = 1;
    asm_savectx ctx{};
    ctx.xdrs = &sc->sc_xdrs;
    ctx.settings = &ss;
    ctx.name = name.data();
    zt_stat_t st{};
    ok = ok && zt_lstat(name.c_str(), &st) == 0;
    asm_handle h;
    Quit = 0;
    if (ok) {
        file_init_save_handle(&ctx, nullptr, &st, 0, &h);
        h.bucketless = 1;
        ok = asdf_save_data(&ctx, nullptr, &h) == ASM_STATUS_WELL;
        file_fini_save_handle(&ctx, nullptr, &h);
    }
    ctxstatus cs{};
    errinfo *e = vdx_end(&cs);
    return ok && e == nullptr;
}

// range(0): 0 network, 1 immediate with copies, 2 immediate zero-copy.
void BM_FileSave(benchmark::State &state) {
    file_init();
    data_file();
    const int form = static_cast<int>(state.range(0));
    for (auto _ : state) {
        set_do_not_use_immediate(form == 0 ? 1 : 0);
        Noiread = form == 1 ? 1 : 0;
        bool immediate = false;
        if (!file_save(&immediate) || immediate != (form != 0)) {
            state.SkipWithError("file save failed");
            break;
        }
    }
    set_do_not_use_immediate(0);
    Noiread = -1;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kGiB));
}

BENCHMARK(BM_ImmediateSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileSave)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
    const double fnet = rep.rate["BM_FileSave/0/iterations:1/real_time"];
    const double fcopy = rep.rate["BM_FileSave/1/iterations:1/real_time"];
    const double fzero = rep.rate["BM_FileSave/2/iterations:1/real_time"];
    vdxbench::print_ratio("file save, zero-copy", fzero, "file save, copied", fcopy);
    vdxbench::print_ratio("file save, zero-copy", fzero, "file save, network", fnet);
    vdxbench::print_ratio("file save, zero-copy", fzero, "memcpy", mem);
    const double gb = double(kGiB) / 1e9;
    printf("%-44s %9.1f ms slept/GB, %.1f mm_ichunk calls/GB\n", "immediate save",
           double(g_imm.slept_ms) / gb, double(g_imm.ichunk_calls) / gb);
    srv.stop();
    vdxbench::remove_scratch();
    return 0;
#endif
}
