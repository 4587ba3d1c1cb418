/* Stand-in for the backup server: the media manager (program 390104
 * version 5).  Saves land in the state directory, through chunk calls or
 * through a chunk area in System V shared memory (0600, marked for removal
 * as soon as it is made, so that none outlives its users); a retrieve sends
 * the stored stream back as the record after its reply, or, immediate,
 * places it in an area's records and sends items that point into them. */
#include "standin.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

namespace standin {

// Writes all n bytes or returns false. A short write moves p forward and the loop goes on, so a
// caller that sees false cannot tell how much went out: it has to give up the file or the
// connection.
bool write_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // On a non-blocking socket a full buffer is no error. poll waits up to a second
                // for room, and the write is tried again whatever poll returned.
                pollfd pf{fd, POLLOUT, 0};
                poll(&pf, 1, 1000);
                continue;
            }
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

/* One record of the record-marking standard, in fragments of at most 1 MiB,
 * the last with the last-fragment bit. */
static bool send_record(int fd, const std::string &data) {
    constexpr size_t kFrag = 1 << 20;
    size_t off = 0;
    // The body runs once even for empty data, so that an empty stream still goes out as a record:
    // one header 0x80000000 and no bytes. The client would otherwise wait for a record that never
    // starts.
    do {
        size_t n = std::min(kFrag, data.size() - off);
        bool last = off + n == data.size();
        // The top bit marks the last fragment, the other 31 carry its length. For 1.5 MiB the
        // headers are 0x00100000 and 0x80080000; for exactly 1 MiB there is a single one,
        // 0x80100000.
        uint32_t h = static_cast<uint32_t>(n) | (last ? 0x80000000u : 0);
        unsigned char hb[4] = {static_cast<unsigned char>(h >> 24),
                               static_cast<unsigned char>(h >> 16),
                               static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h)};
        if (!write_all(fd, hb, 4) ||
            !write_all(fd, reinterpret_cast<const unsigned char *>(data.data()) + off, n))
            return false;
        off += n;
    } while (off < data.size());
    return true;
}

/* One record of `size` bytes of the file `fd`, in fragments of 1 MiB. */
static bool send_file_record(int sock, int fd, size_t size) {
    constexpr size_t kFrag = 1 << 20;
    off_t off = 0;
    do {
        size_t n = std::min(kFrag, size - static_cast<size_t>(off));
        // Worked out before the sending loop, because sendfile advances off itself and the sum
        // would no longer hold afterwards.
        bool last = static_cast<size_t>(off) + n == size;
        uint32_t h = static_cast<uint32_t>(n) | (last ? 0x80000000u : 0);
        unsigned char hb[4] = {static_cast<unsigned char>(h >> 24),
                               static_cast<unsigned char>(h >> 16),
                               static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h)};
        if (!write_all(sock, hb, 4))
            return false;
        while (n > 0) {
            ssize_t w = sendfile(sock, fd, &off, n);
            if (w < 0 && errno == EINTR)
                continue;
            // Zero means that the file ended before the length already announced in the header.
            // The record can no longer be completed, so the caller has to shut the connection
            // down.
            if (w <= 0)
                return false;
            n -= static_cast<size_t>(w);
        }
    } while (static_cast<size_t>(off) < size);
    return true;
}

// Reads up to end of file rather than trusting the size from fstat, which serves as a first guess
// for the buffer. On a read error the string keeps what was read so far and the result is false.
static bool read_file(const std::string &path, std::string &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    /* read straight into the string: save sets run to gigabytes */
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        // A read into no space would return 0 and look like end of file, so the buffer grows
        // first. A file of 100 bytes is read in one go, the buffer grows to 65636, the next read
        // returns 0 and the string is cut back to 100.
        if (got == out.size())
            out.resize(got + 65536);
        ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            out.resize(got);
            return n == 0;
        }
        got += static_cast<size_t>(n);
    }
}

// Hands out an id that neither a stored save set nor an open save uses. 0 is skipped because it
// stands for "no id" in recover_start and in the continuation code of MM_SSTART.
static uint32_t new_ssid() {
    uint32_t id;
    do {
        id = g_state.next_ssid++;
    } while (id == 0 || id == 0xFFFFFFFFu || g_state.savesets.count(id) || g_state.saves.count(id));
    return id;
}

