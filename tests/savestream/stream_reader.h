// An independent lister of a file-system save stream, written from the
// record tables (save-file header, record body, module list, UNIX attribute
// words and extension, section framing and file-data sections), not from the
// library's decoders: the tests compare what it finds with the file system.
#ifndef VDX_TESTS_SAVESTREAM_STREAM_READER_H
#define VDX_TESTS_SAVESTREAM_STREAM_READER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace streamread {

constexpr uint32_t kMagic32 = 0x03175800;
constexpr uint32_t kMagicWrapped = 0x09265900;

inline uint32_t be32(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Cursor {
    const unsigned char *s;
    size_t n;
    size_t p = 0;
    bool bad = false;
    uint32_t u32() {
        if (bad || n - p < 4) {
            bad = true;
            return 0;
        }
        uint32_t v = be32(s + p);
        p += 4;
        return v;
    }
    std::string opaque(size_t limit = 1u << 30) {
        uint32_t len = u32();
        if (bad || len > limit || n - p < len) {
            bad = true;
            return {};
        }
        std::string v(reinterpret_cast<const char *>(s + p), len);
        p += (len + 3) & ~size_t{3};
        if (p > n)
            bad = true;
        return v;
    }
    bool skip(size_t len) {
        size_t padded = (len + 3) & ~size_t{3};
        if (bad || n - p < padded)
            return !(bad = true);
        p += padded;
        return true;
    }
};

// One saved file as the stream holds it.
struct File {
    uint32_t magic = 0, catype = 0;
    std::string name;                 // a directory's without its final '/'
    bool slash = false;               // the record named the directory with its final '/'
    std::vector<std::string> modules; // module list words (name, then options)
    uint32_t w[13] = {};              // type, mode, nlink, uid, gid, size, rdev, blocks,
                                      // fsid, fileid, atime, mtime, ctime
    uint32_t ext = 0;
    std::string path;               // symbolic link or hard-link target
    uint64_t size64 = 0;            // 64-bit size extension
    std::vector<std::string> names; // directory entries
    std::vector<uint32_t> kinds;    // section type words in order (sectioned data)
    std::string data;               // file data with its holes as zeros (the first 64 MiB)
    uint64_t length = 0;            // bytes the data sections stand for, holes included
    std::vector<uint64_t> holes;    // hole word of every 0x0100 section
    std::string acl;                // payload of a 0x0F00 section
    std::string synthetic;          // payloads of 0x1F00 sections
    uint32_t type() const { return w[0] & 0xFF; }
    uint64_t size() const { return ext == 6 || ext == 7 ? size64 : w[5]; }
};

struct Listing {
    bool ok = false;
    std::string error;
    std::vector<File> files;
    const File *find(const std::string &name) const {
        for (const File &f : files)
            if (f.name == name)
                return &f;
        return nullptr;
    }
};

inline bool parse_attrs(const std::string &a, File &f) {
    Cursor y{reinterpret_cast<const unsigned char *>(a.data()), a.size()};
    for (auto &w : f.w)
        w = y.u32();
    f.ext = y.u32();
    switch (f.ext) {
    case 0:
        break;
    case 2:
    case 3:
        f.path = y.opaque(1024);
        break;
    case 4:
        while (y.u32() == 1) {
            f.names.push_back(y.opaque(1024));
            y.u32(); // file id
        }
        break;
    case 6:
        f.size64 = uint64_t{y.u32()} << 32;
        f.size64 |= y.u32();
        break;
    case 7:
        f.path = y.opaque(1024);
        f.size64 = uint64_t{y.u32()} << 32;
        f.size64 |= y.u32();
        break;
    default:
        return false;
    }
    return !y.bad && y.p == a.size();
}

// The record body: name, file id, module list, attribute kind, attributes.
inline bool parse_body(Cursor &x, File &f) {
    f.name = x.opaque(1024);
    x.opaque(1024); // file id
    if (x.u32() == 1) {
        for (bool more = true; more && !x.bad;) {
            if (x.u32() == 1) // module arguments
                for (bool m = true; m && !x.bad;) {
                    f.modules.push_back(x.opaque());
                    m = x.u32() == 1;
                }
            if (x.u32() == 1) // name
                f.modules.insert(f.modules.begin(), x.opaque(1024));
            more = x.u32() == 1;
        }
    }
    f.catype = x.u32();
    std::string attrs = x.opaque(8192);
    if (x.bad || !parse_attrs(attrs, f))
        return false;
    if (f.type() == 2 && (f.w[0] & 0x40000000u) == 0 && f.name.size() > 1 && f.name.back() == '/') {
        f.name.pop_back();
        f.slash = true;
    }
    return true;
}

// Lists every file of a stream of save-file headers, each followed by its
// data (bucketless sections ending in an end section, or chunks ending in a
// zero word) and the checksum word.
inline Listing list_stream(const std::vector<unsigned char> &s) {
    Listing out;
    Cursor x{s.data(), s.size()};
    while (x.p < s.size()) {
        File f;
        uint32_t more = x.u32();
        if (more == 0)
            break;
        if (more != 1) {
            out.error = "bad more-flag at " + std::to_string(x.p - 4);
            return out;
        }
        f.magic = x.u32();
        x.u32();                   // reserved
        x.u32(), x.u32(), x.u32(); // id, size, save time
        if (f.magic == kMagic32) {
            x.u32(); // application id
            if (!parse_body(x, f)) {
                out.error = "bad record at " + std::to_string(x.p);
                return out;
            }
            // Sections until the end section.
            for (;;) {
                uint32_t type = x.u32(), len = x.u32();
                if (x.bad) {
                    out.error = "stream ends inside the data of " + f.name;
                    return out;
                }
                if (type == 0 && len == 0)
                    break;
                f.kinds.push_back(type);
                const unsigned char *pay = s.data() + x.p;
                if (!x.skip(len)) {
                    out.error = "section beyond the stream in " + f.name;
                    return out;
                }
                if (type == 0x0100) {
                    if (len < 4) {
                        out.error = "short data section in " + f.name;
                        return out;
                    }
                    uint32_t hole = be32(pay);
                    f.holes.push_back(hole);
                    f.length += uint64_t{hole} + (len - 4);
                    if (f.length <= (uint64_t{64} << 20)) {
                        f.data.append(hole, '\0');
                        f.data.append(reinterpret_cast<const char *>(pay + 4), len - 4);
                    }
                } else if (type == 0x0F00) {
                    f.acl.assign(reinterpret_cast<const char *>(pay), len);
                } else if (type == 0x1F00) {
                    f.synthetic.append(reinterpret_cast<const char *>(pay), len);
                }
            }
        } else if (f.magic == kMagicWrapped) {
            std::string body = x.opaque(16384);
            Cursor b{reinterpret_cast<const unsigned char *>(body.data()), body.size()};
            if (x.bad || !parse_body(b, f)) {
                out.error = "bad wrapped record at " + std::to_string(x.p);
                return out;
            }
            while (x.u32() == 1)
                f.data += x.opaque(9016);
            f.length = f.data.size();
            if (x.bad) {
                out.error = "stream ends inside the chunks of " + f.name;
                return out;
            }
        } else {
            out.error = "unknown magic at " + std::to_string(x.p);
            return out;
        }
        x.u32(); // checksum word
        if (x.bad) {
            out.error = "no checksum word behind " + f.name;
            return out;
        }
        out.files.push_back(std::move(f));
    }
    out.ok = true;
    return out;
}

} // namespace streamread

#endif
