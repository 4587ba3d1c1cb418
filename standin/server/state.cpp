/* Stand-in for the backup server: its state.  Committed save sets live in
 * the state directory ("savesets/<id>.rec" with the record, "<id>.data"
 * with the stored stream) and survive a restart, and so do the resources
 * ("resources", rewritten through a temporary copy after every change);
 * sessions, recovers and index entries live in memory. */
#include "standin.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <strings.h>

namespace standin {

// Shared by the request handlers and the load and store functions below. None of them takes a
// lock, so calls that touch it must not overlap.
State g_state;

// Built from g_cfg at each call, so the configuration has to be in place before state_load runs.
static std::string dir() {
    return g_cfg.state_dir + "/savesets";
}

std::string saveset_data_path(uint32_t ssid) {
    return dir() + "/" + std::to_string(ssid) + ".data";
}
// state_load looks only for names ending in ".rec", so a ".part" or ".data" file without a record
// does not become a save set.
std::string saveset_part_path(uint32_t ssid) {
    return dir() + "/" + std::to_string(ssid) + ".part";
}
static std::string rec_path(uint32_t ssid) {
    return dir() + "/" + std::to_string(ssid) + ".rec";
}

// Encodes the characters that have a meaning in the state files: line ends, the tab and comma
// separators, and the percent sign itself. "50%,x" becomes "50%25%2Cx". An equals sign may stay,
// because the loaders split a line at its first one only.
static std::string escape(const std::string &s) {
    std::string o;
    for (unsigned char c : s) {
        if (c == '%' || c == '\n' || c == '\r' || c == '\t' || c == ',') {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o;
}

// Reverses escape, and must run after a line has been split, or a decoded tab would count as a
// separator. In "a%2Cb" the percent sign at index 1 yields a comma, and the index moves on to b. A
// percent sign with fewer than two characters after it is kept as it is.
static std::string unescape(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size()) {
            o += static_cast<char>(std::strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            o += s[i];
        }
    }
    return o;
}

// Keeps empty pieces: "a,,b" gives three, and an empty string gives one empty piece. The result
// therefore has at least one element, which lets state_load read parts[0] without a test.
static std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t e = s.find(sep, pos);
        out.push_back(s.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        if (e == std::string::npos)
            return out;
        pos = e + 1;
    }
}

static std::vector<uint64_t> numbers(const std::string &s) {
    std::vector<uint64_t> n;
    // Parsed as signed, so a negative number survives the round trip: "-1" becomes the largest
    // uint64_t, and the cast to int32_t in state_load turns it back into -1. Text that is no
    // number gives 0.
    for (const std::string &p : split(s, ','))
        n.push_back(static_cast<uint64_t>(std::strtoll(p.c_str(), nullptr, 10)));
    return n;
}

static std::string vol_dir() {
    return g_cfg.state_dir + "/volumes";
}
static std::string vol_path(uint32_t volid) {
    return vol_dir() + "/" + std::to_string(volid) + ".vol";
}

// Writes a temporary file and renames it over the old one, so a failed write leaves the earlier
// volume file in place. The temporary name ends in ".tmp", which volumes_load passes over.
bool volume_store(const Volume &v) {
    std::string tmp = vol_path(v.volid) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "volid=" << v.volid << "\nrflags=" << v.rflags << "\nname=" << escape(v.name)
            << "\nmtype=" << escape(v.mtype) << "\nstr3=" << escape(v.str3)
            << "\nlocation=" << escape(v.location) << "\nstr5=" << escape(v.str5)
            << "\nstr6=" << escape(v.str6) << "\nwords=";
        for (int i = 0; i < 15; i++)
            out << (i ? "," : "") << v.words[i];
        out << "\n";
        // Flushed explicitly so that a write error is seen before the rename; the block then
        // closes the file.
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), vol_path(v.volid).c_str()) == 0;
}

// A volume without a file or an entry is no error: the result of unlink is not used, and erasing
// an absent key does nothing.
void volume_remove(uint32_t volid) {
    unlink(vol_path(volid).c_str());
    g_state.volumes.erase(volid);
}