/* A connection's identity: its descriptor with the far end's port, so that
 * a later connection given the same descriptor is not taken for it. */
static uint64_t connection_id(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    uint16_t port = 0;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0 && ss.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    // The descriptor sits above the 16 port bits, so descriptor 7 with port 700 gives 7 * 65536 +
    // 700 = 459452. MM_SSTART shifts right by 16 to compare descriptors alone. The port stays 0
    // when the peer is not IPv4 or cannot be asked.
    return (uint64_t(uint32_t(fd)) << 16) | port;
}

/* A chunk area: the header at offset 0 (words in host order), the lock byte
 * after the in-use words, the records from a page boundary on. */
struct Area {
    int id = -1;
    char *addr = nullptr;
    uint32_t size = 0, doff = 0, lockoff = 0, recsize = 0, count = 0;
    std::string name;
    // Index in 32-bit words, not bytes. Words 1 to 6 describe the layout, and word 42 + r is the
    // in-use word of record r: 1 while it holds data, 0 when it is free.
    uint32_t *word(size_t i) const { return reinterpret_cast<uint32_t *>(addr) + i; }
    char *record(uint32_t i) const { return addr + doff + static_cast<size_t>(i) * recsize; }
};
constexpr uint32_t kRecHdr = 16, kChunkHdr = 16, kMarkLen = 64, kLayout = 0x06148006u;
static std::map<uint32_t, Area> g_save_areas; /* by save-set id */
static std::map<uint32_t, Area> g_rec_areas;  /* by recover id */

// Tells whether a chunk-area fault of this name is configured; for this kind of fault the service
// field holds the name of the variant.
static bool imm_fault(const char *what) {
    for (const Fault &f : faults())
        if (f.kind == Fault::ImmArea && f.service == what)
            return true;
    return false;
}

// Makes, attaches and fills in a new area, or returns false. The caller must then put it in one of
// the two maps, as nothing else keeps track of the mapping.
static bool make_area(Area &a) {
    // The count is held to 1 to 200, and the record size to at least 4096 and a multiple of 4,
    // whatever the configuration says.
    a.count = std::max(1u, std::min(g_cfg.irec_count, 200u));
    a.recsize = std::max(4096u, g_cfg.irec_size & ~3u);
    // Rounded up to 16 past the last in-use word. With 200 records the words end at 242 * 4 = 968,
    // so the lock byte is at 976; with one record they end at 172 and it is at 176.
    a.lockoff = ((42 + a.count) * 4 + 15) & ~15u;
    // Leaves 16 bytes for the lock and rounds up to a page. As the lock offset is at most 976, the
    // records start at 4096 for every permitted count.
    a.doff = (a.lockoff + 16 + 4095) & ~4095u;
    a.size = a.doff + a.recsize * a.count;
    int mode = imm_fault("mode-0666") ? 0666 : 0600;
    a.id = shmget(IPC_PRIVATE, a.size, mode | IPC_CREAT);
    if (a.id < 0)
        return false;
    void *p = shmat(a.id, nullptr, 0);
    // Marked after the attach, since our own attachment is what keeps the segment alive. On Linux
    // a client can still attach it by id until the last user detaches. The mark is also set when
    // shmat failed, so that the segment goes away at once.
    shmctl(a.id, IPC_RMID, nullptr);
    if (p == reinterpret_cast<void *>(-1))
        return false;
    a.addr = static_cast<char *>(p);
    // Clears the header, the in-use words and the lock byte, so that each record starts out free.
    // The records themselves are left alone.
    std::memset(a.addr, 0, a.doff);
    // Static, so "inactive-once" spoils the first area made in the life of the process, not the
    // first of each save; later areas are active again.
    static bool inactive_given = false;
    bool inactive = imm_fault("inactive");
    if (imm_fault("inactive-once") && !inactive_given)
        inactive = inactive_given = true;
    *a.word(1) = inactive ? 0 : 1;
    *a.word(2) = a.doff;
    *a.word(3) = a.recsize;
    *a.word(4) = imm_fault("bad-layout") ? a.count * 4 : a.count;
    *a.word(5) = kRecHdr;
    *a.word(6) = kChunkHdr;
    // The lock byte is set and nothing here clears it, so a client that waits for the lock finds
    // it taken for good.
    if (imm_fault("stuck-lock"))
        a.addr[a.lockoff] = 1;
    // The name carries the segment id in decimal, which is what the client needs to attach. The
    // "path" fault swaps in a name of another form while the segment stays as it is.
    a.name = "sysv:semid " + std::to_string(a.id);
    if (imm_fault("path"))
        a.name = "mmap:" + g_cfg.state_dir + "/area";
    return true;
}

