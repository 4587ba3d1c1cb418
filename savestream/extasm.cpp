// External modules: programs that save or recover files the built-in modules
// do not handle. A save child runs once over the files queued for it and
// writes save records on its standard output; a recover child reads files
// from a pipe on its standard input and stays alive for later files of its
// module (up to three at once).
#include "savestream/extasm.h"
#include "savestream/directive_int.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client/asdf_frame.h"
#include "client/child.h"
#include "client/mkdirs.h"
#include "client/savefile.h"
#include "rpc/xdr_stream.h"
#include "savestream/asdf_engine.h"
#include "savestream/directive.h"
#include "savestream/recover.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/ztinit.h"

using namespace vdx::savestream;

namespace {

// Runs module programs as child processes joined to this one by pipes. On save, extern_save starts
// one child for a queue entry, reads its records or byte counts, then waits and turns the exit
// code into a status. On recover, extern_recover gets a child from open_asmport, which reuses or
// starts one, and feeds it a header and data; close_asmport ends it. copy_file_data moves one
// file's data for both directions. The recover side shares the lists running and failed_ports, the
// count nrunning and the flag all_well, so a port has to leave through close_asmport to keep them
// in step.
const char *asm_name_of(const idasm *list) {
    return list != nullptr && list->name != nullptr ? list->name : asm_cat(135, "(unknown)");
}

// Process-wide recover children.
asmport *running = nullptr;
// Ports whose end mark could not be sent. open_asmport refuses a module found here, so a broken
// program is not started again for every later file.
asmport *failed_ports = nullptr;
int nrunning = 0;
// Starts at 1 and is raised to port_max by open_asmport; it is not lowered again.
int port_limit = 1;
const int port_max = 3;
// Cleared by the first child that ends badly and not set again; free_asmport(0) returns it.
int all_well = 1;

bool builtin_recover_name(const char *name) {
    for (asmrfunc *f = Asmrfuncs; f != nullptr; f = f->next)
        if (std::strcmp(f->name, name) == 0)
            return true;
    return false;
}

bool builtin_save_name(const char *name) {
    for (asmsfunc *f = Asmsfuncs; f != nullptr; f = f->next)
        if (f->name != nullptr && std::strcmp(f->name, name) == 0)
            return true;
    return std::strcmp(name, Asmname) == 0;
}

void keep_fd(uint32_t *set, int fd) {
    // One bit per descriptor: 35 sets bit 3 of word 1. Numbers outside the mask, -1 among them,
    // are ignored.
    if (fd >= 0 && fd < VDX_FDMASK_BITS)
        set[fd / 32] |= 1u << (fd % 32);
}

} // namespace

VDX_BEGIN_DECLS

