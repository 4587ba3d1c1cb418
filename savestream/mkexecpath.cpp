// Finding the program of an external module. A module named in a user's
// directive file runs with the save's privileges, and the save walk changes
// into the directories it saves: the program is looked for only in the
// product's program directories, never in the current directory or along
// PATH, and only a program that nobody but root or the user can replace
// is run.
#include "savestream/directive_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client/names.h"
#include "util/print.h"
#include "util/utf8.h"

namespace {

bool trusted_owner(uid_t uid) {
    return uid == 0 || uid == getuid() || uid == geteuid();
}

// The program (a native path) and every directory above it are owned by root
// or the user and writable by nobody else. A directory above the program's own
// may be writable by others when it is sticky (its entries can then be renamed
// only by their owners). Returns null when trusted, else the reason.
const char *untrusted_reason(const char *native) {
    char *real = realpath(native, nullptr);
    if (real == nullptr)
        return strerror(errno);
    std::string path = real;
    free(real);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (!trusted_owner(st.st_uid))
        return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by group or others";
    if (access(path.c_str(), X_OK) != 0)
        return strerror(errno);
    bool own = true;
    while (path != "/") {
        size_t slash = path.rfind('/');
        path.resize(slash == 0 ? 1 : slash);
        if (stat(path.c_str(), &st) != 0)
            return strerror(errno);
        if (!trusted_owner(st.st_uid))
            return "in a directory owned by another user";
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (own || (st.st_mode & S_ISVTX) == 0))
            return "in a directory writable by group or others";
        own = false;
    }
    return nullptr;
}

} // namespace

VDX_BEGIN_DECLS

int mkexecpath(const char *name, char *buffer, char **path_out) {
    if (path_out != nullptr)
        *path_out = nullptr;
    if (name == nullptr || buffer == nullptr)
        return 0;
    const char *why = nullptr;
    // A name with a directory part would reach outside the program
    // directories.
    if (*name == '\0' || strchr(name, '/') != nullptr || strcmp(name, "..") == 0) {
        why = "not a plain program name";
    } else {
        // execpath hands back its buffer only for a file it found in one of
        // the program directories; the bare name it falls back to would be
        // looked up in the current directory.
        const char *path = execpath(name, buffer, 1024);
        if (path != buffer || buffer[0] != '/') {
            why = "not in a program directory";
        } else {
            const char *native = syscalls_utf8dec(buffer);
            why = native[0] == '\0' ? strerror(errno) : untrusted_reason(native);
        }
    }
    if (why != nullptr) {
        dprintf(1, "external ASM `%s': %s\n", name, why);
        ztfprintf(stderr,
                  vdx::savestream::asm_cat(113, "external ASM `%s' not found or not executable\n"),
                  name);
        return 0;
    }
    if (path_out != nullptr)
        *path_out = buffer;
    return 1;
}

VDX_END_DECLS

namespace vdx::savestream {

bool program_found(const char *name) {
    if (exec_hook != nullptr)
        return exec_hook(name) != 0;
    char buffer[1024];
    return mkexecpath(name, buffer, nullptr) != 0;
}

} // namespace vdx::savestream
