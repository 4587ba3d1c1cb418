// The parser of directive sources and its actions, and the sources: files,
// prototype files, standard input and texts in memory.
#include "savestream/directive_int.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "savestream/modutil.h"
#include "util/path.h"
#include "util/pattern.h"
#include "util/print.h"
#include "util/utf8.h"

namespace vdx::savestream {

namespace {

// Parses directive statements into the current directive set, token by token from a Lexer. A
// statement's words and file patterns are gathered into two lists and handed to add_asm_spec,
// which checks the name and appends a specification; a << directory >> goes through begin_dirspec
// to initpsp, which makes another set current for the statements after it. asm_parse adds to the
// set that initdap chose before, while the prototype entry points start with a temporary set that
// is thrown away. Line number, source name and working directory are kept in the thread's module
// state.
void parse_error(const char *what) {
    asm_t *a = st();
    ztfprintf(stderr, asm_cat(322, "%s line %d: %s\n"), a->Name, a->Lineno, what);
}

void add_asm_arg(idasm **list, idasm ***tail, const std::string &word) {
    // The first word is the name and is taken as it is; later ones must be options. gzasm -9 foo
    // keeps gzasm and -9 and drops foo, and the statement goes on.
    if (*list != nullptr && word[0] != '-') {
        ztfprintf(stderr, asm_cat(323, "ignored bad ASM argument '%s' in file %s\n"), word.c_str(),
                  st()->Name);
        return;
    }
    idasm *node = idalloc(word.c_str());
    if (node == nullptr)
        return;
    **tail = node;
    *tail = &node->next;
}

void add_file_pattern(idasm **list, idasm ***tail, const std::string &word) {
    (void)list;
    if (word.find('/') != std::string::npos || word == "..") {
        ztfprintf(stderr, asm_cat(324, "bad file name %s in %s, ignored\n"), word.c_str(),
                  st()->Name);
        return;
    }
    // An illegal pattern (an unclosed class or quote) is dropped here, so
    // that it matches nothing rather than every file.
    if (fmatch(word.c_str(), "") < 0) {
        ztfprintf(stderr, asm_cat(269, "illegal pattern %s\n"), word.c_str());
        return;
    }
    idasm *node = idalloc(word.c_str());
    if (node == nullptr)
        return;
    **tail = node;
    *tail = &node->next;
}

// The working directory a parse compares directory specifications with.
const char *parse_pwd() {
    asm_t *a = st();
    // Fetched on first use and kept for the rest of the parse; run_parser empties it at the start,
    // since the directory may have changed between parses.
    if (a->Dirpath[0] == '\0')
        getpwd(a->Dirpath);
    return a->Dirpath;
}

// Takes over both lists: they end up in a specification of the current set or are freed here. name
// points into asmwords, so a message that prints it must come before that list is freed.
void add_asm_spec(bool plus, idasm *asmwords, idasm *files) {
    asm_t *a = st();
    auto *set = static_cast<asm_da *>(a->Cur_dirset);
    if (set == nullptr || asmwords == nullptr) {
        idlistfree(asmwords);
        idlistfree(files);
        return;
    }
    const char *name = asmwords->name;
    if (find_builtin(name) != nullptr) {
        if (files == nullptr) {
            idlistfree(asmwords);
            return;
        }
    } else if (sdirfunc *d = find_dirfunc(name)) {
        auto *proto = static_cast<asm_psp *>(a->Cur_proto);
        bool run = true;
        // Inside a prototype the handler runs now only when that directory is the working
        // directory; the stored specification lets copy_inherited_specs run it when the directory
        // is read. Outside a prototype it runs at once and nothing is stored.
        if (proto != nullptr) {
            const char *pwd = parse_pwd();
            run = strcmp(proto->path, pwd) == 0;
            if (run && Vflag > 1)
                ztfprintf(stderr, asm_cat(325, "handling `%s' for pwd protospec for `%s'%s\n"),
                          name, pwd, "");
        }
        if (run && d->handler != nullptr)
            d->handler(asmwords, set, 0);
        if (files != nullptr) {
            ztfprintf(stderr, asm_cat(326, "ignoring file list for `%s' in %s\n"), name, a->Name);
            idlistfree(files);
            files = nullptr;
        }
        if (plus) {
            ztfprintf(stderr, asm_cat(327, "ignoring `+' inheritance for `%s' in %s\n"), name,
                      a->Name);
            plus = false;
        }
        if (proto == nullptr) {
            idlistfree(asmwords);
            return;
        }
    } else {
        if (fmatch("*asm", name) <= 0) {
            ztfprintf(stderr, asm_cat(328, "ignoring illegal external ASM name `%s' in %s\n"), name,
                      a->Name);
            idlistfree(asmwords);
            idlistfree(files);
            return;
        }
        if (!program_found(name)) {
            ztfprintf(stderr, asm_cat(329, "ignoring ASM specification for `%s' in %s\n"), name,
                      a->Name);
            idlistfree(asmwords);
            idlistfree(files);
            return;
        }
    }
    auto *spec = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
    if (spec == nullptr) {
        ztfprintf(stderr, asm_cat(331, "malloc failed, cannot remember ASM info for %s\n"), name);
        idlistfree(asmwords);
        idlistfree(files);
        return;
    }
    spec->asmlist = asmwords;
    spec->files = files;
    addap(plus ? '+' : ' ', spec);
}

void begin_dirspec(const std::string &directory) {
    asm_t *a = st();
    std::string dir;
    if (a->Nochdir) {
        std::string p = directory;
        if (p.empty() || p[0] != '/')
            p = std::string(parse_pwd()) + p;
        std::string buf = p;
        canon(p.c_str(), buf.data());
        dir = buf.c_str();
    } else {
        const char *full = fullpath(directory.c_str());
        if (full == nullptr) {
            // With no current set, add_asm_spec frees the statements that follow instead of adding
            // them to the previous directory.
            initdap(nullptr);
            return;
        }
        dir = full;
    }
    // readda looks prototypes up with the slash included, so /a/b has to be stored as /a/b/.
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    // Outside parse_directives, as when readda reads a directory's own file, a directory must
    // start with the working one: from /a/ the path /a/b/ passes and /c/ does not.
    if (!a->Parsing) {
        const char *pwd = parse_pwd();
        if (dir.compare(0, strlen(pwd), pwd) != 0) {
            ztfprintf(stderr,
                      asm_cat(333, "ignoring directory specification for `%s' in\n`%s' - not "
                                   "contained within directory `%s'\n"),
                      dir.c_str(), a->Name, pwd);
            initdap(nullptr);
            return;
        }
    }
    initpsp(dir.c_str());
}

// ---- Parser ---------------------------------------------------------------

// The grammar is small enough to be parsed by hand with the same recovery
// as its LALR form: a statement with a syntax error is dropped up to the end
// of its line. Returns 0 when accepted, 1 when the input ended inside a
// statement in error.
int run_parser(Lexer &lx) {
    asm_t *a = st();
    a->Dirpath[0] = '\0';
    int t = lx.next();
    for (;;) {
        bool error = false;
        switch (t) {
        case T_END:
            return 0;
        case T_NL:
            t = lx.next();
            continue;
        case T_DIRSPEC:
            begin_dirspec(lx.text);
            t = lx.next();
            continue;
        case T_ILLEGAL:
            parse_error("illegal token");
            t = lx.next();
            continue;
        case T_TRACE:
            t = lx.next();
            if (t == T_NL) {
                // The newline was already read, so echoing starts or stops with the first token of
                // the next line.
                a->Parse_trace = !a->Parse_trace;
                t = lx.next();
                continue;
            }
            error = true;
            break;
        case T_PLUS:
        case T_WORD: {
            bool plus = t == T_PLUS;
            if (plus)
                t = lx.next();
            idasm *words = nullptr, **wtail = &words;
            idasm *files = nullptr, **ftail = &files;
            if (t != T_WORD) {
                error = true;
                break;
            }
            while (t == T_WORD) {
                add_asm_arg(&words, &wtail, lx.text);
                t = lx.next();
            }
            if (t == T_COLON) {
                t = lx.next();
                while (t == T_WORD) {
                    add_file_pattern(&files, &ftail, lx.text);
                    t = lx.next();
                }
            }
            // A second colon or an illegal token lands here, as does input that ends before the
            // newline. The lists have not been handed on yet and must be freed.
            if (t != T_NL) {
                idlistfree(words);
                idlistfree(files);
                error = true;
                break;
            }
            add_asm_spec(plus, words, files);
            t = lx.next();
            continue;
        }
        default:
            error = true;
            break;
        }
        if (error) {
            parse_error("parse error");
            // When the offending token is the newline itself, as after a lone +, the loop does not
            // run and the next line is kept.
            while (t != T_NL) {
                if (t == T_END)
                    return 1;
                t = lx.next();
            }
            t = lx.next();
        }
    }
}

} // namespace

int parse_stream(reader_t read, void *source) {
    Lexer lx;
    lx.read = read;
    lx.source = source;
    st()->Lineno = 1;
    return run_parser(lx);
}

// Statements ahead of the first << directory >> go into temp, which is freed at the end; those
// after it are in sets hung from the Proto table and outlive the parse, even one that fails.
int parse_directives(const char *source_name, reader_t read, void *source) {
    asm_t *a = st();
    snprintf(a->Name, sizeof a->Name, "%s", source_name);
    auto *temp = static_cast<asm_da *>(calloc(1, sizeof(asm_da)));
    if (temp == nullptr)
        return 0;
    initdap(temp);
    a->Cur_proto = nullptr;
    // Parsing lifts the rule in begin_dirspec that a directory must lie within the working one.
    a->Parsing = 1;
    int r = parse_stream(read, source);
    a->Parsing = 0;
    // The current set is detached before temp is freed, so that Cur_dirset and the tails do not
    // point into it.
    initdap(nullptr);
    a->Cur_proto = nullptr;
    directive_free_set(temp);
    if (r != 0) {
        ztfprintf(stderr, asm_cat(342, "could not parse %s\n"), source_name);
        return 0;
    }
    return 1;
}

} // namespace vdx::savestream

