// The section engine on the backup road: 256 MiB of database-like blocks
// written and read in 64 KiB and 1 MiB sections over a memory stream, for the
// wrapper sets none, checksum, compression, translation and all three, each
// beside its reference measured in this run (memcpy of the same bytes, the
// library's CRC alone, gzip -1), with the copies per byte of the plain path.
#include "bench_ref.h"

#include <cstring>
#include <random>
#include <vector>

#include "client/asdf_frame.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "util/crc.h"

using namespace vdx::savestream;

namespace {

constexpr size_t kTotal = 256u << 20;
constexpr size_t kCorpus = 32u << 20;
using Bytes = std::vector<unsigned char>;

// Rows in the first three quarters of every 8 KiB block, the rest zero: data
// that compresses about as database blocks do.
const Bytes &corpus() {
    static Bytes b = [] {
        Bytes c(kCorpus, 0);
        std::mt19937 rng(7);
        for (size_t blk = 0; blk < c.size(); blk += 8192)
            for (size_t off = 24; off + 64 <= 6144; off += 64)
                snprintf(reinterpret_cast<char *>(&c[blk + off]), 64, "ROW%06zu|%08x|NAME_%u|",
                         off / 64, unsigned(rng()), unsigned(rng() % 100));
        return c;
    }();
    return b;
}

enum Set { kNone, kChecksum, kCompress, kXlate, kAll, kSets };
const char *kSetNames[] = {"none", "checksum", "compression", "translation", "all three"};

asdf_wrapper *chain_of(int set) {
    for (asdf_wrapper *w : {&Xlate_wrapper, &Compress_wrapper, &PosixCRC_wrapper})
        w->next = nullptr;
    switch (set) {
    case kChecksum:
        return &PosixCRC_wrapper;
    case kCompress:
        return &Compress_wrapper;
    case kXlate:
        return &Xlate_wrapper;
    case kAll:
        Xlate_wrapper.next = &Compress_wrapper;
        Compress_wrapper.next = &PosixCRC_wrapper;
        return &Xlate_wrapper;
    default:
        return nullptr;
    }
}

// The stream's buffer, large enough for 256 MiB of sections with headers.
std::vector<char> &stream_buf() {
    static std::vector<char> s(kTotal + (kTotal / 65536 + 1) * 64 + 4096);
    return s;
}

struct Writer {
    std::vector<char> area; // the piece's write buffer: 56 bytes of headroom, then a block
    asm_handle h;
    explicit Writer(size_t section) : area(64 + section + 16) {
        asm_handle_reset(&h);
        h.bucketless = 1;
    }
};

// Writes kTotal bytes in sections of the given size; the stream's bytes used.
size_t write_all(int set, size_t section, Writer &w) {
    std::vector<char> &buf = stream_buf();
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    asdf_wrapper *chain = chain_of(set);
    const Bytes &c = corpus();
    w.h.noshrink = w.h.nocompress = 0;
    Quit = 0;
    for (size_t done = 0; done < kTotal; done += section) {
        const unsigned char *src = &c[done % kCorpus];
        if (!asdf_output_section1(&x, w.area.data() + 64, (uint32_t)section, ASDF_DBDATA, &w.h,
                                  chain, (void *)src))
            abort();
    }
    return XDR_GETPOS(&x);
}

size_t read_all(size_t used, int bucketless, bool *in_place) {
    std::vector<char> &buf = stream_buf();
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)used, XDR_DECODE);
    asm_t *a = asm_state();
    asm_handle h;
    asm_handle_reset(&h);
    h.bucketless = bucketless;
    size_t got = 0;
    *in_place = true;
    while (got < kTotal) {
        asdf_hdr *hp = nullptr;
        char *payload = a->Buf1p;
        if (!asdf_read_section(&x, bucketless, 1, &hp, &a->Buf1allocp, &payload, &a->Buf1len))
            abort();
        asdf_hdr *in = asdf_unwrap_section(hp, &h, &payload, a);
        if (in == nullptr || in->type != ASDF_DBDATA)
            abort();
        if (payload < buf.data() || payload >= buf.data() + used)
            *in_place = false;
        benchmark::DoNotOptimize(payload[0]);
        got += in->length;
    }
    return got;
}

void BM_write(benchmark::State &st) {
    int set = int(st.range(0));
    size_t section = size_t(st.range(1));
    Writer w(section);
    for (auto _ : st)
        benchmark::DoNotOptimize(write_all(set, section, w));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kTotal));
    st.SetLabel(kSetNames[set]);
}