char **build_asm_argv(idasm *asmlist, idasm *files, const char *program, const char *path,
                      int stream) {
    asm_t *a = asm_state();
    // The vector points into these static buffers, so a second call overwrites the option texts of
    // the first; a vector has to be used up before another is built. tbuf has room for "-t", 20
    // digits and the terminator, 23 bytes.
    static char tbuf[24], ibuf[10], zbuf[14], cbuf[12], pbuf[24];
    std::vector<const char *> v;
    v.push_back(program);
    switch (a->Mode) {
    case 's':
        v.push_back("-s");
        if (a->Bflg)
            v.push_back("-b");
        if (stream)
            v.push_back("-e");
        if (path != nullptr && *path != '\0') {
            v.push_back("-p");
            v.push_back(path);
        }
        if (a->When != 0) {
            std::snprintf(tbuf, sizeof tbuf, "-t%lu", (unsigned long)a->When);
            v.push_back(tbuf);
        }
        if (a->Ignor)
            v.push_back("-i");
        if (a->Xflg)
            v.push_back("-x");
        break;
    case 'r':
        v.push_back("-r");
        if (a->Iflg != 'n') {
            std::snprintf(ibuf, sizeof ibuf, "-i%c", a->Iflg);
            v.push_back(ibuf);
        }
        if (std::strcmp(a->Sufx, ".R") != 0) {
            std::snprintf(zbuf, sizeof zbuf, "-z%.11s", a->Sufx);
            v.push_back(zbuf);
        }
        // Here -t is the number of Cfp's descriptor, where save mode uses it for When. The number
        // means something only if the child inherits that descriptor, so open_asmport puts it in
        // the keep mask.
        if (a->Cfp != nullptr) {
            std::snprintf(cbuf, sizeof cbuf, "-t%u", (unsigned)fileno(a->Cfp));
            v.push_back(cbuf);
        }
        if (a->Perm != 0) {
            std::snprintf(pbuf, sizeof pbuf, "-p%d", a->Perm);
            v.push_back(pbuf);
        }
        break;
    case 'v':
        v.push_back("-c");
        break;
    default:
        break;
    }
    if (a->Unconditional == 1)
        v.push_back("-u");
    if (a->Nflg)
        v.push_back("-n");
    for (int i = 0; i < Vflag; ++i)
        v.push_back("-v");
    for (const idasm *o = asmlist != nullptr ? asmlist->next : nullptr; o != nullptr; o = o->next)
        v.push_back(o->name);
    // Everything before this index is an option and keeps its dash; only the file names behind it
    // may get "./".
    size_t nfixed = v.size();
    // Counted first: the vector and every "./" name are sized to fit.
    size_t text = 0;
    for (const idasm *f = files; f != nullptr; f = f->next) {
        v.push_back(f->name);
        // Two bytes for "./" and one for the terminator: "-x" takes 5.
        if (f->name[0] == '-')
            text += std::strlen(f->name) + 3;
    }
    // The pointers come first and the rewritten names behind them in the same block. Other strings
    // are borrowed from the lists, program and path, which have to outlive the vector.
    char **out = static_cast<char **>(std::malloc((v.size() + 1) * sizeof(char *) + text));
    if (out == nullptr) {
        printerr(asm_cat(114, "malloc failed for string space to exec ASM %s\n"),
                 asm_name_of(asmlist));
        return nullptr;
    }
    char *room = reinterpret_cast<char *>(out + v.size() + 1);
    for (size_t i = 0; i < v.size(); ++i) {
        if (i >= nfixed && v[i][0] == '-') {
            size_t n = std::strlen(v[i]);
            room[0] = '.';
            room[1] = '/';
            std::memcpy(room + 2, v[i], n + 1);
            out[i] = room;
            room += n + 3;
        } else {
            out[i] = const_cast<char *>(v[i]);
        }
    }
    out[v.size()] = nullptr;
    return out;
}

void report_unsaved_files(idasm *files) {
    asm_t *a = asm_state();
    if (files == nullptr)
        return;
    if (files->next != nullptr) {
        std::string names;
        for (const idasm *f = files; f != nullptr; f = f->next)
            names += esc_name(f->name) + (f->next != nullptr ? " " : "");
        printerr((std::string(
                      asm_cat(124, "The following files in %s were not successfully saved:\n\t")) +
                  "%s\n")
                     .c_str(),
                 esc_name(a->Name).c_str(), names.c_str());
    } else {
        printerr(asm_cat(125, "%s%s was not successfully saved\n"), esc_name(a->Name).c_str(),
                 esc_name(files->name).c_str());
    }
}