/* The volumes of the state directory; a new one gets the stand-in's tape. */
static bool volumes_load(std::string &err) {
    // mkdir also serves as the test for a first run: it succeeds only if the directory did not
    // exist. errno is read at once, before another call can change it.
    bool fresh = mkdir(vol_dir().c_str(), 0700) == 0;
    if (!fresh && errno != EEXIST) {
        err = vol_dir() + ": " + std::strerror(errno);
        return false;
    }
    if (fresh) {
        // Made only together with the directory, so a tape that is removed later does not come
        // back at the next start.
        Volume v;
        v.volid = 1;
        v.name = "standin.001";
        v.mtype = "tape";
        g_state.volumes[1] = v;
        return volume_store(v);
    }
    DIR *d = opendir(vol_dir().c_str());
    if (!d) {
        err = vol_dir() + ": " + std::strerror(errno);
        return false;
    }
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // The length test asks for at least one character before the suffix, and also keeps
        // n.size() - 4 from wrapping below zero on short names such as ".".
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".vol") != 0)
            continue;
        std::ifstream in(vol_dir() + "/" + n);
        Volume v;
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string k = line.substr(0, eq), val = line.substr(eq + 1);
            // Points at the text field the key names, or is null for the numeric keys and for
            // unknown ones. Unknown keys fall through the tests below and are ignored.
            std::string *text = k == "name"       ? &v.name
                                : k == "mtype"    ? &v.mtype
                                : k == "str3"     ? &v.str3
                                : k == "location" ? &v.location
                                : k == "str5"     ? &v.str5
                                : k == "str6"     ? &v.str6
                                                  : nullptr;
            if (text != nullptr)
                *text = unescape(val);
            else if (k == "volid")
                v.volid = static_cast<uint32_t>(std::strtoul(val.c_str(), nullptr, 10));
            else if (k == "rflags")
                v.rflags = static_cast<uint32_t>(std::strtoul(val.c_str(), nullptr, 10));
            else if (k == "words") {
                std::vector<uint64_t> w = numbers(val);
                // Bounded on both sides: words beyond 15 are dropped, and a short list leaves the
                // remaining words at their defaults.
                for (size_t i = 0; i < 15 && i < w.size(); i++)
                    v.words[i] = w[i];
            }
        }
        // 0 is refused as an id, and so is the largest one, because adding one to it below would
        // wrap to 0.
        if (v.volid == 0 || v.volid == 0xFFFFFFFFu)
            continue;
        g_state.volumes[v.volid] = v;
        // Files come in no fixed order, so the counter only ever rises: after volumes 9 and 3 it
        // is at least 10.
        if (v.volid >= g_state.next_volid)
            g_state.next_volid = v.volid + 1;
    }
    closedir(d);
    return true;
}

// Stores the record alone, not the stream, through a temporary file as volume_store does. The keys
// written here have to match those state_load compares with.
bool saveset_store(const SaveSet &ss) {
    std::string tmp = rec_path(ss.ssid) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "ssid=" << ss.ssid << "\nsavetime=" << ss.savetime
            << "\nclient=" << escape(ss.client) << "\nname=" << escape(ss.name)
            << "\nsize=" << ss.size << "\nflags=" << ss.flags << "\nfiles=" << ss.files
            << "\nlevel=" << ss.level << "\nexpiry=" << ss.expiry << "\nrflags=" << ss.rflags
            << "\nclientid=" << ss.clientid << "\n";
        // The name and its values share one line, parted by tabs. escape encodes tabs inside them,
        // so the parts can be told apart again.
        for (const auto &[name, vals] : ss.attrs) {
            out << "attr=" << escape(name);
            for (const std::string &v : vals)
                out << "\t" << escape(v);
            out << "\n";
        }
        for (const Clone &c : ss.clones) {
            // A clone line must come before its frag lines, because state_load adds a fragment to
            // the clone it read last.
            out << "clone=" << c.time << "," << c.word << "\n";
            for (const Frag &f : c.frags)
                out << "frag=" << f.offset << "," << f.volid << "," << f.word << "," << f.w[0]
                    << "," << f.w[1] << "," << f.w[2] << "\n";
        }
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), rec_path(ss.ssid).c_str()) == 0;
}