// Detaches and forgets the area of this key; an unknown key does nothing, so callers need not
// check first. Pointers and references into the entry are dead afterwards.
static void drop_area(std::map<uint32_t, Area> &m, uint32_t key) {
    auto it = m.find(key);
    if (it == m.end())
        return;
    shmdt(it->second.addr);
    m.erase(it);
}

// Describes the area to the client. The name is copied from the Area into the reply's arena, and
// maparg carries the offset of the lock byte.
static void setup_reply(const Area &a, ichunk_setup_results &r, Arena &arena) {
    r.name = arena.str(a.name);
    r.size = a.size;
    r.hdr_off = 0;
    r.maparg = a.lockoff;
    r.kept = kMarkLen;
}

// Appends a word in network byte order, as XDR wants it; the words in the area's header, by
// contrast, are in host order.
static void put32(std::string &out, uint32_t v) {
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    out.append(b, 4);
}

static void put_opaque(std::string &out, const char *p, size_t n) {
    put32(out, static_cast<uint32_t>(n));
    out.append(p, n);
    // XDR pads opaque data to a multiple of four: 5 bytes get 3 zeros, 8 bytes get none, thanks to
    // the outer remainder.
    out.append((4 - n % 4) % 4, '\0');
}

/* The items of an immediate retrieve: the area, then the data placed in its
 * records (each released after its run), what does not fit sent inline. */
static std::string recover_items(const Area &a, const std::string &data) {
    std::string out;
    // Starts an item with its three leading words. The first is 1 for "another item follows"; the
    // 0 after the last item ends the list.
    auto item = [&](uint32_t type) {
        put32(out, 1); /* more */
        put32(out, 0);
        put32(out, type);
    };
    item(1);
    put_opaque(out, a.name.data(), a.name.size());
    put32(out, a.size);
    put32(out, 0);
    put32(out, a.lockoff);
    put32(out, kMarkLen);
    size_t off = 0;
    const uint32_t room = a.recsize - kRecHdr;
    for (uint32_t r = 0; r < a.count && off < data.size(); ++r) {
        size_t n = std::min<size_t>(room, data.size() - off);
        std::memcpy(a.record(r) + kRecHdr, data.data() + off, n);
        // The release store comes after the copy, so that a client which reads the 1 with acquire
        // order also sees the data. Set earlier, it could expose a half-filled record.
        __atomic_store_n(a.word(42 + r), 1u, __ATOMIC_RELEASE);
        item(2);
        put32(out, 0xFFFFFFFFu);
        // Valid records run from 0 to count - 1, so the "bad-item" fault names the first one past
        // the end.
        put32(out, imm_fault("bad-item") ? a.count : r);
        put32(out, kRecHdr);
        put32(out, static_cast<uint32_t>(n));
        item(4);
        off += n;
    }
    while (off < data.size()) {
        size_t n = std::min<size_t>(65536, data.size() - off);
        item(3);
        put_opaque(out, data.data() + off, n);
        off += n;
    }
    put32(out, 0); /* no more items */
    return out;
}

/* The retrieve faults, alike for both forms of the retrieve. */
static void spoil_retrieve(std::string &data) {
    // The cut comes before the flip, so a flip position beyond the shortened data has no effect. A
    // limit at or above the size leaves the data whole.
    if (const Fault *t = fault_find(Fault::TruncateRetrieve); t && t->n < data.size())
        data.resize(static_cast<size_t>(t->n));
    // Here n counts bits from the start of the data: n = 10 flips bit 2 (mask 0x04) of byte 1.
    if (const Fault *f = fault_find(Fault::FlipRetrieve); f && f->n / 8 < data.size())
        data[static_cast<size_t>(f->n / 8)] ^= static_cast<char>(1u << (f->n % 8));
}