// Copies in one of two layouts chosen by the header's magic: sections, where chain applies outside
// the modes r and v, or counted chunks, where filter applies. Both then share one tail that reads
// the checksum from in and finishes the file on out.
int copy_file_data(void *ctx, sfhead *header, XDR *in, XDR *out,
                   int (*filter)(XDR *, char *, u_int, sfhead *), asdf_wrapper *chain) {
    (void)ctx;
    asm_t *a = asm_state();
    asm_handle h;
    asm_handle_reset(&h);
    h.bucketless = header->sf_magic != SF_MAGIC_WRAPPED;
    const char *name = header->sf_sr.sr_name != nullptr ? header->sf_sr.sr_name : "";
    if (Vflag > 0 && ((!h.bucketless && filter != nullptr) || (h.bucketless && chain != nullptr)))
        ztfprintf(
            stderr, "[%s: -%c %s]\n",
            asm_name_of(header->sf_sr.sr_ar != nullptr ? header->sf_sr.sr_ar->ar_args : nullptr),
            a->Mode, esc_name(name).c_str());
    bool ok = true;
    bool ended = false;
    if (h.bucketless) {
        while (ok) {
            asdf_hdr *hp = nullptr;
            char *payload = a->Buf1p;
            if (!asdf_read_section(in, 1, 1, &hp, &a->Buf1allocp, &payload, &a->Buf1len)) {
                ok = false;
                break;
            }
            do_alignment(&a->Buf1allocp, &a->Buf1p);
            if (hp->type < 0x100) {
                ended = true;
                break;
            }
            if (a->Mode == 'r' || a->Mode == 'v') {
                asdf_hdr *inner = hp;
                if (hp->length > 0)
                    inner = asdf_unwrap_section(hp, &h, &payload, a);
                if (inner == nullptr) {
                    ok = false;
                    break;
                }
                asdf_hdr copy{inner->type, inner->length};
                ok = asdf_write_section(out, 0, &copy, payload) != 0;
            } else {
                ok = asdf_output_section(out, payload, hp->length, hp->type, &h, chain) != 0;
            }
        }
    } else {
        char scratch[9000];
        while (ok) {
            bool_t more = FALSE;
            if (!__zent_xdr_bool(in, &more)) {
                ok = false;
                break;
            }
            if (!more) {
                ended = true;
                break;
            }
            u_int len = sizeof scratch;
            char *p = xdr_fastbytes(in, scratch, &len);
            if (p == nullptr) {
                ok = false;
                break;
            }
            if (filter != nullptr) {
                ok = filter(out, p, len, header) == ASM_STATUS_WELL;
            } else {
                if (a->Mode == 's' && !check_ss_cutoff(out)) {
                    ok = false;
                    break;
                }
                // Without a filter a chunk goes out as it came in: a TRUE flag, then its counted
                // bytes.
                bool_t t = TRUE;
                ok = __zent_xdr_bool(out, &t) && __zent_xdr_bytes(out, &p, &len, 9000);
            }
        }
    }
    // A copy that stopped early leaves part of the file in the stream. Reading it off brings in to
    // the checksum, and past that to the next header.
    if (!ended && ok == false)
        (void)consume_filedata(in, 0, h.bucketless);
    uint32_t sum = 0;
    if (!xdr_checksum(in, &sum)) {
        sum = 0;
        ok = false;
    }
    // A call with no bytes tells the filter that the data is over, and lets it finish its output
    // before savefile_fini.
    if (!h.bucketless && filter != nullptr && filter(out, nullptr, 0, header) != ASM_STATUS_WELL)
        ok = false;
    if (!savefile_fini(out, h.bucketless, &sum))
        ok = false;
    return ok && h.status != ASM_STATUS_ERROR ? 1 : 0;
}

// Works in a fixed order: end mark, close, wait, unlink. p has to be on the running list, as
// nrunning drops regardless. The port is freed once the mark got through, so the caller must not
// touch it afterwards. The result is 1 only if the mark was sent and the child exited with 0; a
// close error is just printed.
int close_asmport(asmport *p) {
    // A child that took its last file is forgotten however it ended; one
    // that could not be fed stays on the failed list.
    bool flushed = false;
    if (p->xdrs_open) {
        // FALSE stands where the next file header would start. The flush comes before XDR_DESTROY,
        // or the mark could be lost in the buffer.
        bool_t f = FALSE;
        flushed = __zent_xdr_bool(&p->xdrs, &f) && xdrfr_flush(&p->xdrs) != 0;
        XDR_DESTROY(&p->xdrs);
        p->xdrs_open = 0;
    }
    if (!flushed)
        printerr(asm_cat(136, "asm %s cannot be invoked or died unexpectedly\n"),
                 asm_name_of(p->asmlist));
    bool good = flushed;
    // Closing precedes the wait: a child that reads its input to the end would otherwise wait for
    // us while we wait for it.
    if (p->fd >= 0) {
        if (close(p->fd) != 0) {
            int e = errno;
            printerr(asm_cat(137, "shutdown error on close for asm %s: %s\n"),
                     asm_name_of(p->asmlist), strerror(e));
        }
        p->fd = -1;
    }
    if (p->pid > 0) {
        int st = 0;
        if (waitchild(p->pid, &st, 0) < 0) {
            int e = errno;
            printerr(asm_cat(130, "wait for %s: %s\n"), asm_name_of(p->asmlist), strerror(e));
            good = false;
        } else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            good = false;
        }
        p->pid = -1;
    }
    for (asmport **pp = &running; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == p) {
            *pp = p->next;
            break;
        }
    }
    --nrunning;
    if (flushed) {
        idlistfree(p->asmlist);
        std::free(p);
    } else {
        p->next = failed_ports;
        failed_ports = p;
    }
    if (!good)
        all_well = 0;
    return good ? 1 : 0;
}