void saveset_remove(uint32_t ssid) {
    // The record goes first: if the process stops between the two calls, the data file left behind
    // is ignored at the next load.
    unlink(rec_path(ssid).c_str());
    unlink(saveset_data_path(ssid).c_str());
    g_state.savesets.erase(ssid);
}

static void resources_load();

// Must run before add_resource_spec, which compares with the resources loaded here and rewrites
// their file. Resources come first, then save sets, then volumes; a missing resource file is no
// error, but a directory that cannot be made or opened is.
bool state_load(std::string &err) {
    // The result is not tested, since the directory usually exists; if it could not be made, the
    // mkdir for the save sets below fails and reports it.
    mkdir(g_cfg.state_dir.c_str(), 0700);
    resources_load();
    if (mkdir(dir().c_str(), 0700) != 0 && errno != EEXIST) {
        err = dir() + ": " + std::strerror(errno);
        return false;
    }
    DIR *d = opendir(dir().c_str());
    if (!d) {
        err = dir() + ": " + std::strerror(errno);
        return false;
    }
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".rec") != 0)
            continue;
        std::ifstream in(dir() + "/" + n);
        SaveSet ss;
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            // Cut at the first equals sign, so a value such as "a=b" stays whole.
            std::string k = line.substr(0, eq), v = line.substr(eq + 1);
            if (k == "ssid")
                ss.ssid = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
            else if (k == "savetime")
                ss.savetime = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10));
            else if (k == "client")
                ss.client = unescape(v);
            else if (k == "name")
                ss.name = unescape(v);
            else if (k == "size")
                ss.size = std::strtoull(v.c_str(), nullptr, 10);
            else if (k == "flags")
                ss.flags = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
            else if (k == "files")
                ss.files = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
            else if (k == "level")
                ss.level = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10));
            else if (k == "expiry")
                ss.expiry = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10));
            else if (k == "rflags")
                ss.rflags = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
            else if (k == "clientid")
                ss.clientid = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
            else if (k == "attr") {
                std::vector<std::string> parts = split(v, '\t');
                std::vector<std::string> vals;
                // Starts at 1 because piece 0 is the attribute's name. A line without tabs gives
                // an attribute with no values.
                for (size_t i = 1; i < parts.size(); i++)
                    vals.push_back(unescape(parts[i]));
                ss.attrs.push_back({unescape(parts[0]), vals});
            } else if (k == "clone") {
                std::vector<uint64_t> n = numbers(v);
                Clone c;
                c.time = n.size() > 0 ? static_cast<uint32_t>(n[0]) : 0;
                c.word = n.size() > 1 ? static_cast<uint32_t>(n[1]) : 0;
                ss.clones.push_back(c);
            } else if (k == "frag" && !ss.clones.empty()) {
                std::vector<uint64_t> n = numbers(v);
                // A short line is filled up with zeros and a long one is cut, so the indexes 0 to
                // 5 below are valid.
                n.resize(6);
                Frag f;
                f.offset = static_cast<uint32_t>(n[0]);
                f.volid = static_cast<uint32_t>(n[1]);
                f.word = static_cast<int32_t>(n[2]);
                for (int i = 0; i < 3; i++)
                    f.w[i] = static_cast<uint32_t>(n[3 + i]);
                ss.clones.back().frags.push_back(f);
            }
        }
        // The same limits as for volume ids: a record without a usable number is skipped, and
        // next_ssid cannot wrap.
        if (ss.ssid == 0 || ss.ssid == 0xFFFFFFFFu)
            continue;
        g_state.savesets[ss.ssid] = ss;
        if (ss.ssid >= g_state.next_ssid)
            g_state.next_ssid = ss.ssid + 1;
    }
    closedir(d);
    return volumes_load(err);
}

static std::string resources_path() {
    return g_cfg.state_dir + "/resources";
}

