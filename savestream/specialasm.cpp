// Selection and options of the swap, raw and synthetic-data modules; the
// raw module's bounded read and the synthetic module's data blocks.
#include "savestream/specialasm.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "client/asdf_frame.h"
#include "client/cattr.h"
#include "client/savefile.h"
#include "rpc/xdr_int.h"
#include "savestream/asdf_engine.h"
#include "savestream/directive.h"
#include "savestream/extras.h"
#include "savestream/filedata.h"
#include "savestream/savefile_unix.h"
#include "savestream/asmstate.h"
#include "savestream/fileops.h"
#include "savestream/savehandle.h"
#include "util/catalog.h"
#include "util/print.h"

using namespace vdx::savestream;
using vdx::rpc::xdr::load_be32;
using vdx::rpc::xdr::store_be32;

const char *Swapasmname = "swapasm";
const char *Rawasmname = "rawasm";
const char *Bigasmname = "bigasm";
// Nonzero stamps every 32-bit word of a generated block with its offset; zero stamps the first
// word and leaves the rest zero. bigasm_fill_block writes by it and bigasm_check_block reads by
// it.
int Bigasm_checkall = 1;
// Distance in KB between progress messages in bigasm_save; 0 turns them off. The default gives one
// message per 1,024,000,000 bytes.
int Bigasm_progress_KB = 1000000;
// Byte limit for raw reads, where 0 means unbounded. rawasm_length sets it for each file and
// rawasm_read applies it, so it is shared state that must be set before a file's data is read.
zt_uint64_t Rawasm_length = 0;

namespace {

// The value of the first option that begins with flag: the rest of the
// word, or the next word when the rest is empty (null: none). found tells
// whether the option was there at all.
const char *option_value(idasm *options, const char *flag, bool *found) {
    size_t n = std::strlen(flag);
    *found = false;
    for (idasm *o = options; o != nullptr; o = o->next) {
        if (o->name == nullptr || std::strncmp(o->name, flag, n) != 0)
            continue;
        *found = true;
        // For flag "-L", the word "-L20k" yields "20k" here, while the two words "-L" and "20k"
        // yield the next node's name below.
        if (o->name[n] != '\0')
            return o->name + n;
        return o->next != nullptr ? o->next->name : nullptr;
    }
    return nullptr;
}

// Digits and an optional unit letter: b 512, k 1024, m 1024000 bytes.
bool parse_length(const char *text, zt_uint64_t *out) {
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || errno == ERANGE)
        return false;
    zt_uint64_t unit = 1;
    switch (*end) {
    case '\0':
        break;
    case 'b':
    case 'B':
        unit = 512;
        break;
    case 'k':
    case 'K':
        unit = 1024;
        break;
    case 'm':
    case 'M':
        unit = 1024000;
        break;
    default:
        return false;
    }
    // Only one unit letter may follow the digits: "3k" passes and becomes 3072, "3kb" is refused.
    if (*end != '\0' && end[1] != '\0')
        return false;
    // Zero is refused because a stored length of 0 means no limit. Dividing the maximum by the
    // unit tests for overflow without performing the multiplication that could overflow.
    if (v == 0 || v > UINT64_MAX / unit)
        return false;
    *out = v * unit;
    return true;
}

} // namespace

VDX_BEGIN_DECLS

int swapasm_query(asm_savectx *ctx, void *status) {
    // The default query decides the outcome. The size test below only adds a debug message for
    // files of 2147483648 bytes or more and never changes the result.
    int r = default_query(ctx, status);
    auto *st = static_cast<const zt_stat_t *>(status);
    if (r == 1 && st != nullptr && (zt_uint64_t)st->st_size64 >= (zt_uint64_t{1} << 31))
        dprintf(1, "Backing up swapasm file > 2 gig, `%s'.\n",
                ctx->name != nullptr ? ctx->name : "");
    return r;
}

int rawasm_query(asm_savectx *ctx, void *) {
    if (Vflag > 2)
        printerr(asm_cat(36, "rawasm queryfunc %s%s%s\n"), ctx->name != nullptr ? ctx->name : "",
                 "", "");
    return 1;
}

int bigasm_query(asm_savectx *ctx, void *status) {
    return default_query(ctx, status);
}