int free_asmport(int which) {
    if (which == 0) {
        while (running != nullptr)
            close_asmport(running);
        return all_well;
    }
    // open_asmport moves a used port to the head, so the tail has gone unused longest.
    asmport *last = running;
    if (last == nullptr)
        return 1;
    while (last->next != nullptr)
        last = last->next;
    return close_asmport(last);
}

// Looks in failed_ports, then in running, and starts a child only if neither holds the module.
// Null means there is no port to feed. A port with xdrs_open 0 means the spawn failed; the caller
// hands it to close_asmport, which files it under failed_ports.
asmport *open_asmport(idasm *asmlist) {
    asm_t *a = asm_state();
    // With SIGPIPE ignored, writing to a child that has died returns an error instead of ending
    // this process.
    if (running == nullptr && failed_ports == nullptr) {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        regevent(SIGPIPE, &ign);
    }
    const char *aname = asm_name_of(asmlist);
    for (asmport *f = failed_ports; f != nullptr; f = f->next) {
        if (ideq(f->asmlist, asmlist)) {
            printerr(asm_cat(138, "error running %s, skipping recover of %s\n"), aname,
                     esc_name(a->Name).c_str());
            return nullptr;
        }
    }
    for (asmport **pp = &running; *pp != nullptr; pp = &(*pp)->next) {
        if (ideq((*pp)->asmlist, asmlist)) {
            asmport *p = *pp;
            *pp = p->next;
            p->next = running;
            running = p;
            return p;
        }
    }
    char buffer[1024];
    char *program = nullptr;
    const char *lookup = builtin_recover_name(aname) ? Asmname : aname;
    // program_found honours the host's stand-in for the program search.
    if (!program_found(lookup) || !mkexecpath(lookup, buffer, &program))
        return nullptr;
    char **argv = build_asm_argv(asmlist, nullptr, program, nullptr, 0);
    if (argv == nullptr)
        return nullptr;
    // Until one of these flags is seen a single child may run, so switching modules ends the
    // previous one. Afterwards up to three stay open.
    if (a->Iflg == 'Y' || a->Iflg == 'N' || a->Nflg)
        port_limit = port_max;
    // Makes room before the new port is counted: at limit 3 with 3 running, the least recently
    // used one is ended.
    while (nrunning >= port_limit && running != nullptr)
        free_asmport(1);
    asmport *p = static_cast<asmport *>(std::calloc(1, sizeof(asmport)));
    if (p == nullptr) {
        printerr(asm_cat(139, "malloc failed, cannot set up %s\n"), aname);
        std::free(argv);
        return nullptr;
    }
    p->fd = -1;
    p->pid = -1;
    int fds[2];
    if (pipe(fds) != 0) {
        int e = errno;
        printerr(asm_cat(140, "cannot set up %s, failed pipe setup: %s\n"), aname, strerror(e));
        std::free(p);
        std::free(argv);
        return nullptr;
    }
    // Children started later must not inherit this write end: while a copy stays open, closing
    // ours would not give the reader an end of file.
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    errno = 0;
    if (!xdrfd_create(&p->xdrs, fds[1], XDR_ENCODE)) {
        int e = errno;
        if (e != 0)
            printerr(asm_cat(141, "xdrfd_create failed: %s\n"), strerror(e));
        else
            printerr("%s", asm_cat(142, "unknown error"));
        close(fds[0]);
        close(fds[1]);
        std::free(p);
        std::free(argv);
        return nullptr;
    }
    p->xdrs_open = 1;
    p->fd = fds[1];
    // The port outlives the file header that asmlist comes from, so it needs its own copy.
    p->asmlist = iddup(asmlist);
    p->next = running;
    // Listed and counted before the spawn, so that close_asmport can take the port off in the same
    // way when the spawn fails.
    running = p;
    ++nrunning;
    uint32_t keep[VDX_FDMASK_WORDS] = {};
    if (a->Cfp != nullptr)
        keep_fd(keep, fileno(a->Cfp));
    int stdfds[3] = {fds[0], -1, -1};
    pid_t pid = spawn(0, argv, keep, stdfds, nullptr);
    std::free(argv);
    // With the read end held by the child alone, its death shows up here as a write error rather
    // than as a full pipe that blocks.
    close(fds[0]);
    if (pid < 0) {
        int e = errno;
        printerr(asm_cat(143, "cannot fork external ASM `%s' for %s: %s"), aname,
                 esc_name(a->Name).c_str(), strerror(e));
        printerr("\n");
        XDR_DESTROY(&p->xdrs);
        p->xdrs_open = 0;
        close(p->fd);
        p->fd = -1;
        return p;
    }
    p->pid = pid;
    return p;
}