/* "R <key in hex> <seq>", then "A <name>" and "V <value>" lines. */
bool resources_store() {
    // Rewrites the whole list at each change. The rename comes last, so a failed write leaves the
    // previous file whole.
    std::string tmp = resources_path() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const Resource &r : g_state.resources) {
            out << "R ";
            // Two digits a byte give 64 characters, the fixed width by which resources_load finds
            // the sequence number.
            for (unsigned char c : r.key) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", c);
                out << b;
            }
            out << " " << r.seq << "\n";
            for (const auto &at : r.attrs) {
                out << "A " << escape(at.first) << "\n";
                for (const std::string &v : at.second)
                    out << "V " << escape(v) << "\n";
            }
        }
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), resources_path().c_str()) == 0;
}

// Each line builds on the ones before: A adds an attribute to the last resource, V a value to the
// last attribute. The resources are appended to g_state, so a second call would double them.
static void resources_load() {
    std::ifstream in(resources_path());
    std::string line;
    while (std::getline(in, line)) {
        // A line of exactly two characters must pass: "V " is an empty value.
        if (line.size() < 2)
            continue;
        std::string rest = line.substr(2);
        // 64 hex digits and a space take up 65 characters, so more than 65 means that at least one
        // character of the sequence number follows.
        if (line[0] == 'R' && rest.size() > 65) {
            Resource r;
            for (int i = 0; i < 32; i++)
                r.key[i] = static_cast<unsigned char>(
                    std::strtoul(rest.substr(2 * i, 2).c_str(), nullptr, 16));
            r.seq = static_cast<uint32_t>(std::strtoul(rest.substr(65).c_str(), nullptr, 10));
            g_state.resources.push_back(r);
        } else if (line[0] == 'A' && !g_state.resources.empty()) {
            g_state.resources.back().attrs.push_back({unescape(rest), {}});
        } else if (line[0] == 'V' && !g_state.resources.empty() &&
                   !g_state.resources.back().attrs.empty()) {
            g_state.resources.back().attrs.back().second.push_back(unescape(rest));
        }
    }
}

// Combines a counter, the low 16 bits of the process id and the time in seconds. Keys made within
// one second by one process differ through the counter, whose low 16 bits are used: 258 gives the
// bytes 1 and 2.
void resource_newkey(unsigned char key[32]) {
    // The bytes not set below have to be defined too, since find_res compares all 32.
    std::memset(key, 0, 32);
    unsigned n = ++g_state.resource_counter;
    uint32_t pid = static_cast<uint32_t>(getpid());
    uint32_t t = static_cast<uint32_t>(now32());
    key[0] = static_cast<unsigned char>(n >> 8);
    key[1] = static_cast<unsigned char>(n);
    key[2] = static_cast<unsigned char>(pid >> 8);
    key[3] = static_cast<unsigned char>(pid);
    // Highest byte first: a time of 0x01020304 is stored as 1, 2, 3, 4.
    for (int i = 0; i < 4; i++)
        key[4 + i] = static_cast<unsigned char>(t >> (24 - 8 * i));
    key[8] = 127;
    key[11] = 1;
}

