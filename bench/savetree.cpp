// The file-system save over a tree, into a stream that counts and discards:
// a tree of many small files and one large file, each beside tar -c of the
// same tree (its archive piped to cat >/dev/null: GNU tar skips reading the
// data when the archive is /dev/null itself), as ratios (goal 0.8 or more);
// the system calls per file of the small-file save (strace -c); the walk
// with directive rules in a no-action run beside find with the same rules;
// and the hard-link look-up per link at 1,000 and 100,000 linked files (flat:
// a ratio near 1).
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
#include "savestream/asmstate.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/savehandle.h"
#include "savestream/walk.h"

namespace {

using vdx::savestream::asm_state;

// A stream that keeps only the count of what it was given.
struct NullStream {
    XDR x{};
    unsigned long long bytes = 0;
    // x_private points back at this object and self() relies on it, so a NullStream must not be
    // copied or moved once built.
    NullStream() {
        x.x_op = XDR_ENCODE;
        x.x_ops = &ops;
        x.x_private = reinterpret_cast<char *>(this);
    }
    static NullStream *self(XDR *x) { return reinterpret_cast<NullStream *>(x->x_private); }
    // The stream is for encoding, so the decoding entries and setpos report failure.
    static bool_t getlong(XDR *, int32_t *) { return FALSE; }
    static bool_t putlong(XDR *x, const int32_t *) {
        // An XDR long takes 4 bytes in the stream whatever its value.
        self(x)->bytes += 4;
        return TRUE;
    }
    static bool_t getbytes(XDR *, char *, u_int) { return FALSE; }
    static bool_t putbytes(XDR *x, const char *, u_int n) {
        self(x)->bytes += n;
        return TRUE;
    }
    // All bits set is the XDR way of saying that the position is not known.
    static u_int getpos(XDR *) { return ~0u; }
    static bool_t setpos(XDR *, u_int) { return FALSE; }
    // A null answer makes XDR filters fall back to putlong and putbytes, so that no bytes bypass
    // the count.
    static int32_t *inl(XDR *, int) { return nullptr; }
    static void destroy(XDR *) {}
    // Initialised by position, so the order must be that of the fields of xdr_ops.
    static constexpr xdr_ops ops = {getlong, putlong, getbytes, putbytes,
                                    getpos,  setpos,  inl,      destroy};
};

// Defaults that main may replace; it must do so before make_trees, which sizes the files by them.
size_t g_files = 100000;
size_t g_big_mb = 1024;
std::string g_small_tree, g_big_tree;

// Writes the directive file into the small tree just for BM_WalkRules, which removes it again so
// that other saves of the tree run without rules. fclose is checked too, since a buffered write
// may fail only there.
void put_rules() {
    FILE *f = fopen((g_small_tree + "/.vdx").c_str(), "w");
    if (f == nullptr || fputs("+skip : *.o\n+null : f1*\n", f) < 0 || fclose(f) != 0)
        abort();
}

// Spreads the small files 1000 to a directory: file 2345 becomes d2/f2345. The large file is one
// chunk of 1 MiB written g_big_mb times.
void make_trees() {
    const std::string base = vdxbench::scratch_dir();
    g_small_tree = base + "/small";
    g_big_tree = base + "/big";
    mkdir(g_small_tree.c_str(), 0755);
    mkdir(g_big_tree.c_str(), 0755);
    std::string block(1024, 'k');
    for (size_t i = 0; i < g_files; ++i) {
        std::string dir = g_small_tree + "/d" + std::to_string(i / 1000);
        // The first file of each thousand creates the directory the others share.
        if (i % 1000 == 0)
            mkdir(dir.c_str(), 0755);
        block[0] = static_cast<char>('a' + i % 26);
        std::string path = dir + "/f" + std::to_string(i);
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        // A short write counts as a failure, because the rates assume full sizes.
        if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            abort();
        close(fd);
    }
    std::string chunk(1 << 20, '\0');
    // Keeps the low byte of i * 7 + 1: index 36 gives 253 and index 37 gives 260 - 256 = 4. The
    // pattern repeats after 256 bytes and has no long run of zeros.
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7 + 1);
    int fd = open((g_big_tree + "/large").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    for (size_t i = 0; fd >= 0 && i < g_big_mb; ++i)
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            abort();
    close(fd);
}

// One save of the tree: its asm_status, the stream bytes through bytes.
int save_tree(const std::string &tree, unsigned long long *bytes = nullptr) {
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
    // asm_save takes writable strings in a null-terminated array, so it gets a copy of the path.
    std::string path = tree;
    char *paths[] = {path.data(), nullptr};
    int r = asm_save(&ctx, paths);
    idlistfree(ctx.asmlist);
    if (bytes != nullptr)
        *bytes = out.bytes;
    return r;
}

// Reads the leading number of du's output, or gives 0 if there is none. The total includes the
// directories' own sizes; save and tar both use it, so it cancels out of their ratio.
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

// The tree comes as a pointer to the global string and is measured before the timed loop starts.
void BM_Save(benchmark::State &state, const std::string *tree) {
    const unsigned long long bytes = tree_bytes(*tree);
    for (auto _ : state)
        if (save_tree(*tree) != 3) {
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

// A no-action run of the walk over the small tree under a directive file
// that skips "*.o" and nulls "f1*": every file is matched and looked at,
// nothing written.
void BM_WalkRules(benchmark::State &state) {
    put_rules();
    // Shared state that save_tree sees too, so it must be back at 0 before another benchmark saves
    // for real.
    asm_state()->Nflg = 1;
    for (auto _ : state)
        if (save_tree(g_small_tree) != 3) {
            state.SkipWithError("walk failed");
            // Leaves the loop rather than the function, so that the flag is reset and the rules
            // file removed after a failure too.
            break;
        }
    asm_state()->Nflg = 0;
    unlink((g_small_tree + "/.vdx").c_str());
    // Counts the files in the tree, matched or not, as BM_FindRules does. With 2,000 files f1*
    // matches 1 + 10 + 100 + 1000 = 1111 names, and none ends in .o.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_files));
}

void BM_FindRules(benchmark::State &state) {
    const std::string cmd = "find '" + g_small_tree + "' ! -name '*.o' ! -name 'f1*' >/dev/null";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_files));
}

// Hard-link tracking of n files with two names each: every name is one
// look-up by device and 64-bit inode.
void BM_HardLinks(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    ca_init();
    asm_hlink_init();
    std::vector<std::string> names(n);
    for (size_t i = 0; i < n; ++i)
        names[i] = "d/file" + std::to_string(i);
    uca *a = ca_alloc_func();
    for (auto _ : state) {
        // The first pass presents each file under one name and the second presents the same inodes
        // again, which completes the link count of 2. The check below expects Lihead to be empty
        // by then.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < n; ++i) {
                zt_stat_t st{};
                st.st.st_mode = S_IFREG | 0644;
                st.st.st_nlink = 2;
                st.st.st_dev = 7;
                // Starting at 2^40 puts the numbers beyond 32 bits, and the step of 977 keeps them
                // distinct: file 2 gets 2^40 + 1954.
                st.st_ino64 = (zt_uint64_t{1} << 40) + i * 977;
                // One attribute block serves all look-ups, so it is cleared to carry nothing over
                // from the last.
                std::memset(a, 0, sizeof *a);
                a->kind = UCA_UNIX;
                hlink_save_func(names[i].c_str(), &st, a);
            }
        if (Lihead != nullptr) {
            state.SkipWithError("links left over");
            break;
        }
    }
    ca_free_func(a);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2 * n));
}