int extern_recover(asm_recover_ctx *ctx, sfhead *header,
                   int (*filter)(XDR *, char *, u_int, sfhead *)) {
    saverec *sr = &header->sf_sr;
    idasm *asmlist = sr->sr_ar != nullptr ? sr->sr_ar->ar_args : nullptr;
    const char *aname = asm_name_of(asmlist);
    const char *name = sr->sr_name != nullptr ? sr->sr_name : "";
    asmport *p = open_asmport(asmlist);
    if (p == nullptr || !p->xdrs_open) {
        // The file's data is still unread in the recover stream and has to be passed over to reach
        // the next file.
        recover_skip(ctx, header);
        if (p != nullptr)
            close_asmport(p);
        return ASM_STATUS_WARNING;
    }
    if (!xdr_sfhead(&p->xdrs, header)) {
        printerr(asm_cat(144, "error transferring file %s to %s"), esc_name(name).c_str(), aname);
        printerr("\n");
        recover_skip(ctx, header);
        close_asmport(p);
        return ASM_STATUS_WARNING;
    }
    // No recover_skip follows a failure here, because copy_file_data reads off the rest of the
    // file itself. The flush sends the whole file to the child now rather than with the next one.
    if (copy_file_data(ctx, header, ctx->xdrs, &p->xdrs, filter, nullptr) &&
        xdrfr_flush(&p->xdrs) != 0)
        return ASM_STATUS_WELL;
    // A child that ended well gives no cause for the failed copy, hence "unknown error". aname
    // comes from the header's list, not the port's, so it can still be printed after the port is
    // freed.
    if (close_asmport(p))
        printerr(asm_cat(145, "unknown error running %s on file %s\n"), aname,
                 esc_name(name).c_str());
    else
        printerr(asm_cat(146, "error running %s, cannot recover file %s\n"), aname,
                 esc_name(name).c_str());
    return ASM_STATUS_WARNING;
}

