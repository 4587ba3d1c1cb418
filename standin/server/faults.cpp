/* Stand-in for the backup server: fault knobs, from the command line and a
 * control file that is read again whenever it changes. */
#include "standin.h"

#include <cerrno>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <sstream>

namespace standin {

// Holds the list of fault knobs in force and answers the server's questions about it. The command
// line's knobs are the base; reload_control_file() puts the control file's knobs behind them and
// swaps in the new list whenever the file changes. Each text form goes through parse_fault(), and
// the fault_* queries walk the list from the front, so a command-line knob is met before one from
// the control file. Busy counts are used up in the list itself, and a reload therefore sets them
// back.
static std::vector<Fault> g_active;
// Tells a list not filled yet from one that is filled but empty.
static bool g_active_init = false;
static struct timespec g_ctl_mtime {};
// No file has size -1, so this value means that no control file is in force.
static off_t g_ctl_size = -1;
static ino_t g_ctl_ino = 0;

// The command line's knobs are copied at first use, after run() has parsed them. The reference
// lets fault_busy() count down in the live list while g_cfg.faults keeps the original counts.
std::vector<Fault> &faults() {
    if (!g_active_init) {
        g_active = g_cfg.faults;
        g_active_init = true;
    }
    return g_active;
}

static bool to_ull(const std::string &s, unsigned long long &out) {
    if (s.empty())
        return false;
    char *end = nullptr;
    // Base 0 takes 0x10 as 16 and 010 as 8.
    out = std::strtoull(s.c_str(), &end, 0);
    // The whole word must be a number: "12" ends at the terminator, "12x" stops at the x and
    // fails.
    return end && *end == 0;
}

static bool to_proc(const std::string &s, long &out) {
    if (s == "*") {
        // -1 stands for any procedure; matches() tests for a negative value.
        out = -1;
        return true;
    }
    unsigned long long v;
    if (!to_ull(s, v))
        return false;
    out = static_cast<long>(v);
    return true;
}

static bool to_prog(const std::string &s, unsigned long &out) {
    if (s == "*") {
        out = 0;
        return true;
    }
    // prog_by_name() gives 0 for an unknown name, so a literal "0" is refused and any program can
    // be asked for only as "*".
    out = prog_by_name(s);
    return out != 0;
}

/* KIND[:ARG...], fields separated by ':' or blanks. */
bool parse_fault(const std::string &text, Fault &f, std::string &err) {
    std::string t = text;
    for (char &c : t)
        if (c == ':')
            c = ' ';
    std::istringstream in(t);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    // Clears what an earlier use left in f, so optional fields that are not given keep Fault's
    // defaults.
    f = Fault{};
    if (w.empty()) {
        err = "empty knob";
        return false;
    }
    const std::string &k = w[0];
    auto bad = [&]() {
        err = "bad knob `" + text + "'";
        return false;
    };
    if (k == "busy") { /* busy PROG [PROC [COUNT]] */
        f.kind = Fault::Busy;
        // "busy:mm:1:2" gives four words: program mm, procedure 1, count 2. The next two matching
        // calls are answered busy, the third is not.
        if (w.size() < 2 || w.size() > 4 || !to_prog(w[1], f.prog))
            return bad();
        if (w.size() > 2 && !to_proc(w[2], f.proc))
            return bad();
        unsigned long long c;
        if (w.size() > 3) {
            if (!to_ull(w[3], c))
                return bad();
            f.count = static_cast<long>(c);
        }
    } else if (k == "refuse") { /* refuse SERVICE */
        f.kind = Fault::Refuse;
        if (w.size() != 2)
            return bad();
        f.service = w[1];
    } else if (k == "drop-save" || k == "truncate-retrieve" || k == "flip-retrieve") {
        f.kind = k == "drop-save"           ? Fault::DropSave
                 : k == "truncate-retrieve" ? Fault::TruncateRetrieve
                                            : Fault::FlipRetrieve;
        if (w.size() != 2 || !to_ull(w[1], f.n))
            return bad();
    } else if (k == "unserve") { /* unserve PROG PROC */
        f.kind = Fault::Unserve;
        if (w.size() != 3 || !to_prog(w[1], f.prog) || !to_proc(w[2], f.proc))
            return bad();
    } else if (k == "delay") { /* delay PROG PROC MS */
        f.kind = Fault::Delay;
        if (w.size() != 4 || !to_prog(w[1], f.prog) || !to_proc(w[2], f.proc) || !to_ull(w[3], f.n))
            return bad();
    } else if (k == "hold") { /* hold PROG PROC */
        f.kind = Fault::Hold;
        if (w.size() != 3 || !to_prog(w[1], f.prog) || !to_proc(w[2], f.proc))
            return bad();
    } else if (k == "no-direct" || k == "no-mmdb6") {
        f.kind = k == "no-direct" ? Fault::NoDirect : Fault::NoMmdb6;
        if (w.size() != 1)
            return bad();
    } else if (k == "imm-area") { /* imm-area mode-0666|bad-layout|inactive|stuck-lock|path */
        f.kind = Fault::ImmArea;
        if (w.size() != 2)
            return bad();
        f.service = w[1];
    } else if (k == "mmdb-version") { /* mmdb-version 5|6 */
        f.kind = Fault::MmdbVersion;
        // mmdb_location_version() hands this number on unchecked, so the range is enforced here.
        if (w.size() != 2 || !to_ull(w[1], f.n) || (f.n != 5 && f.n != 6))
            return bad();
    } else {
        return bad();
    }
    return true;
}

void reload_control_file() {
    if (g_cfg.control_file.empty())
        return;
    struct stat st {};
    if (stat(g_cfg.control_file.c_str(), &st) != 0) {
        // The size test makes this happen once per removal; otherwise each call would refill busy
        // counts already used.
        if (g_ctl_size != -1) { /* removed: back to the command line's knobs */
            g_active = g_cfg.faults;
            g_active_init = true;
            g_ctl_size = -1;
        }
        return;
    }
    // A file renamed into place has another inode than the one it replaces, so a new text of equal
    // length within the same clock tick is still seen.
    if (st.st_size == g_ctl_size && st.st_ino == g_ctl_ino &&
        st.st_mtim.tv_sec == g_ctl_mtime.tv_sec && st.st_mtim.tv_nsec == g_ctl_mtime.tv_nsec)
        return;
    // Recorded before the file is read, so a change made during the reading differs from these
    // values and is picked up by the next call.
    g_ctl_size = st.st_size;
    g_ctl_ino = st.st_ino;
    g_ctl_mtime = st.st_mtim;
    std::vector<Fault> v = g_cfg.faults;
    std::ifstream in(g_cfg.control_file);
    for (std::string line; std::getline(in, line);) {
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        Fault f;
        std::string err;
        // A bad line costs only itself; the knobs on the other lines still take effect.
        if (parse_fault(line, f, err))
            v.push_back(f);
        else
            note("control file: %s\n", err.c_str());
    }
    g_active = v;
    g_active_init = true;
}

static bool matches(const Fault &f, unsigned long prog, unsigned long proc) {
    return (f.prog == 0 || f.prog == prog) &&
           (f.proc < 0 || static_cast<unsigned long>(f.proc) == proc);
}

bool fault_busy(unsigned long prog, unsigned long proc) {
    for (Fault &f : faults())
        if (f.kind == Fault::Busy && matches(f, prog, proc) && f.count != 0) {
            // A negative count does not run out. A count of 2 goes to 1, then to 0, and from then
            // on the knob is passed over, which lets a later matching one act.
            if (f.count > 0)
                f.count--;
            note("busy %lu/%lu\n", prog, proc);
            return true;
        }
    return false;
}

bool fault_refused(const std::string &service) {
    for (const Fault &f : faults())
        if (f.kind == Fault::Refuse && f.service == service)
            return true;
    return false;
}

bool fault_unserved(unsigned long prog, unsigned long proc) {
    for (const Fault &f : faults())
        if (f.kind == Fault::Unserve && matches(f, prog, proc))
            return true;
    return false;
}

bool fault_no_direct() {
    return fault_find(Fault::NoDirect) != nullptr;
}

unsigned long mmdb_location_version() {
    // The first such knob wins, so one on the command line outranks the control file's.
    const Fault *f = fault_find(Fault::MmdbVersion);
    return f != nullptr ? static_cast<unsigned long>(f->n) : 5ul;
}

// The pointer leads into the live list and is good until reload_control_file() next replaces that
// list.
const Fault *fault_find(Fault::Kind kind) {
    for (const Fault &f : faults())
        if (f.kind == kind)
            return &f;
    return nullptr;
}

void fault_delay(unsigned long prog, unsigned long proc) {
    for (const Fault &f : faults())
        if (f.kind == Fault::Delay && matches(f, prog, proc)) {
            struct timespec ts;
            // nanosleep() wants less than a second in tv_nsec: 2500 ms becomes 2 s and 500000000
            // ns.
            ts.tv_sec = static_cast<time_t>(f.n / 1000);
            ts.tv_nsec = static_cast<long>(f.n % 1000) * 1000000L;
            // Only an interrupted sleep goes on; a refused one (EINVAL) ends.
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
            break;
        }
    /* A held reply waits until the control file no longer holds it; a test
     * that died without releasing it leaves the server stuck 30 s at most. */
    auto held = [&] {
        for (const Fault &f : faults())
            if (f.kind == Fault::Hold && matches(f, prog, proc))
                return true;
        return false;
    };
    if (!held())
        return;
    note("hold %lu/%lu\n", prog, proc);
    // The main loop stands still while a dispatcher waits here, so the control file has to be read
    // again in this loop or a release would go unseen.
    for (int i = 0; i < 30000 && held(); i++) {
        struct timespec ms = {0, 1000000L};
        nanosleep(&ms, nullptr);
        reload_control_file();
    }
    note("release %lu/%lu\n", prog, proc);
}

} // namespace standin