// Discards an open save with its area, descriptor and part file. References to the save or its
// area are dead after this call, so callers finish with them first and return soon after.
static void abort_save(uint32_t ssid) {
    drop_area(g_save_areas, ssid);
    auto it = g_state.saves.find(ssid);
    if (it == g_state.saves.end())
        return;
    if (it->second.fd >= 0)
        close(it->second.fd);
    unlink(saveset_part_path(ssid).c_str());
    g_state.saves.erase(it);
}

/* A recover start: {host, version 5, recover id} for a known save set.  A
 * refusal hands the request's recover list back with the error, which the
 * client takes as final; a busy answer carries neither, and the client
 * asks again at once. */
void recover_start(rstart_reply &r, Arena &a, const rlist_t *rl, int sessid, unsigned long prog,
                   unsigned long proc) {
    r.err = make_err(a, 0, "");
    if (fault_busy(prog, proc)) {
        r.err = make_err(a, prog == MMPROG ? kMmBusyCode : kBusyCode, "busy, try again");
        return;
    }
    /* A request without a save-set id names the save set by its save time
     * (and, through the session, its client). */
    uint32_t want = rl ? rl->ssid : 0;
    if (rl && want == 0) {
        // A session id that is not known, such as the -1 from MM_RSTART32, drops the check on the
        // client, so the save time alone decides. The loop does not stop at a match: the last one
        // found wins.
        auto sess = g_state.sessions.find(sessid);
        for (const auto &kv : g_state.savesets)
            if (static_cast<uint32_t>(kv.second.savetime) == rl->savetime &&
                (sess == g_state.sessions.end() || sess->second.client == kv.second.client))
                want = kv.first;
    }
    if (!rl || !g_state.savesets.count(want)) {
        r.err = make_err(a, kNotFoundCode,
                         rl ? "no save set " + std::to_string(rl->ssid) : "nothing to recover");
        // The list goes back even when the request had none, because its presence is what tells a
        // refusal from a busy answer.
        rlist_t *back = a.make<rlist_t>();
        if (rl) {
            back->savetime = rl->savetime;
            back->ssid = rl->ssid;
        }
        r.rlist = back;
        return;
    }
    uint32_t rid = g_state.next_recover++;
    g_state.recovers[rid] = Recover{want, sessid};
    rs_info *info = a.make<rs_info>();
    info->host = a.str(g_cfg.host);
    info->mmvers = MMVERS;
    info->recover_id = rid;
    r.info = info;
    note("recover %u of save set %u\n", rid, want);
}

/* Moves a finished save into the media database. */
static bool commit_save(const ActiveSave &s, uint32_t files) {
    // close can report a write error that was held back, so it is checked before the rename. The
    // database entry is stored last, once the data has its final name.
    bool ok = close(s.fd) == 0 && std::rename(saveset_part_path(s.ssid).c_str(),
                                              saveset_data_path(s.ssid).c_str()) == 0;
    SaveSet ss;
    ss.ssid = s.ssid;
    ss.savetime = s.savetime;
    ss.client = s.client;
    ss.name = s.name;
    ss.size = s.bytes;
    ss.flags = g_cfg.ss_flags;
    ss.files = files;
    if (ok)
        ok = saveset_store(ss);
    if (!ok) {
        unlink(saveset_part_path(s.ssid).c_str());
        return false;
    }
    // Entered in memory after everything on disk has worked, so a recover cannot find a save set
    // whose commit failed.
    g_state.savesets[ss.ssid] = ss;
    note("save %u committed, %llu bytes\n", ss.ssid, static_cast<unsigned long long>(ss.size));
    return true;
}

static void fail(mmstatus &status, errinfo &err, Arena &a, int code, const std::string &text) {
    status = MM_ERROR;
    err = make_err(a, code, text);
}

