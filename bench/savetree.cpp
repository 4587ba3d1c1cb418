// The file-system save over a tree, into a stream that counts and discards:
// a tree of many small files and one large file, each beside tar -c of the
// same tree (its archive piped to cat >/dev/null: GNU tar skips reading the
// data when the archive is /dev/null itself), as ratios (goal 0.8 or more);
// and the system calls per file of the small-file save (strace -c).
//
// Sizes: VDX_BENCH_FILES small files of 1 KiB (100000) and a file of
// VDX_BENCH_BIG_MB MiB (1024); a smoke run (--benchmark_min_time tiny) takes
// 2000 files and 64 MiB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ref.h"
#include "client/cattr.h"
#include "client/names.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/savehandle.h"
#include "savestream/walk.h"

namespace {

// A stream that keeps only the count of what it was given.
struct NullStream {
    XDR x{};
    unsigned long long bytes = 0;
    NullStream() {
        x.x_op = XDR_ENCODE;
        x.x_ops = &ops;
        x.x_private = reinterpret_cast<char *>(this);
    }
    static NullStream *self(XDR *x) { return reinterpret_cast<NullStream *>(x->x_private); }
    static bool_t getlong(XDR *, int32_t *) { return FALSE; }
    static bool_t putlong(XDR *x, const int32_t *) {
        self(x)->bytes += 4;
        return TRUE;
    }
    static bool_t getbytes(XDR *, char *, u_int) { return FALSE; }
    static bool_t putbytes(XDR *x, const char *, u_int n) {
        self(x)->bytes += n;
        return TRUE;
    }
    static u_int getpos(XDR *) { return ~0u; }
    static bool_t setpos(XDR *, u_int) { return FALSE; }
    static int32_t *inl(XDR *, int) { return nullptr; }
    static void destroy(XDR *) {}
    static constexpr xdr_ops ops = {getlong, putlong, getbytes, putbytes,
                                    getpos,  setpos,  inl,      destroy};
};

size_t g_files = 100000;
size_t g_big_mb = 1024;
std::string g_small_tree, g_big_tree;

void make_trees() {
    const std::string base = vdxbench::scratch_dir();
    g_small_tree = base + "/small";
    g_big_tree = base + "/big";
    mkdir(g_small_tree.c_str(), 0755);
    mkdir(g_big_tree.c_str(), 0755);
    std::string block(1024, 'k');
    for (size_t i = 0; i < g_files; ++i) {
        std::string dir = g_small_tree + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0)
            mkdir(dir.c_str(), 0755);
        block[0] = static_cast<char>('a' + i % 26);
        std::string path = dir + "/f" + std::to_string(i);
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            abort();
        close(fd);
    }
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7 + 1);
    int fd = open((g_big_tree + "/large").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    for (size_t i = 0; fd >= 0 && i < g_big_mb; ++i)
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            abort();
    close(fd);
}

// One save of the tree; the stream bytes, 0 on failure.
unsigned long long save_tree(const std::string &tree) {
    file_init();
    svrc_init();
    ca_init();
    asm_hlink_init();
    NullStream out;
    savestate ss{};
    ss.sections = 1;
    ss.stdrecover = 1;
    asm_savectx ctx{};
    ctx.xdrs = &out.x;
    ctx.settings = &ss;
    ctx.asmlist = idalloc("uasm");
    std::string path = tree;
    char *paths[] = {path.data(), nullptr};
    int r = asm_save(&ctx, paths);
    idlistfree(ctx.asmlist);
    return r == 3 ? out.bytes : 0;
}

unsigned long long tree_bytes(const std::string &tree) {
    std::string cmd = "du -sb --apparent-size '" + tree + "'";
    FILE *p = popen(cmd.c_str(), "r");
    unsigned long long n = 0;
    if (p != nullptr) {
        if (fscanf(p, "%llu", &n) != 1)
            n = 0;
        pclose(p);
    }
    return n;
}

void BM_Save(benchmark::State &state, const std::string *tree) {
    const unsigned long long bytes = tree_bytes(*tree);
    for (auto _ : state)
        if (save_tree(*tree) == 0) {
            state.SkipWithError("save failed");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Tar(benchmark::State &state, const std::string *tree) {
    const unsigned long long bytes = tree_bytes(*tree);
    const std::string cmd = "tar -cf - -C '" + *tree + "' . | cat >/dev/null";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("tar failed");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

long syscalls_of_save(const char *self, const std::string &tree) {
    return vdxbench::strace_calls("'" + std::string(self) + "' --save-tree '" + tree + "'");
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "--save-tree") == 0)
        return save_tree(argv[2]) != 0 ? 0 : 1;
    bool smoke = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=0.0", 24) == 0)
            smoke = true;
    if (const char *v = getenv("VDX_BENCH_FILES"))
        g_files = strtoul(v, nullptr, 10);
    if (const char *v = getenv("VDX_BENCH_BIG_MB"))
        g_big_mb = strtoul(v, nullptr, 10);
    if (smoke) {
        g_files = 2000;
        g_big_mb = 64;
    }
    make_trees();
    benchmark::RegisterBenchmark("BM_SaveSmallFiles", BM_Save, &g_small_tree)
        ->Iterations(smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_TarSmallFiles", BM_Tar, &g_small_tree)
        ->Iterations(smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_SaveLargeFile", BM_Save, &g_big_tree)
        ->Iterations(smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_TarLargeFile", BM_Tar, &g_big_tree)
        ->Iterations(smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    vdxbench::RateReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto rate = [&rep](const char *name) {
        for (const auto &[n, r] : rep.rate)
            if (n.rfind(name, 0) == 0)
                return r;
        return 0.0;
    };
    char what[96];
    std::snprintf(what, sizeof what, "save of %zu files of 1 KiB", g_files);
    vdxbench::print_ratio(what, rate("BM_SaveSmallFiles"), "tar -c | cat",
                          rate("BM_TarSmallFiles"));
    std::snprintf(what, sizeof what, "save of one %zu MiB file", g_big_mb);
    vdxbench::print_ratio(what, rate("BM_SaveLargeFile"), "tar -c | cat", rate("BM_TarLargeFile"));
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const long calls = n > 0 ? syscalls_of_save(self, g_small_tree) : -1;
    if (calls >= 0)
        printf("%-44s %9.1f system calls/file (strace -c, whole run)\n", "small-file save",
               double(calls) / double(g_files));
    else
        printf("%-44s strace not available\n", "small-file save");
    vdxbench::remove_scratch();
    return 0;
}
