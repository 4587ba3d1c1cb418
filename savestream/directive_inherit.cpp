// ASMINHERIT: the rules a save passes to an external module it starts, as
// the text of an environment entry, and their loading in the module.
#include "savestream/directive_int.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "savestream/modutil.h"
#include "util/print.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

// Turns a directive set and the matching prototype sets into one environment text, and reads such
// a text back into a set. After the name line, a rule is a line of kind letter, module words, ": "
// and patterns, while a "D " line names the prototype directory whose rules follow it. Line order
// therefore matters: the reader calls initdap first, then initpsp at each "D " line and addap for
// each rule. The writer must only emit words that the reader can split at single spaces.
constexpr size_t INHERIT_SIZE = 8192;
const char INHERIT_NAME[] = "ASMINHERIT";

// An empty word counts as blank too, since inherit_words refuses one; a null list has none, so a
// rule without patterns still passes.
bool has_blank(const idasm *l) {
    for (; l != nullptr; l = l->next)
        if (l->name[0] == '\0' || strpbrk(l->name, " \t\n") != nullptr)
            return true;
    return false;
}

// Appends the lines of a set; false when the text is full.
bool inherit_lines(std::string &out, const asm_da *set) {
    for (const asm_spec *s = set->first; s != nullptr; s = s->next) {
        // A word the format cannot carry would change the rules the child
        // reads: such a specification is not passed on.
        if (s->asmlist == nullptr || has_blank(s->asmlist) || has_blank(s->files))
            continue;
        // For kind '+', module compressasm and patterns *.c and *.h the line is "+ compressasm :
        // *.c *.h " and a newline. The space after each word is required by the reader.
        std::string line(1, static_cast<char>(directive_kind(set, s)));
        line += ' ';
        for (const idasm *w = s->asmlist; w != nullptr; w = w->next)
            line += std::string(w->name) + ' ';
        line += ": ";
        for (const idasm *w = s->files; w != nullptr; w = w->next)
            line += std::string(w->name) + ' ';
        line += '\n';
        // The extra 1 is for the terminating null, which setasminherit copies along. A line goes
        // in whole or not at all.
        if (out.size() + line.size() + 1 > INHERIT_SIZE) {
            ztfprintf(stderr, asm_cat(158, "%s: ASMINHERIT value too long%s%s\n"), asm_myname(), "",
                      "");
            return false;
        }
        out += line;
    }
    return true;
}

void bad_inherit(const char *line) {
    ztfprintf(stderr, asm_cat(165, "%s: bad ASM spec: %s%s"), asm_myname(), line, "");
}

// Splits "word " pieces up to a terminator; false on a malformed piece.
bool inherit_words(const char *&p, const char *end, idasm **list, bool patterns) {
    // tail is the link to fill next, so words keep their order. After a failure the nodes made so
    // far stay in *list for the caller to free.
    idasm **tail = list;
    for (;;) {
        // Module words end at ": ", which is skipped; patterns end at the newline or the end of
        // the text, which is left in place.
        if (patterns ? (p == end || *p == '\n') : (p + 1 < end && p[0] == ':' && p[1] == ' ')) {
            if (!patterns)
                p += 2;
            return true;
        }
        const char *w = p;
        while (p < end && *p != ' ' && *p != '\n')
            p++;
        if (p == end || *p != ' ' || p == w)
            return false;
        std::string word(w, p);
        p++;
        // A pattern must be a plain name within its directory, and each module word after the
        // first must be an option starting with '-'.
        if (patterns ? (word.find('/') != std::string::npos || word == "..")
                     : (*list != nullptr && word[0] != '-'))
            return false;
        idasm *node = idalloc(word.c_str());
        if (node == nullptr)
            return false;
        *tail = node;
        tail = &node->next;
    }
}

} // namespace

VDX_BEGIN_DECLS