// Sets Rawasm_length from the -L option. Returns 1 when a length was stored or none was given, and
// 0 when the text does not parse, in which case Rawasm_length keeps its previous value.
int rawasm_length(idasm *options, const char *name) {
    if (name == nullptr)
        name = "";
    bool found = false;
    const char *text = option_value(options, "-L", &found);
    if (!found || text == nullptr) {
        // The length belongs to the file whose options name it: a later
        // device without one is read whole.
        if (Rawasm_length != 0 && Vflag > 1)
            printerr(asm_cat(31, "rawasm new no length value for %s%s%s\n"), name, "", "");
        else if (!found && Vflag > 2)
            printerr(asm_cat(35, "rawasm no length specified for %s%s%s\n"), name, "", "");
        Rawasm_length = 0;
        return 1;
    }
    zt_uint64_t v = 0;
    if (!parse_length(text, &v)) {
        printerr(asm_cat(30, "bad length `%s'\n"), text);
        printerr(asm_cat(32, "rawasm unknown -L length string `%s' for %s\n"), text, name);
        return 0;
    }
    if (v != Rawasm_length && Vflag > 1)
        printerr(asm_cat(33, "rawasm new length value of %lu for %s%s\n"), (unsigned long)v, name,
                 "");
    else if (v == Rawasm_length && Vflag > 2)
        printerr(asm_cat(34, "rawasm length value of %lu for %s%s\n"), (unsigned long)v, name, "");
    Rawasm_length = v;
    return 1;
}

// Reads at most length bytes, stopping at Rawasm_length when a limit is set. Returns the byte
// count, 0 at the end, or -1 with errno set to EIO if the device runs out before the limit.
long rawasm_read(void *handle, void *buffer, long length) {
    if (asm_read_func == nullptr)
        file_init();
    auto *h = static_cast<asm_handle *>(handle);
    if (length <= 0)
        return 0;
    if (Rawasm_length == 0)
        return (long)asm_read_func(h, buffer, (size_t)length);
    // This test must come before the subtraction below, which is unsigned and would wrap to a huge
    // remainder if the offset were past the limit.
    if (h->offset >= Rawasm_length)
        return 0;
    zt_uint64_t left = Rawasm_length - h->offset;
    // With a limit of 3072 and an offset of 3000, a request for 8192 bytes is cut to 72.
    size_t want = (zt_uint64_t)length < left ? (size_t)length : (size_t)left;
    ssize_t got = asm_read_func(h, buffer, want);
    // The limit has not been reached here, so an empty read means the data ended early. Returning
    // 0 would look like a normal end, so it becomes an error. Negative results pass through
    // unchanged.
    if (got == 0) {
        printerr(asm_cat(29, "rawasm expected EOF at offset %s before %lu bytes read\n"),
                 std::to_string(h->offset).c_str(), (unsigned long)Rawasm_length);
        errno = EIO;
        return -1;
    }
    return (long)got;
}

// Size in bytes of the data to generate: the -S amount in KB if usable, otherwise the regular
// file's own size, otherwise 0. Either way the result is a multiple of 1024, so blocks cut from it
// hold whole 32-bit words.
zt_uint64_t bigasm_size(idasm *options, const zt_stat_t *status) {
    bool found = false;
    const char *text = option_value(options, "-S", &found);
    if (text != nullptr) {
        uint32_t kb = 0;
        // A malformed or zero amount is reported and then ignored, falling through to the file's
        // size. The cast widens kb before multiplying, so large amounts do not overflow 32 bits.
        if (vdx_parse_amount(text, &kb) && kb > 0)
            return (zt_uint64_t)kb * 1024;
        printerr(asm_cat(80, "ignoring bad %s -S<size> arg `%s'\n"), Bigasmname, text);
    }
    if (status == nullptr || !S_ISREG(status->st.st_mode))
        return 0;
    zt_uint64_t size = (zt_uint64_t)status->st_size64;
    // Rounds up to a whole KB: 1500 becomes 2048, and 2048 stays 2048, so applying it again to an
    // already rounded status gives the same size.
    return (size + 1023) / 1024 * 1024;
}

// Writes big-endian words holding the low 32 bits of their own byte offset. A block at offset 1024
// starts 1024, 1028, 1032. Bytes past the last whole word are left untouched.
void bigasm_fill_block(unsigned char *block, size_t length, zt_uint64_t offset) {
    size_t words = length / 4;
    if (Bigasm_checkall) {
        for (size_t i = 0; i < words; ++i)
            store_be32(block + 4 * i, (uint32_t)(offset + 4 * i));
    } else {
        std::memset(block, 0, words * 4);
        if (words > 0)
            store_be32(block, (uint32_t)offset);
    }
}