void BM_read(benchmark::State &st) {
    int set = int(st.range(0));
    size_t section = size_t(st.range(1));
    Writer w(section);
    bool in_place = false;
    for (auto _ : st) {
        // In-place unwrappers change the stream's buffer: a fresh stream each time.
        st.PauseTiming();
        size_t used = write_all(set, section, w);
        st.ResumeTiming();
        benchmark::DoNotOptimize(read_all(used, 1, &in_place));
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kTotal));
    st.SetLabel(kSetNames[set]);
}

void sets(benchmark::internal::Benchmark *b) {
    for (int s = 0; s < kSets; ++s)
        for (long size : {64L << 10, 1L << 20})
            b->Args({s, size});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_write)->Apply(sets);
// Every read needs a freshly written stream (untimed): a fixed few runs.
BENCHMARK(BM_read)->Apply(sets)->Iterations(4);

void BM_memcpy(benchmark::State &st) {
    size_t section = size_t(st.range(0));
    std::vector<char> &buf = stream_buf();
    const Bytes &c = corpus();
    for (auto _ : st) {
        for (size_t done = 0; done < kTotal; done += section)
            memcpy(buf.data() + done, &c[done % kCorpus], section);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_memcpy)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The CRC alone over the same bytes, and (with copy) followed by the copy a
// memory stream makes: the least a checksummed write into it can cost.
template <bool copy> void BM_crc(benchmark::State &st) {
    size_t section = size_t(st.range(0));
    std::vector<char> &buf = stream_buf();
    const Bytes &c = corpus();
    for (auto _ : st) {
        for (size_t done = 0; done < kTotal; done += section) {
            uint32_t s;
            init_posix_crc(&s);
            update_posix_crc(&s, &c[done % kCorpus], section);
            benchmark::DoNotOptimize(final_posix_crc(&s, section));
            if (copy)
                memcpy(buf.data() + done, &c[done % kCorpus], section);
        }
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kTotal));
}
BENCHMARK_TEMPLATE(BM_crc, false)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_crc, true)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Copies per payload byte of the plain path: on write the bytes the stream
// takes beyond the headers, plus one if the block was copied into the write
// buffer; on read none when the payload handed back lies in the stream.
void copies(size_t section, double *write_copies, double *read_copies) {
    Writer w(section);
    std::memset(w.area.data(), 0x5A, w.area.size());
    size_t used = write_all(kNone, section, w);
    size_t headers = (kTotal / section) * ASDF_HDR_SIZE;
    bool touched = false;
    for (size_t i = 64; i < 64 + section; ++i)
        if (w.area[i] != 0x5A)
            touched = true;
    *write_copies = double(used - headers) / double(kTotal) + (touched ? 1 : 0);
    bool in_place = false;
    read_all(used, 1, &in_place);
    *read_copies = in_place ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::string f = vdxbench::write_scratch("corpus", corpus().data(), kCorpus);
    double gz = vdxbench::tool_rate("gzip -1 -c '%s' >/dev/null", f, kCorpus, 3);

    vdxbench::RateReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    printf("\n256 MiB through the section engine over a memory stream, this run:\n");
    for (long size : {64L << 10, 1L << 20}) {
        std::string sz = std::to_string(size);
        double mc = rep.rate["BM_memcpy/" + sz];
        double crc = rep.rate["BM_crc<false>/" + sz];
        printf("-- sections of %ld KiB\n", size >> 10);
        for (int s = 0; s < kSets; ++s) {
            std::string args = std::to_string(s) + "/" + sz;
            double wr = rep.rate["BM_write/" + args],
                   rd = rep.rate["BM_read/" + args + "/iterations:4"];
            const char *ref_name = "memcpy";
            double ref = mc;
            if (s == kChecksum) {
                ref_name = "CRC alone";
                ref = crc;
            } else if (s == kCompress || s == kAll) {
                ref_name = "gzip -1";
                ref = gz;
            }
            std::string what = std::string("write ") + kSetNames[s];
            vdxbench::print_ratio(what.c_str(), wr, ref_name, ref);
            what = std::string("read ") + kSetNames[s];
            vdxbench::print_ratio(what.c_str(), rd, ref_name, ref);
        }
        vdxbench::print_ratio("write checksum", rep.rate["BM_write/1/" + sz], "CRC, then memcpy",
                              rep.rate["BM_crc<true>/" + sz]);
        double wc = 0, rc = 0;
        copies(size_t(size), &wc, &rc);
        printf("copies per byte, no wrappers: %.3f on write, %.0f on read (in place)\n", wc, rc);
    }
    printf("goals: none >= 0.5 of memcpy, checksum >= 0.8 of the CRC alone\n");
    vdxbench::remove_scratch();
    return 0;
}
