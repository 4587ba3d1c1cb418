// A resource file from an untrusted source, loaded through the handle: a
// file that does not load stays as it was; one that loads survives a commit
// with every resource it had (of every type) plus the new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "resdb/resdb.h"
#include "util/ztinit.h"

namespace {

const std::string &home() {
    static const std::string dir = [] {
        const char *base = getenv("TMPDIR");
        std::string t = std::string(base ? base : "/tmp") + "/fuzzresXXXXXX";
        if (mkdtemp(t.data()) == nullptr)
            abort();
        find_appdir(t.c_str() + 1);
        mkdir((t + "/tmp").c_str(), 0755);
        return t;
    }();
    return dir;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int count(resdb *db) {
    attrlist q = nullptr;
    reslist *got = nullptr;
    if (resdb_query(db, q, nullptr, RESDB_QUERY_ALL, &got) != nullptr)
        abort();
    int n = 0;
    for (reslist *r = got; r != nullptr; r = r->rl_next)
        n++;
    reslist_free(got);
    return n;
}

resdb *open_all(const std::string &path, int flags) {
    attrlist files = nullptr;
    attrlist_add(&files, path.c_str(), nullptr);
    resdb *db = nullptr;
    resdb_file(files, flags, 0600, &db);
    attrlist_free(files);
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = home() + "/fuzz.res";
    std::string in(reinterpret_cast<const char *>(data), size);
    unlink((home() + "/fuzz.re~").c_str());
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << in; }
    resdb *db = open_all(path, O_RDWR);
    if (db == nullptr) {
        if (slurp(path) != in)
            abort(); // a file that does not load is left alone
        resdb *tolerant = open_all(path, O_RDONLY | RESDB_F_TOLERANT);
        if (tolerant != nullptr)
            resdb_close(tolerant);
        return 0;
    }
    int before = count(db);
    resource r;
    memset(&r, 0, sizeof r);
    attrlist_add(&r.res_attrs, "type", "fuzz");
    attrlist_add(&r.res_attrs, "name", "added");
    attrlist files = nullptr;
    attrlist_add(&files, path.c_str(), "fuzz");
    resdb *typed = nullptr;
    // Only the added type is kept in memory; everything else must be written back.
    if (resdb_file(files, O_RDWR, 0600, &typed) != nullptr)
        abort();
    attrlist_free(files);
    if (resdb_create(typed, &r) != nullptr)
        abort();
    resdb_close(typed);
    resdb_close(db);
    attrlist_free(r.res_attrs);
    db = open_all(path, O_RDONLY);
    if (db == nullptr || count(db) != before + 1)
        abort();
    resdb_close(db);
    return 0;
}