// Recomputes the words bigasm_fill_block would have written at this offset and stops at the first
// mismatch. Returns 1 for a match, 0 otherwise; a block shorter than one word counts as a match.
int bigasm_check_block(const unsigned char *block, size_t length, zt_uint64_t offset) {
    size_t words = length / 4;
    if (words == 0)
        return 1;
    // A zero-filled block carries only its first word.
    bool first_only = !Bigasm_checkall || (words > 1 && load_be32(block + 4) == 0);
    size_t n = first_only ? 1 : words;
    for (size_t i = 0; i < n; ++i) {
        uint32_t want = (uint32_t)(offset + 4 * i), got = load_be32(block + 4 * i);
        if (got != want) {
            printerr(asm_cat(86, "expected data value %lu, got %lu"), (unsigned long)want,
                     (unsigned long)got);
            return 0;
        }
    }
    return 1;
}

VDX_END_DECLS

namespace {

// False for directory contents, entries with file id 0, hard links and symbolic links, for which
// swapasm_save skips the extras.
bool extras_apply(const uca *a) {
    return !(ca_is_dircont_func(a) || ca_fileid_func(a) == 0 || ca_is_hardlink_func(a) ||
             ca_is_symlink_func(a));
}

bool sections_on(const asm_savectx *ctx) {
    return ctx->settings != nullptr && ctx->settings->sections != 0;
}

const char *name_of(const asm_savectx *ctx) {
    return ctx->name != nullptr ? ctx->name : "";
}

// The size lives in three places, the attributes and two status fields. Changing them together
// keeps code that reads any one of them consistent.
void set_size(uca *a, zt_stat_t *st, zt_uint64_t size) {
    ca_set_size_func(a, size);
    st->st.st_size = static_cast<off_t>(size);
    st->st_size64 = static_cast<zt_off64_t>(size);
}

} // namespace

VDX_BEGIN_DECLS

char *DestSv = nullptr;

// Counts the file as if it were empty, since swapasm_save sends no file data. The real size and
// status are put back afterwards, so the caller sees both unchanged.
int swapasm_count(asm_savectx *ctx, uca *a, zt_stat_t *st) {
    if (a == nullptr || st == nullptr)
        return ASM_STATUS_WELL;
    const zt_uint64_t uasize = ca_size_func(a);
    // The copy has to be taken before set_size overwrites the status.
    const zt_stat_t saved = *st;
    dprintf(2, "swapasm_count: uasize64 = %s, stsize64 = %s\n", std::to_string(uasize).c_str(),
            std::to_string(st->st_size64).c_str());
    set_size(a, st, 0);
    st->st_blocks64 = 0;
    st->st.st_blocks = 0;
    int r = default_count(ctx, a, st);
    ca_set_size_func(a, uasize);
    *st = saved;
    return r;
}

int swapasm_save(asm_savectx *ctx, uca *a, zt_stat_t *st) {
    // Decided once, so that extras_init before the save record and extras_save after it run as a
    // pair or not at all.
    const bool extras = sections_on(ctx) && extras_apply(a);
    asm_handle h{};
    std::unique_ptr<char[]> buf;
    start_save_handle(ctx, a, st, -1, &h, buf);
    if (h.status != ASM_STATUS_WELL)
        return h.status;
    if (extras)
        extras_init(ctx, a, &h);
    if (output_saverec(ctx, a, &h) != ASM_STATUS_WELL)
        return h.status;
    if (Vflag > 1)
        printerr(asm_cat(317, "%s: no file data saved for %s (%s)\n"), Swapasmname, name_of(ctx),
                 asm_state()->Name);
    if (extras)
        extras_save(ctx, a, &h);
    asm_fini_save_handle_func(ctx, a, &h);
    return h.status;
}