char *read_asm_records(asm_savectx *ctx, asm_work *entry, int fd,
                       int (*filter)(XDR *, char *, u_int, sfhead *)) {
    asm_t *a = asm_state();
    static char error_text[1200];
    const char *aname = asm_name_of(entry->asmlist);
    XDR in{};
    if (!xdrfd_create(&in, fd, XDR_DECODE)) {
        close(fd);
        std::snprintf(error_text, sizeof error_text, "%s", asm_cat(115, "no memory"));
        return error_text;
    }
    char *err = nullptr;
    asdf_wrapper *chain = ctx->settings != nullptr ? ctx->settings->wrappers : nullptr;
    // With Nflg set nothing is read, and the pipe is just closed.
    while (!a->Nflg) {
        // Zeroed for each file, because decoding fills in allocated members that are freed before
        // the pass ends.
        sfhead h{};
        if (!xdr_sfhead(&in, &h)) {
            __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &h.sf_sr);
            std::snprintf(error_text, sizeof error_text,
                          asm_cat(116, "%s: bad save stream from external `%s'\n"), getMyname(),
                          aname);
            err = error_text;
            break;
        }
        // The child's end mark stops here; passed on, it would put an end mark in the middle of
        // the host's stream.
        if (!h.sf_more) {
            __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &h.sf_sr);
            break;
        }
        bool ok = xdr_sfhead(ctx->xdrs, &h) != 0;
        if (!ok) {
            std::snprintf(error_text, sizeof error_text, "%s",
                          asm_cat(119, "error encoding file\n"));
            err = error_text;
        } else if (!copy_file_data(ctx, &h, &in, ctx->xdrs, filter, chain)) {
            std::snprintf(error_text, sizeof error_text,
                          asm_cat(116, "%s: bad save stream from external `%s'\n"), getMyname(),
                          aname);
            err = error_text;
        }
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &h.sf_sr);
        if (err != nullptr)
            break;
    }
    XDR_DESTROY(&in);
    // Closed before extern_save waits, so a child still writing fails instead of blocking on a
    // full pipe.
    close(fd);
    return err;
}

char *read_asm_counts(asm_savectx *ctx, int fd, int filter_percent) {
    static char error_text[1200];
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        std::snprintf(error_text, sizeof error_text,
                      asm_cat(120, "%s: fdopen for read from %s failed\n"), getMyname(), "ASM");
        return error_text;
    }
    char t1[64], t2[64], t3[64];
    unsigned long h[6] = {};
    // Each count is 16 hex digits read as two halves of 8, so three words and six numbers make 9
    // results. With fewer, the counters in ctx stay untouched.
    int n = std::fscanf(f,
                        "%63s records (0x%08lx%08lx)\n%63s header bytes (0x%08lx%08lx) \n%63s "
                        "data bytes (0x%08lx%08lx) \n",
                        t1, &h[0], &h[1], t2, &h[2], &h[3], t3, &h[4], &h[5]);
    std::fclose(f);
    if (n < 9) {
        std::snprintf(error_text, sizeof error_text,
                      asm_cat(121, "%s: can't parse results from %s\n"), getMyname(), "ASM");
        return error_text;
    }
    // High half first: 0000000100000002 is read as 1 and 2 and gives 4294967298.
    zt_uint64_t recs = (zt_uint64_t)h[0] << 32 | h[1];
    zt_uint64_t hbytes = (zt_uint64_t)h[2] << 32 | h[3];
    zt_uint64_t dbytes = (zt_uint64_t)h[4] << 32 | h[5];
    dprintf(5, "Input from ext asm: recs = %s, hbytes = %s, dbytes = %s\n",
            std::to_string(recs).c_str(), std::to_string(hbytes).c_str(),
            std::to_string(dbytes).c_str());
    // Multiplied before dividing, to keep small counts: 50 bytes at 40 percent give 20, whereas 50
    // / 100 would already be 0.
    if (filter_percent > 0)
        dbytes = dbytes * (zt_uint64_t)filter_percent / 100;
    ctx->records += recs;
    ctx->hdrbytes += hbytes + 4;
    ctx->databytes += dbytes;
    return nullptr;
}