using namespace vdx::savestream;

VDX_BEGIN_DECLS

int asm_parse(FILE *stream) {
    if (stream == nullptr)
        return 0;
    int r = parse_stream(read_file, stream);
    // A read error looks like the end of input to the lexer, so the stream is asked separately.
    return r == 0 && !ferror(stream);
}

int protofile(const char *path) {
    if (path == nullptr)
        return 1;
    if (strcmp(path, "-") == 0) {
        if (ztgetenv("VDX_MAST") != nullptr)
            utf8_fp(stdin);
        else
            user_fp(stdin);
        int r = parse_directives("stdin directives", read_file, stdin);
        // The directives have used up the input; later readers of stdin find end of file at once.
        if (freopen("/dev/null", "r", stdin) == nullptr)
            clearerr(stdin);
        return r;
    }
    FILE *fp = utf8_fopen(path, "r");
    if (fp == nullptr) {
        ztfprintf(stderr, asm_cat(341, "cannot open vdx directive prototype file %s: %s\n"), path,
                  strerror(errno));
        return 0;
    }
    utf8_fp(fp);
    int r = parse_directives(path, read_file, fp);
    fclose(fp);
    return r;
}

int protomem(const char *text, const char *source) {
    if (text == nullptr)
        return 1;
    const char *cursor = text;
    return parse_directives(source != nullptr ? source : "", read_mem, &cursor);
}

int protomem_nochdir(const char *text, const char *source) {
    asm_t *a = st();
    // Nochdir makes begin_dirspec resolve names with canon instead of fullpath; the old value is
    // put back for a caller that had set it already.
    int saved = a->Nochdir;
    a->Nochdir = 1;
    int r = protomem(text, source);
    a->Nochdir = saved;
    return r;
}

VDX_END_DECLS