int rawasm_save(asm_savectx *ctx, uca *a, zt_stat_t *st) {
    asm_handle h{};
    std::unique_ptr<char[]> buf;
    start_save_handle(ctx, a, st, 1, &h, buf);
    if (h.status != ASM_STATUS_WELL) {
        // The descriptor may already be open when the start fails, so it is closed here and marked
        // -1 to show it is no longer held.
        if (h.fd >= 0) {
            asm_close_func(h.fd);
            h.fd = -1;
        }
        return h.status;
    }
    // DestSv replaces the name only while the save record is written. The original pointer goes
    // back before the result is checked, so the context is restored on failure as well.
    char *const own_name = ctx->name;
    if (DestSv != nullptr) {
        dprintf(1, "Map file name from %s to %s.\n", name_of(ctx), DestSv);
        ctx->name = DestSv;
    }
    int r = output_saverec(ctx, a, &h);
    ctx->name = own_name;
    if (r != ASM_STATUS_WELL)
        return h.status;
    // Runs for each file before its data is sent, because Rawasm_length would otherwise still hold
    // the previous file's limit. The list's first node is skipped and options start at the next
    // one.
    rawasm_length(ctx->asmlist != nullptr ? ctx->asmlist->next : nullptr, name_of(ctx));
    if (sections_on(ctx))
        asdf_save_data(ctx, a, &h);
    else
        non_asdf_save_data(ctx, a, &h);
    asm_fini_save_handle_func(ctx, a, &h);
    return h.status;
}

// Counts the generated size instead of the file's own. Unlike swapasm_count, it leaves the new
// size in both the attributes and the status.
int bigasm_count(asm_savectx *ctx, uca *a, zt_stat_t *st) {
    if (a == nullptr || st == nullptr)
        return ASM_STATUS_WELL;
    set_size(a, st, bigasm_size(ctx->asmlist != nullptr ? ctx->asmlist->next : nullptr, st));
    return default_count(ctx, a, st);
}

int bigasm_save(asm_savectx *ctx, uca *a, zt_stat_t *st) {
    const char *name = name_of(ctx);
    asm_handle h{};
    std::unique_ptr<char[]> buf;
    start_save_handle(ctx, a, st, -1, &h, buf);
    if (h.status != ASM_STATUS_WELL)
        return h.status;
    // Computed before set_size changes the status, then used for both the recorded size and the
    // loop below, so the record and the generated data agree.
    const zt_uint64_t size =
        bigasm_size(ctx->asmlist != nullptr ? ctx->asmlist->next : nullptr, st);
    set_size(a, st, size);
    ca_set_blocks_func(a, 0);
    st->st_blocks64 = 0;
    st->st.st_blocks = 0;
    if (output_saverec(ctx, a, &h) != ASM_STATUS_WELL)
        return h.status;
    unsigned int len = 0;
    char *area = get_read_buf(&h, &len, 56);
    // The first 56 bytes of the buffer are kept free ahead of the data, and the rest is cut to
    // whole KB: a length of 32768 leaves 32712, giving a block of 31744. Testing len > 56 first
    // prevents unsigned wraparound.
    const size_t block = area != nullptr && len > 56 ? (len - 56) / 1024 * 1024 : 0;
    // A missing or too small buffer counts as failure even when size is 0. With a usable buffer
    // and size 0, the loop is skipped and the save is still finished.
    bool ok = block > 0;
    if (ok && Vflag > 0) {
        char text[64];
        printerr(asm_cat(81, "%s: generating %s for %s\n"), Bigasmname,
                 vdx_amount_bytes(size, text), name);
    }
    const zt_uint64_t step = zt_uint64_t{1024} * static_cast<zt_uint64_t>(Bigasm_progress_KB);
    for (zt_uint64_t done = 0; ok && done < size;) {
        const size_t n = static_cast<size_t>(std::min<zt_uint64_t>(block, size - done));
        auto *p = reinterpret_cast<unsigned char *>(area + 56);
        bigasm_fill_block(p, n, done);
        ok = asdf_output_section1(ctx->xdrs, area + 56, static_cast<uint32_t>(n), ASDF_BIGASM, &h,
                                  nullptr, nullptr) == 1;
        const zt_uint64_t before = done;
        done += n;
        h.offset = done;
        // The quotient changes when this block crosses a multiple of step, so a message appears at
        // most once per block. Testing step > 0 first avoids dividing by zero.
        if (ok && step > 0 && done / step != before / step && (Vflag > 0 || Debug > 0)) {
            char text[64];
            printerr(asm_cat(82, "%s: saved %s for %s\n"), Bigasmname, vdx_amount_bytes(done, text),
                     name);
        }
    }
    // The stream is finished only if every section went out; a failure at any stage ends in the
    // single error report below.
    if (ok && !savefile_fini(ctx->xdrs, h.bucketless, &h.checksum))
        ok = false;
    if (!ok) {
        h.status = ASM_STATUS_ERROR;
        printerr(asm_cat(83, "bigasm save failed for %s\n"), name);
    }
    return h.status;
}

VDX_END_DECLS