// Runs this program again under strace in the mode main handles first, so the count covers
// start-up and one save but not the making of the trees.
long syscalls_of_save(const char *self, const std::string &tree) {
    return vdxbench::strace_calls("'" + std::string(self) + "' --save-tree '" + tree + "'");
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "--save-tree") == 0)
        return save_tree(argv[2]) == 3 ? 0 : 1;
    bool smoke = false;
    // Compares 24 characters, so 0.01 and 0.05 mean a smoke run and 0.1 does not. This must come
    // before benchmark::Initialize, which removes the flags it recognises from argv.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=0.0", 24) == 0)
            smoke = true;
    if (const char *v = getenv("VDX_BENCH_FILES"))
        g_files = strtoul(v, nullptr, 10);
    if (const char *v = getenv("VDX_BENCH_BIG_MB"))
        g_big_mb = strtoul(v, nullptr, 10);
    // Comes after the environment variables, so a smoke run overrides them.
    if (smoke) {
        g_files = 2000;
        g_big_mb = 64;
    }
    make_trees();
    benchmark::RegisterBenchmark("BM_SaveSmallFiles", BM_Save, &g_small_tree)
        ->Iterations(smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // tar works in child processes, whose CPU time is not this process's, so the comparison needs
    // real time. The fixed iteration count takes the place of the minimum time.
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
    benchmark::RegisterBenchmark("BM_WalkRules", BM_WalkRules)
        ->Iterations(smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_FindRules", BM_FindRules)
        ->Iterations(smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_HardLinks", BM_HardLinks)
        ->Arg(1000)
        ->Arg(100000)
        ->Iterations(smoke ? 1 : 5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    vdxbench::ItemReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Matches by prefix because the full names carry suffixes such as "/iterations:3/real_time". A
    // benchmark that was filtered out gives 0.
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
    const double walk = rep.items["BM_WalkRules"], find = rep.items["BM_FindRules"];
    printf("%-44s %9.0f files/s   %-22s %9.0f files/s   ratio %5.2f\n",
           "walk with directive rules (no action)", walk, "find with the same rules", find,
           find > 0 ? walk / find : 0.0);
    vdxbench::table_row("walk with directive rules", walk, "find", find, "files/s",
                        vdxbench::Better::higher);
    // These are rates, so few / many equals the time at 100,000 over the time at 1,000: 10 million
    // and 8 million links per second are 100 and 125 ns, ratio 1.25.
    const double few = rep.items["BM_HardLinks/1000"], many = rep.items["BM_HardLinks/100000"];
    printf("%-44s %9.1f ns/link at 1000, %.1f ns/link at 100000: ratio %.2f (flat: near 1)\n",
           "hard-link look-up", few > 0 ? 1e9 / few : 0.0, many > 0 ? 1e9 / many : 0.0,
           few > 0 && many > 0 ? few / many : 0.0);
    char self[4096];
    // readlink adds no terminating null, so one byte is kept free for it; on failure the string
    // becomes empty.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    // Needs the small tree on disk, so it must come before remove_scratch.
    const long calls = n > 0 ? syscalls_of_save(self, g_small_tree) : -1;
    if (calls >= 0)
        printf("%-44s %9.1f system calls/file (strace -c, whole run)\n", "small-file save",
               double(calls) / double(g_files));
    else
        printf("%-44s strace not available\n", "small-file save");
    vdxbench::remove_scratch();
    return 0;
}