// The child gets its files as arguments, the inherited directives in its environment and the pipe
// as its standard output. A failure before it runs lists the entry's files as unsaved and returns
// ASM_STATUS_ERROR, with nothing yet written to the host's stream.
int extern_save(asm_savectx *ctx, asm_work *entry, int (*filter)(XDR *, char *, u_int, sfhead *)) {
    asm_t *a = asm_state();
    const char *aname = asm_name_of(entry->asmlist);
    char buffer[1024];
    char *program = nullptr;
    const char *lookup = builtin_save_name(aname) ? Asmname : aname;
    if (!program_found(lookup) || !mkexecpath(lookup, buffer, &program)) {
        report_unsaved_files(entry->files);
        return ASM_STATUS_ERROR;
    }
    char **argv = build_asm_argv(entry->asmlist, entry->files, program, ctx->name, 0);
    if (argv == nullptr) {
        report_unsaved_files(entry->files);
        return ASM_STATUS_ERROR;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        int e = errno;
        printerr(asm_cat(127, "cannot set up %s, pipe failed: %s\n"), aname, strerror(e));
        std::free(argv);
        report_unsaved_files(entry->files);
        return ASM_STATUS_ERROR;
    }
    char *inherit = setasminherit(ctx->dirstack);
    if (inherit == nullptr) {
        printerr(asm_cat(128, "cannot setup external ASM `%s'\n"), aname);
        close(fds[0]);
        close(fds[1]);
        std::free(argv);
        report_unsaved_files(entry->files);
        return ASM_STATUS_ERROR;
    }
    char *env[2] = {inherit, nullptr};
    int stdfds[3] = {-1, fds[1], -1};
    uint32_t keep[VDX_FDMASK_WORDS] = {};
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = spawn(0, argv, keep, stdfds, env);
    // Saved at once, since the calls below may change errno before the message is printed.
    int e = errno;
    std::free(argv);
    std::free(inherit);
    // Our copy of the write end has to go, or the reading below would not see the end of the
    // child's output.
    close(fds[1]);
    if (pid < 0) {
        printerr(asm_cat(129, "cannot start external ASM `%s' in %s: %s\n"), aname,
                 esc_name(ctx->name != nullptr ? ctx->name : "").c_str(), strerror(e));
        close(fds[0]);
        report_unsaved_files(entry->files);
        return ASM_STATUS_ERROR;
    }
    // Bflg also put "-b" in the child's arguments, so this choice matches what was asked of it.
    // Reading comes before waiting: a child with more output than the pipe holds could not exit
    // otherwise.
    char *err = a->Bflg ? read_asm_counts(ctx, fds[0],
                                          filter != nullptr && ctx->settings != nullptr
                                              ? ctx->settings->filter_percent
                                              : 0)
                        : read_asm_records(ctx, entry, fds[0], filter);
    std::string error = err != nullptr ? err : "";
    int st = 0;
    if (waitchild(pid, &st, 0) < 0) {
        e = errno;
        printerr(asm_cat(130, "wait for %s: %s\n"), aname, strerror(e));
        return ASM_STATUS_WARNING;
    }
    if (Vflag > 1 && WIFEXITED(st))
        ztfprintf(stderr, asm_cat(131, "%s: %s returns status of %d\n"), getMyname(), aname,
                  WEXITSTATUS(st));
    // Tested before WEXITSTATUS, which has a meaning only for a child that exited by itself.
    if (WIFSIGNALED(st)) {
        printerr(asm_cat(132, "%s died with signal %d\n"), aname, WTERMSIG(st));
        report_unsaved_files(entry->files);
        return ASM_STATUS_ERROR;
    }
    int code = WEXITSTATUS(st);
    if (code == SPAWN_FAILED_EXIT) {
        printerr(asm_cat(133, "cannot invoke external ASM `%s'\n"), aname);
        report_unsaved_files(entry->files);
        return ASM_STATUS_ERROR;
    }
    if (code == 0) {
        // The child reports success but its output could not be used in full, so the result is
        // lowered to a warning.
        if (!error.empty()) {
            printerr("%s", error.c_str());
            return ASM_STATUS_WARNING;
        }
        return ASM_STATUS_WELL;
    }
    if (code == 228) {
        if (!error.empty())
            printerr("%s", error.c_str());
        report_unsaved_files(entry->files);
        return ASM_STATUS_WARNING;
    }
    printerr(asm_cat(134, "external ASM `%s' exited with code %d\n"), aname, code);
    report_unsaved_files(entry->files);
    return ASM_STATUS_ERROR;
}

VDX_END_DECLS

namespace vdx::savestream {

// Counts listed ports: one whose spawn failed is included until close_asmport removes it.
int asmport_running(void) {
    return nrunning;
}

} // namespace vdx::savestream