char *setasminherit(asm_da *set) {
    asm_t *a = st();
    std::string out = std::string(INHERIT_NAME) + "=\n";
    bool room = set == nullptr || inherit_lines(out, set);
    if (room && a->Protoflag) {
        size_t nlen = strlen(a->Name);
        for (asm_psp *bucket : a->Proto) {
            for (asm_psp *psp = bucket; psp != nullptr && room; psp = psp->next) {
                // Only prototype directories whose path starts with Name are passed on, and none
                // with a blank, which would break the "D " line.
                if (strncmp(psp->path, a->Name, nlen) != 0 || strpbrk(psp->path, " \t\n")) {
                    if (Vflag > 2)
                        ztfprintf(stderr, asm_cat(161, "%s: skipping proto dir %s%s\n"),
                                  asm_myname(), psp->path, "");
                    continue;
                }
                // For /src/ this gives "D /src/ " and a newline; getasminherit insists on the
                // space before the newline.
                std::string line = std::string("D ") + psp->path + " \n";
                if (out.size() + line.size() + 1 > INHERIT_SIZE) {
                    ztfprintf(stderr, asm_cat(158, "%s: ASMINHERIT value too long%s%s\n"),
                              asm_myname(), "", "");
                    room = false;
                    break;
                }
                out += line;
                for (asm_da *s = psp->sets; s != nullptr && room; s = s->older)
                    room = inherit_lines(out, s);
            }
            if (!room)
                break;
        }
    }
    char *text = static_cast<char *>(malloc(INHERIT_SIZE));
    if (text == nullptr) {
        ztfprintf(stderr, asm_cat(160, "couldn't malloc %d bytes for ASMINHERIT\n"),
                  static_cast<int>(INHERIT_SIZE));
        return nullptr;
    }
    // The size checks keep out.size() + 1 within INHERIT_SIZE. When room ran out, the lines that
    // did fit are still returned, in a malloc'd buffer.
    memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

int getasminherit(asm_da *set) {
    char *converted = ztgetenv(INHERIT_NAME);
    if (converted == nullptr)
        return 0;
    // A converted value comes in a buffer of its own.
    std::string copy = converted;
    if (converted != getenv(INHERIT_NAME))
        free(converted);
    const char *value = copy.c_str();
    initdap(set);
    // The rules start after the first newline. A value without one leaves the set as initdap made
    // it and counts as success.
    const char *p = strchr(value, '\n');
    if (p == nullptr)
        return 1;
    p++;
    const char *end = value + strlen(value);
    while (p < end) {
        const char *line = p;
        const char *eol = static_cast<const char *>(memchr(p, '\n', end - p));
        const char *stop = eol != nullptr ? eol : end;
        // The newline is kept because bad_inherit's format does not add one.
        std::string text(line, eol != nullptr ? eol + 1 : end);
        if (line[0] == 'D') {
            const char *d = line + 1;
            // The shortest directory accepted is " / " after the D: three characters, giving "/"
            // once the space at each end is dropped.
            if (stop - d < 3 || d[0] != ' ' || d[1] != '/' || stop[-1] != ' ') {
                bad_inherit(text.c_str());
                return 0;
            }
            std::string dir(d + 1, stop - 1);
            if (dir.find(' ') != std::string::npos || dir.back() != '/') {
                bad_inherit(text.c_str());
                return 0;
            }
            initpsp(dir.c_str());
            if (st()->Cur_dirset == nullptr) {
                ztfprintf(stderr, asm_cat(163, "%s: no memory for getasminherit%s%s\n"),
                          asm_myname(), "", "");
                return 0;
            }
        } else {
            int kind = static_cast<unsigned char>(line[0]);
            const char *q = line + 1;
            idasm *words = nullptr, *files = nullptr;
            bool ok = is_kind(kind) && q < stop && *q == ' ';
            if (ok) {
                q++;
                // Passing end rather than stop is enough, as no word crosses a newline. A rule
                // without a module name is refused.
                ok = inherit_words(q, end, &words, false) && words != nullptr &&
                     inherit_words(q, end, &files, true);
            }
            if (!ok) {
                idlistfree(words);
                idlistfree(files);
                // Rules added from earlier lines stay in place when a later line fails.
                bad_inherit(text.c_str());
                return 0;
            }
            auto *spec = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
            if (spec == nullptr) {
                idlistfree(words);
                idlistfree(files);
                ztfprintf(stderr, asm_cat(163, "%s: no memory for getasminherit%s%s\n"),
                          asm_myname(), "", "");
                return 0;
            }
            spec->asmlist = words;
            spec->files = files;
            // The specification has not reached addap yet, so it and both lists are released here.
            if (st()->Cur_dirset == nullptr) {
                idlistfree(words);
                idlistfree(files);
                free(spec);
                return 0;
            }
            addap(kind, spec);
        }
        p = eol != nullptr ? eol + 1 : end;
    }
    return 1;
}

VDX_END_DECLS