static std::string trim(const std::string &s) {
    // Text made up of blanks only gives npos for b and so an empty result. For "  a b " b is 2 and
    // e is 4, which keeps the three characters "a b".
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

/* "name=value,value;name=value..." */
bool add_resource_spec(const std::string &spec, std::string &err) {
    Resource r;
    resource_newkey(r.key);
    size_t pos = 0;
    // The last part has no semicolon after it and sets pos to size + 1, which ends the loop. For
    // "a=1;b=2", of length 7, pos goes 0, 4, 8.
    while (pos <= spec.size()) {
        size_t semi = spec.find(';', pos);
        std::string part =
            spec.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        pos = semi == std::string::npos ? spec.size() + 1 : semi + 1;
        // Lets a trailing or doubled semicolon pass.
        if (trim(part).empty())
            continue;
        size_t eq = part.find('=');
        // Without an equals sign eq is npos and the whole part is the name, giving an attribute
        // with no values.
        std::string name = trim(part.substr(0, eq));
        if (name.empty() || name.size() > 63) {
            err = "bad attribute name in `" + spec + "'";
            return false;
        }
        std::vector<std::string> vals;
        if (eq != std::string::npos) {
            std::string rest = part.substr(eq + 1);
            size_t p = 0;
            // Walks the commas as the outer loop walks the semicolons. Empty values are dropped,
            // so "a,,b" gives two.
            while (p <= rest.size()) {
                size_t c = rest.find(',', p);
                std::string v =
                    trim(rest.substr(p, c == std::string::npos ? std::string::npos : c - p));
                p = c == std::string::npos ? rest.size() + 1 : c + 1;
                if (!v.empty())
                    vals.push_back(v);
            }
        }
        // Finds the place that keeps the list in the order sorted_attrs produces. A repeated name
        // adds its values to the first: "a=1;A=2" gives one attribute a with 1 and 2.
        auto it = r.attrs.begin();
        while (it != r.attrs.end() && strcasecmp(it->first.c_str(), name.c_str()) < 0)
            ++it;
        if (it != r.attrs.end() && strcasecmp(it->first.c_str(), name.c_str()) == 0)
            it->second.insert(it->second.end(), vals.begin(), vals.end());
        else
            r.attrs.insert(it, {name, vals});
    }
    if (r.attrs.empty()) {
        err = "empty resource";
        return false;
    }
    /* Kept from an earlier run with the same state directory. */
    for (const Resource &have : g_state.resources)
        if (have.attrs == r.attrs)
            return true;
    g_state.resources.push_back(r);
    // The comma expression sets the message and yields false, and is evaluated only when the store
    // fails.
    return resources_store() || (err = "cannot store the resources", false);
}

// The nodes come from the arena and must not be freed one by one or used after it. Order is kept
// for attributes and values, and an empty vector gives a null list.
attr *attrs_to_wire(Arena &a,
                    const std::vector<std::pair<std::string, std::vector<std::string>>> &v) {
    attr *head = nullptr, **tail = &head;
    for (const auto &p : v) {
        attr *n = a.make<attr>();
        n->name = a.str(p.first);
        val **vt = &n->values;
        for (const std::string &s : p.second) {
            val *x = a.make<val>();
            x->text = a.str(s);
            *vt = x;
            vt = &x->next;
        }
        *tail = n;
        tail = &n->next;
    }
    return head;
}

// Copies the text into strings, so the result does not depend on the request's memory. A null list
// gives an empty vector, and a null name or value an empty string.
std::vector<std::pair<std::string, std::vector<std::string>>> attrs_from_wire(const attr *list) {
    std::vector<std::pair<std::string, std::vector<std::string>>> v;
    for (const attr *a = list; a; a = a->next) {
        std::vector<std::string> vals;
        for (const val *x = a->values; x; x = x->next)
            vals.push_back(x->text ? x->text : "");
        v.push_back({a->name ? a->name : "", vals});
    }
    return v;
}

// XOR in place is its own inverse, so the same call with the same key codes and decodes: 5A with
// key byte 0F gives 55, and 55 gives 5A again. The key repeats every 32 bytes, so byte 33 uses
// key[1].
void code_cred(unsigned char *buf, size_t len, const unsigned char key[32]) {
    for (size_t i = 0; i < len; i++)
        buf[i] ^= key[i % 32];
}

bool parse_key(const std::string &hex, unsigned char key[32]) {
    if (hex.size() != 64)
        return false;
    // Collected in a local buffer, so the caller's key is left untouched when a bad digit turns up
    // halfway.
    unsigned char k[32];
    for (int i = 0; i < 32; i++) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        int h = nib(hex[2 * i]), l = nib(hex[2 * i + 1]);
        if (h < 0 || l < 0)
            return false;
        // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63.
        k[i] = static_cast<unsigned char>(h << 4 | l);
    }
    std::memcpy(key, k, 32);
    return true;
}

} // namespace standin