// Fills in the busy reply if such a fault is due. Handlers call it before they touch any state, so
// that the client can repeat the call unchanged.
static bool busy(mmstatus &status, errinfo &err, Arena &a, unsigned long proc) {
    if (!fault_busy(MMPROG, proc))
        return false;
    status = MM_BUSY;
    err = make_err(a, kMmBusyCode, "media manager busy");
    return true;
}

// Each call is decoded, handled and answered here. The function given to serve returns true to
// have its reply sent and false for the batched calls, which the client does not wait on. The
// retrieves do without serve, as they write to the socket after their reply.
void dispatch_mm(struct svc_req *rq, SVCXPRT *xprt) {
    fault_delay(MMPROG, rq->rq_proc);
    const unsigned long proc = rq->rq_proc;
    switch (proc) {
    case MM_NULL:
        svc_sendreply(xprt, XP(xdr_void), nullptr);
        return;
    case MM_SSTART:
        serve<MM_SSTART_args, sstart_reply>(
            xprt, XP(xdr_MM_SSTART_args), XP(xdr_sstart_reply),
            [&](MM_SSTART_args &in, sstart_reply &r, Arena &a) {
                if (busy(r.status, r.sstart_reply_u.err, a, proc))
                    return true;
                /* A save start on a connection whose save is still open
                 * continues it: the part that ended is committed with the
                 * file count the new record carries. */
                const uint64_t conn = connection_id(xprt->xp_fd);
                // Ids are collected first and aborted after the loop, because abort_save erases
                // from the map being walked and would invalidate the iterator.
                std::vector<uint32_t> orphans;
                uint32_t continued = 0;
                for (auto it = g_state.saves.begin(); it != g_state.saves.end();) {
                    if (it->second.conn == conn) {
                        commit_save(it->second, in.ss ? in.ss->count2 : 0);
                        // Noted before the erase, which destroys the key. It is used further down
                        // to find the area to hand over; 0 means that nothing was continued.
                        continued = it->first;
                        it = g_state.saves.erase(it);
                        continue;
                    }
                    /* The same descriptor on another connection: the save's
                     * own connection went away without a commit. */
                    if ((it->second.conn >> 16) == uint64_t(uint32_t(xprt->xp_fd)))
                        orphans.push_back(it->first);
                    ++it;
                }
                for (uint32_t id : orphans) {
                    note("save %u: its connection went away, discarded\n", id);
                    abort_save(id);
                }
                ActiveSave s;
                s.ssid = new_ssid();
                s.conn = conn;
                if (in.ss) {
                    s.client = in.ss->client ? in.ss->client : "";
                    s.name = in.ss->name ? in.ss->name : "";
                }
                /* A direct save sends an empty record: client and piece come
                 * from the session description its credential was issued for. */
                if (s.client.empty())
                    s.client = cred_attr(rq, "auth index");
                if (s.name.empty())
                    s.name = cred_attr(rq, "auth ssname");
                int32_t now = now32();
                int32_t asked = static_cast<int32_t>(in.now);
                // The client's time is taken if it lies in the past: with now at 1000, 900 is
                // kept, while 0, 1000 and 1100 all give 1000. Values above 0x7FFFFFFF turn
                // negative in the cast and also give now.
                s.savetime = (asked > 0 && asked < now) ? asked : now;
                /* A continuation names its own save time. */
                if (in.ss && in.ss->savetime > 0)
                    s.savetime = static_cast<int32_t>(in.ss->savetime);
                s.fd = open(saveset_part_path(s.ssid).c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                // The save is not registered yet, so an open that fails leaves no entry behind,
                // and the client gets the reason in the reply.
                if (s.fd < 0) {
                    fail(r.status, r.sstart_reply_u.err, a, 15001,
                         std::string("cannot store: ") + std::strerror(errno));
                    return true;
                }
                g_state.saves[s.ssid] = s;
                /* The continuation goes on in the chunk area of the part that
                 * ended. */
                if (auto ar = g_save_areas.find(continued);
                    continued != 0 && ar != g_save_areas.end()) {
                    // The mapping changes owner: the entry is erased directly, not through
                    // drop_area, which would detach the memory that the new entry points to.
                    Area area = ar->second;
                    g_save_areas.erase(ar);
                    g_save_areas[s.ssid] = area;
                }
                r.status = MM_OK;
                r.sstart_reply_u.ok.ssid = s.ssid;
                r.sstart_reply_u.ok.savetime = static_cast<u_int>(s.savetime);
                note("save %u started: `%s' of `%s'\n", s.ssid, s.name.c_str(), s.client.c_str());
                return true;
            });
        return;
    case MM_CHUNK: /* batched: never answered */
        serve<MM_CHUNK_args, int>(
            xprt, XP(xdr_MM_CHUNK_args), XP(xdr_void), [&](MM_CHUNK_args &in, int &, Arena &) {
                // An unknown id is passed over in silence, since the client expects no reply to a
                // chunk. It learns of the loss when MM_SEND finds no such save.
                auto it = g_state.saves.find(in.ssid);
                if (it == g_state.saves.end())
                    return false;
                ActiveSave &s = it->second;
                size_t n = in.chunk.chunk_t_len;
                const Fault *drop = fault_find(Fault::DropSave);
                // The drop fault lets exactly n bytes through: with a limit of 1000 and 900
                // stored, a chunk of 200 is cut to 100 and the connection then dropped. A save
                // that ends right at the limit is not cut.
                bool cut = drop && s.bytes + n > drop->n;
                if (cut)
                    n = static_cast<size_t>(drop->n - s.bytes);
                // With discard_data nothing is written, but the bytes are still counted, so the
                // sizes reported stay the same.
                if (!g_cfg.discard_data &&
                    !write_all(s.fd, reinterpret_cast<unsigned char *>(in.chunk.chunk_t_val), n))
                    cut = true;
                s.bytes += n;
                if (cut) {
                    // The message must come before abort_save, as s refers to the entry which that
                    // call erases.
                    note("save %u: dropping the connection after %llu bytes\n", in.ssid,
                         static_cast<unsigned long long>(s.bytes));
                    abort_save(in.ssid);
                    // shutdown and not close: the descriptor belongs to the RPC transport, which
                    // will notice the end of the stream and clean up by itself.
                    shutdown(xprt->xp_fd, SHUT_RDWR);
                }
                return false;
            });
        return;
    case MM_MARK: /* batched */
        serve<MM_MARK_args, int>(xprt, XP(xdr_MM_MARK_args), XP(xdr_void),
                                 [](MM_MARK_args &, int &, Arena &) { return false; });
        return;
    case MM_SEND:
        serve<MM_SEND_args, mm_reply>(
            xprt, XP(xdr_MM_SEND_args), XP(xdr_mm_reply),
            [&](MM_SEND_args &in, mm_reply &r, Arena &a) {
                if (busy(r.status, r.mm_reply_u.err, a, proc))
                    return true;
                auto it = g_state.saves.find(in.ssid);
                if (it == g_state.saves.end()) {
                    fail(r.status, r.mm_reply_u.err, a, kNotFoundCode,
                         "no save " + std::to_string(in.ssid) + " in progress");
                    return true;
                }
                // Copied because the erase destroys the entry. The save is gone from the table
                // whether or not the commit works, so a second MM_SEND for the same id is answered
                // with "not found".
                ActiveSave s = it->second;
                g_state.saves.erase(it);
                drop_area(g_save_areas, in.ssid);
                if (!commit_save(s, in.files)) {
                    fail(r.status, r.mm_reply_u.err, a, 15001, "cannot commit");
                    return true;
                }
                r.status = MM_OK;
                return true;
            });
        return;
    case MM_RSTART32:
        serve<MM_RSTART_args, rstart_reply>(xprt, XP(xdr_MM_RSTART_args), XP(xdr_rstart_reply),
                                            [&](MM_RSTART_args &in, rstart_reply &r, Arena &a) {
                                                recover_start(r, a, in.rlist ? *in.rlist : nullptr,
                                                              -1, MMPROG, proc);
                                                return true;
                                            });
        return;
    case MM_RETRIEVE: {
        u_int rid = 0;
        if (!svc_getargs(xprt, XP(xdr_u_int), reinterpret_cast<caddr_t>(&rid))) {
            svcerr_decode(xprt);
            return;
        }
        auto it = g_state.recovers.find(rid);
        if (it == g_state.recovers.end()) {
            svcerr_systemerr(xprt);
            return;
        }
        /* Unspoilt save sets go from the file to the socket uncopied. */
        if (!fault_find(Fault::TruncateRetrieve) && !fault_find(Fault::FlipRetrieve)) {
            // Opened and measured before the reply, while a failure can still be reported as an
            // RPC error. Once the reply is out, shutting the connection down is the only sign
            // left.
            int fd = open(saveset_data_path(it->second.ssid).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || fstat(fd, &st) != 0) {
                if (fd >= 0)
                    close(fd);
                svcerr_systemerr(xprt);
                return;
            }
            // The empty reply has to be sent first: the data record is written straight to the
            // socket behind it, past the RPC library.
            if (svc_sendreply(xprt, XP(xdr_void), nullptr)) {
                size_t size = static_cast<size_t>(st.st_size);
                if (auto s = g_state.sessions.find(it->second.sessid); s != g_state.sessions.end())
                    s->second.bytes += size;
                if (!send_file_record(xprt->xp_fd, fd, size))
                    shutdown(xprt->xp_fd, SHUT_RDWR);
                note("recover %u: sent %zu bytes\n", rid, size);
            }
            close(fd);
            return;
        }
        // With a fault configured the data must be changed, so it is read into memory whole and
        // sent from there.
        std::string data;
        if (!read_file(saveset_data_path(it->second.ssid), data)) {
            svcerr_systemerr(xprt);
            return;
        }
        spoil_retrieve(data);
        if (!svc_sendreply(xprt, XP(xdr_void), nullptr))
            return;
        if (auto s = g_state.sessions.find(it->second.sessid); s != g_state.sessions.end())
            s->second.bytes += data.size();
        if (!send_record(xprt->xp_fd, data))
            shutdown(xprt->xp_fd, SHUT_RDWR);
        note("recover %u: sent %zu bytes\n", rid, data.size());
        return;
    }
    case MM_ICHUNK_SETUP:
        serve<MM_ICHUNK_SETUP_args, ichunk_setup_results>(
            xprt, XP(xdr_MM_ICHUNK_SETUP_args), XP(xdr_ichunk_setup_results),
            [&](MM_ICHUNK_SETUP_args &in, ichunk_setup_results &r, Arena &arena) {
                // An empty name is the refusal. It is set first, so that each early return below
                // sends a valid reply without an area.
                r.name = arena.str("");
                if (in.layout != kLayout || !g_state.saves.count(in.ssid))
                    return true;
                // A repeated setup replaces the area; without this the assignment below would
                // overwrite the old entry and leave its mapping attached.
                drop_area(g_save_areas, in.ssid);
                Area a;
                if (!make_area(a))
                    return true;
                g_save_areas[in.ssid] = a;
                setup_reply(a, r, arena);
                note("save %u: chunk area %s, %u records of %u bytes\n", in.ssid, a.name.c_str(),
                     a.count, a.recsize);
                return true;
            });
        return;
    case MM_ICHUNK: /* send-only: never answered */
        serve<MM_ICHUNK_args, int>(
            xprt, XP(xdr_MM_ICHUNK_args), XP(xdr_void), [&](MM_ICHUNK_args &in, int &, Arena &) {
                auto it = g_state.saves.find(in.ssid);
                auto ar = g_save_areas.find(in.ssid);
                if (it == g_state.saves.end() || ar == g_save_areas.end())
                    return false;
                ActiveSave &s = it->second;
                const Area &a = ar->second;
                std::set<uint32_t> done;
                for (u_int i = 0; i < in.chunks.ichunks_t_len; ++i) {
                    const ichunk_t &c = in.chunks.ichunks_t_val[i];
                    // The offset is tested first, so that the subtraction cannot wrap, and no sum
                    // is formed that could overflow. With records of 4096 bytes, offset 4000 and
                    // length 100 is refused, because 100 exceeds the 96 left.
                    if (c.rec >= a.count || c.off > a.recsize || c.len > a.recsize - c.off) {
                        note("save %u: descriptor outside the area, save dropped\n", in.ssid);
                        abort_save(in.ssid);
                        shutdown(xprt->xp_fd, SHUT_RDWR);
                        return false;
                    }
                    // Several descriptors may point into one record, so the set keeps each record
                    // once. Records whose descriptors carry no data to store are noted too, or
                    // they would stay in use for ever.
                    done.insert(c.rec);
                    if (c.files != 0xFFFFFFFFu || c.len == 0)
                        continue;
                    if (!g_cfg.discard_data &&
                        !write_all(s.fd, reinterpret_cast<unsigned char *>(a.record(c.rec)) + c.off,
                                   c.len)) {
                        abort_save(in.ssid);
                        shutdown(xprt->xp_fd, SHUT_RDWR);
                        return false;
                    }
                    s.bytes += c.len;
                }
                // Records are freed after the whole batch is written. Freed one descriptor at a
                // time, a record could be refilled by the client while a later descriptor still
                // points to its old data.
                for (uint32_t r : done)
                    __atomic_store_n(a.word(42 + r), 0u, __ATOMIC_RELEASE);
                return false;
            });
        return;
    case MM_IREC_SETUP:
        serve<MM_IREC_SETUP_args, ichunk_setup_results>(
            xprt, XP(xdr_MM_IREC_SETUP_args), XP(xdr_ichunk_setup_results),
            [&](MM_IREC_SETUP_args &in, ichunk_setup_results &r, Arena &arena) {
                r.name = arena.str("");
                /* Areas are offered as the server's "immedate mode" says:
                 * without it, recovers take the network form as saves do. */
                if (g_cfg.immediate != "Yes" || in.layout != kLayout ||
                    !g_state.recovers.count(in.recover_id))
                    return true;
                // As with saves, an earlier area of this recover is detached before a new one
                // takes its place.
                drop_area(g_rec_areas, in.recover_id);
                Area a;
                if (!make_area(a))
                    return true;
                g_rec_areas[in.recover_id] = a;
                setup_reply(a, r, arena);
                return true;
            });
        return;
    case MM_IRETRIEVE: {
        u_int rid = 0;
        if (!svc_getargs(xprt, XP(xdr_u_int), reinterpret_cast<caddr_t>(&rid))) {
            svcerr_decode(xprt);
            return;
        }
        auto it = g_state.recovers.find(rid);
        auto ar = g_rec_areas.find(rid);
        std::string data;
        // Needs both a started recover and an area from MM_IREC_SETUP; without either one the call
        // fails before anything is sent.
        if (it == g_state.recovers.end() || ar == g_rec_areas.end() ||
            !read_file(saveset_data_path(it->second.ssid), data)) {
            svcerr_systemerr(xprt);
            return;
        }
        spoil_retrieve(data);
        // The records are filled before the reply goes out, so the items that follow never point
        // to data still being copied.
        std::string items = recover_items(ar->second, data);
        if (!svc_sendreply(xprt, XP(xdr_void), nullptr))
            return;
        if (auto s = g_state.sessions.find(it->second.sessid); s != g_state.sessions.end())
            s->second.bytes += data.size();
        if (!send_record(xprt->xp_fd, items))
            shutdown(xprt->xp_fd, SHUT_RDWR);
        note("recover %u: %zu bytes through the chunk area\n", rid, data.size());
        return;
    }
    case MM_REND32:
        serve<u_int, rstatus_reply>(xprt, XP(xdr_u_int), XP(xdr_rstatus_reply),
                                    [&](u_int &rid, rstatus_reply &r, Arena &a) {
                                        // The area goes first, and even when the recover id is
                                        // unknown. Ending the same recover twice does no harm: the
                                        // second call gets "no recover".
                                        drop_area(g_rec_areas, rid);
                                        if (g_state.recovers.erase(rid) == 0)
                                            r.err = make_err(a, kNotFoundCode,
                                                             "no recover " + std::to_string(rid));
                                        else
                                            r.err = make_err(a, 0, "");
                                        return true;
                                    });
        return;
    default:
        svcerr_noproc(xprt);
    }
}

} // namespace standin
