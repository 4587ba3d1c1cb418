// Shell-style file-name patterns (directive files) and ed-style regular
// expressions with a compiled program per expression.
#include "util/pattern.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/ztinit.h"

namespace {

// ---------------------------------------------------------------------------
// fmatch
//
// The pattern is first turned into a list of elements, so that an unclosed
// quote or class is reported whatever the name.  No element but a literal "/"
// matches "/", so pattern and name are matched path component by path
// component; inside a component the classic two-pointer algorithm with a
// single resumable "*" runs in O(pattern x name) however many stars there are.

struct CharSet {
    // One bit per byte value. The top two bits of the byte choose the word and the low six the
    // bit: 'A' is 65, so it is bit 1 of w[1].
    uint64_t w[4] = {0, 0, 0, 0};
    void add(unsigned char c) { w[c >> 6] |= uint64_t(1) << (c & 63); }
    void del(unsigned char c) { w[c >> 6] &= ~(uint64_t(1) << (c & 63)); }
    bool has(unsigned char c) const { return (w[c >> 6] >> (c & 63)) & 1; }
    void invert() {
        for (auto &x : w)
            x = ~x;
    }
};

// slash is kept apart from lit because it splits the pattern into components; elements between two
// slashes never hold one.
enum class Ek : uint8_t { lit, any, cls, star, slash };

struct Elem {
    Ek kind;
    unsigned char ch; // lit
    uint32_t cls;     // index into the class table
};

// Classes sit in their own table so that an element stays small; an element of kind cls holds the
// index of its set there.
struct Pattern {
    std::vector<Elem> elems;
    std::vector<CharSet> classes;
};

// Reads one class member at p[j] (a "\" quotes the next character); false
// when the pattern ends first.
bool class_member(const unsigned char *p, size_t &j, unsigned char &c) {
    if (p[j] == '\\')
        j++;
    if (p[j] == 0)
        return false;
    c = p[j++];
    return true;
}

// Translates the whole pattern before any name is looked at. False means an unclosed class or
// quote, which fmatch reports as -1. The elements collected up to then are incomplete and must not
// be matched.
bool compile_fpattern(const char *pattern, Pattern &out) {
    const auto *p = reinterpret_cast<const unsigned char *>(pattern);
    size_t i = 0;
    // Quoted and escaped characters come through here too, so "\*" is a plain star, while a slash
    // still separates components even inside quotes.
    auto lit = [&](unsigned char c) {
        out.elems.push_back({c == '/' ? Ek::slash : Ek::lit, c, 0});
    };
    while (p[i]) {
        unsigned char ch = p[i];
        switch (ch) {
        case '*':
            // A run of stars means the same as one, so "a**b" and "a*b" give the same elements.
            if (out.elems.empty() || out.elems.back().kind != Ek::star)
                out.elems.push_back({Ek::star, 0, 0});
            i++;
            break;
        case '?':
            out.elems.push_back({Ek::any, 0, 0});
            i++;
            break;
        case '[': {
            size_t j = i + 1;
            bool neg = false;
            if (p[j] == '!') {
                neg = true;
                j++;
            }
            CharSet set;
            for (;;) {
                if (p[j] == 0)
                    return false;
                // A "]" closes the class even in first place, unlike in regex_cmp; "\]" makes it a
                // member. So "[]" is an empty class that matches nothing, and "[!]" takes any byte
                // but a slash.
                if (p[j] == ']') {
                    j++;
                    break;
                }
                unsigned char lo, hi;
                if (!class_member(p, j, lo))
                    return false;
                // A "-" just before the "]" is an ordinary member: "[a-]" holds 'a' and '-'. The
                // upper end may be quoted like any other member.
                if (p[j] == '-' && p[j + 1] != 0 && p[j + 1] != ']') {
                    j++;
                    if (!class_member(p, j, hi))
                        return false;
                    // The counter is wider than a byte, so a range ending at 255 can finish. A
                    // range whose upper end is below its lower one adds nothing.
                    for (unsigned c = lo; c <= hi; c++)
                        set.add(static_cast<unsigned char>(c));
                } else {
                    set.add(lo);
                }
            }
            if (neg)
                set.invert();
            // Done after the inversion, which would otherwise let "[!a]" match a slash.
            set.del('/');
            set.del(0);
            out.elems.push_back({Ek::cls, 0, static_cast<uint32_t>(out.classes.size())});
            out.classes.push_back(set);
            i = j;
            break;
        }
        case '\\':
            if (p[i + 1]) {
                lit(p[i + 1]);
                i += 2;
            } else {
                lit('\\');
                i++;
            }
            break;
        case '\'':
        case '"': {
            size_t j = i + 1;
            // Between quotes a backslash has no special meaning, and just the same kind of quote
            // ends the text.
            while (p[j] && p[j] != ch)
                lit(p[j++]);
            if (p[j] == 0)
                return false;
            i = j + 1;
            break;
        }
        default:
            lit(ch);
            i++;
            break;
        }
    }
    return true;
}

bool elem_matches(const Pattern &pat, const Elem &e, unsigned char c) {
    switch (e.kind) {
    case Ek::lit:
        return e.ch == c;
    case Ek::any:
        return true;
    case Ek::cls:
        return pat.classes[e.cls].has(c);
    default:
        return false;
    }
}

// One path component: elements [eb, ee) against name bytes [nb, ne), which
// hold no "/".
bool match_component(const Pattern &pat, size_t eb, size_t ee, const unsigned char *nb,
                     const unsigned char *ne) {
    const Elem *e = pat.elems.data();
    // A leading "." is matched only by a literal ".".
    if (nb < ne && *nb == '.' && !(eb < ee && e[eb].kind == Ek::lit && e[eb].ch == '.'))
        return false;
    // "a*b" on "acbb" shows the retries. The star first takes nothing and 'b' fails on 'c'; it
    // then takes "c" and the first 'b' matches, but a 'b' is left over; it takes "cb" and the last
    // 'b' completes the match. Just the latest star is remembered, since giving an earlier one
    // more characters could gain nothing.
    size_t pi = eb;
    const unsigned char *s = nb;
    size_t star = SIZE_MAX;
    const unsigned char *mark = nullptr;
    while (s < ne) {
        if (pi < ee && e[pi].kind == Ek::star) {
            star = pi++;
            mark = s;
            continue;
        }
        if (pi < ee && elem_matches(pat, e[pi], *s)) {
            pi++;
            s++;
            continue;
        }
        if (star != SIZE_MAX) {
            // Let the last "*" take one character more and retry from there.
            pi = star + 1;
            s = ++mark;
            continue;
        }
        return false;
    }
    // The name is used up, and stars left over match the empty rest. Any other element still
    // waiting means failure.
    while (pi < ee && e[pi].kind == Ek::star)
        pi++;
    return pi == ee;
}

// Walks pattern and name one component at a time, and both must end together: "a" does not match
// "a/b". Empty components count, so "/a" starts with an empty one on both sides and "a//b" does
// not match "a/b".
int match_fpattern(const Pattern &pat, const char *name) {
    const auto *n = reinterpret_cast<const unsigned char *>(name);
    const size_t ecount = pat.elems.size();
    size_t eb = 0;
    for (;;) {
        size_t ee = eb;
        while (ee < ecount && pat.elems[ee].kind != Ek::slash)
            ee++;
        const unsigned char *ne = n;
        while (*ne && *ne != '/')
            ne++;
        if (!match_component(pat, eb, ee, n, ne))
            return 0;
        bool pat_more = ee < ecount;
        bool name_more = *ne == '/';
        if (pat_more != name_more)
            return 0;
        if (!pat_more)
            return 1;
        eb = ee + 1;
        n = ne + 1;
    }
}

// ---------------------------------------------------------------------------
// Regular expressions
//
// Program: one header byte (1 when anchored at the start of the text), then
// the instructions.  A class is its opcode followed by a 256-bit member set,
// so that any class fits.

constexpr size_t kMaxProgram = 512;
constexpr int kGroups = 9;
constexpr size_t kSetBytes = 32;

// The starred form of an instruction is its opcode with the lowest bit set, so the opcodes that
// can take a star are even: OP_LIT is 2 and its starred form 3. OP_GSTART shares the value 1 and
// OP_EOL with that bit would read as OP_END, so regex_cmp must not star them.
enum : unsigned char {
    OP_GSTART = 1,
    OP_LIT = 2,
    OP_ANY = 4,
    OP_CCL = 6,
    OP_NCCL = 8,
    OP_EOL = 10,
    OP_END = 11,
    OP_GEND = 12,
    OP_BACK = 18,
    OP_STAR = 1,
};

void set_regex_error(int number, const char *text) {
    err_setstr(1, EINVAL, "%s", ztcatgets(Catd, 17, number, text));
}

// The length limit counts a class the way the classic compact form stores
// it (opcode, count, members), so that the set form accepts the same
// expressions; the real program may then be longer.
struct ProgramBuilder {
    // A class costs at least 3 in the nominal count and takes 33 real bytes, a factor of 11; other
    // instructions cost what they take. So 512 nominal bytes need at most 5632 real ones, and 8
    // are spare.
    unsigned char buf[kMaxProgram * (1 + kSetBytes) / 3 + 8];
    size_t len = 0;
    size_t nominal = 0;
    // Checks the nominal length, not len. Each caller asks before it writes, because put itself
    // checks nothing.
    bool room(size_t n) const { return nominal + n <= kMaxProgram; }
    void put(unsigned char c) {
        buf[len++] = c;
        nominal++;
    }
};

struct MatchState {
    // Indexed by group number from 1, so slot 0 stays unused. An end of null marks a group that is
    // still open, and a back reference to it fails.
    const char *gstart[kGroups + 1];
    const char *gend[kGroups + 1];
};

// The groups of the last match attempt.
MatchState g_groups;

struct Matcher {
    const unsigned char *prog;
    const char *text;
    bool has_back;
    MatchState *st;
    // Failure memo of (star continuation, text position), valid only for
    // programs without back references, whose outcome from a given place
    // does not depend on how the text before it was matched.
    std::vector<uint64_t> memo;
    bool memo_tried = false;
    bool memo_on = false;
    size_t textlen = 0;
    // Maps the offset of the instruction after a star to its memo row plus one, so that 0 can mean
    // no row.
    std::vector<uint16_t> star_index; // program offset -> memo row + 1

    bool memo_setup();
    bool failed_before(const unsigned char *ep, const char *lp);
    void note_failure(const unsigned char *ep, const char *lp);
    bool advance(const char *lp, const unsigned char *ep);
    bool star_tail(const char *curlp, const char *lp, const unsigned char *ep, size_t step);
};

// Bytes taken by the instruction of this opcode; 0 for no instruction.
size_t insn_size(unsigned char op) {
    switch (op) {
    case OP_ANY:
    case OP_ANY | OP_STAR:
    case OP_EOL:
    case OP_END:
        return 1;
    case OP_GSTART:
    case OP_LIT:
    case OP_LIT | OP_STAR:
    case OP_GEND:
    case OP_BACK:
    case OP_BACK | OP_STAR:
        return 2;
    case OP_CCL:
    case OP_CCL | OP_STAR:
    case OP_NCCL:
    case OP_NCCL | OP_STAR:
        return 1 + kSetBytes;
    default:
        return 0;
    }
}

bool is_starred(unsigned char op) {
    return op == (OP_LIT | OP_STAR) || op == (OP_ANY | OP_STAR) || op == (OP_CCL | OP_STAR) ||
           op == (OP_NCCL | OP_STAR) || op == (OP_BACK | OP_STAR);
}

bool set_has(const unsigned char *set, unsigned char c) {
    return (set[c >> 3] >> (c & 7)) & 1;
}

// Runs at most once per Matcher, at the first star reached. False means matching goes on without a
// memo: the result is the same, but hard patterns may take much longer.
bool Matcher::memo_setup() {
    memo_tried = true;
    if (has_back)
        return false;
    // Offset 0 is the anchor byte, so the walk starts at 1. It ends with plen at the offset of
    // OP_END, which can itself follow a star, hence the plen + 1 entries.
    size_t plen = 1;
    while (prog[plen] != OP_END)
        plen += insn_size(prog[plen]);
    std::vector<uint16_t> idx(plen + 1, 0);
    uint16_t rows = 0;
    // The instruction after each starred one is where a star retries.
    for (const unsigned char *ep = prog + 1; *ep != OP_END; ep += insn_size(*ep))
        if (is_starred(*ep))
            idx[static_cast<size_t>(ep - prog) + insn_size(*ep)] = ++rows;
    if (rows == 0)
        return false;
    textlen = strlen(text);
    // Each row needs a bit for every position including the terminator, where the rest of a
    // program may also be tried.
    size_t bits = static_cast<size_t>(rows) * (textlen + 1);
    if (bits > (size_t(64) << 23)) // more than 64 MiB of memo: go without
        return false;
    try {
        memo.assign((bits + 63) / 64, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    star_index = std::move(idx);
    return true;
}

bool Matcher::failed_before(const unsigned char *ep, const char *lp) {
    if (!memo_tried)
        memo_on = memo_setup();
    if (!memo_on)
        return false;
    size_t row = star_index[static_cast<size_t>(ep - prog)];
    if (row == 0)
        return false;
    // Row 2 at position 1 of a 3-character text is bit 1 * 4 + 1 = 5. note_failure computes the
    // same index, and the two must stay alike.
    size_t bit = (row - 1) * (textlen + 1) + static_cast<size_t>(lp - text);
    return (memo[bit >> 6] >> (bit & 63)) & 1;
}

void Matcher::note_failure(const unsigned char *ep, const char *lp) {
    if (!memo_on)
        return;
    size_t row = star_index[static_cast<size_t>(ep - prog)];
    if (row == 0)
        return;
    size_t bit = (row - 1) * (textlen + 1) + static_cast<size_t>(lp - text);
    memo[bit >> 6] |= uint64_t(1) << (bit & 63);
}

// Tries the rest of the program at lp, lp - step, ... down to curlp
// (longest run first).
bool Matcher::star_tail(const char *curlp, const char *lp, const unsigned char *ep, size_t step) {
    MatchState saved;
    if (has_back)
        saved = *st;
    // For "a*ab" on "aaab" the run covers three characters. The rest "ab" fails after the third,
    // then succeeds after the second, so the star ends up with two.
    for (;;) {
        if (!failed_before(ep, lp)) {
            if (advance(lp, ep))
                return true;
            note_failure(ep, lp);
            // The failed try may have moved group bounds that a back reference reads, so the next
            // try starts from those held before it.
            if (has_back)
                *st = saved;
        }
        // With a step of 0 the referenced group is empty and every repetition stands at the same
        // place, so one try is enough.
        if (lp == curlp || step == 0)
            return false;
        lp -= step;
    }
}

// Runs the program from ep against the text at lp. Plain instructions continue in the loop; a
// starred one measures its longest run and hands the rest to star_tail, which calls back here.
// Recursion therefore deepens by the stars in the program, not by the length of the text.
bool Matcher::advance(const char *lp, const unsigned char *ep) {
    for (;;) {
        unsigned char op = *ep++;
        switch (op) {
        case OP_LIT:
            // Literals are not zero, so the terminator never compares equal and the pointer is not
            // used after stepping over it.
            if (*ep++ == static_cast<unsigned char>(*lp++))
                continue;
            return false;
        case OP_ANY:
            if (*lp++)
                continue;
            return false;
        case OP_EOL:
            if (*lp == 0)
                continue;
            return false;
        case OP_END:
            return true;
        case OP_CCL:
            if (*lp && set_has(ep, static_cast<unsigned char>(*lp))) {
                lp++;
                ep += kSetBytes;
                continue;
            }
            return false;
        case OP_NCCL:
            if (*lp && !set_has(ep, static_cast<unsigned char>(*lp))) {
                lp++;
                ep += kSetBytes;
                continue;
            }
            return false;
        case OP_GSTART:
            st->gstart[*ep] = lp;
            st->gend[*ep] = nullptr; // not closed until its end is reached again
            ep++;
            continue;
        case OP_GEND:
            st->gend[*ep++] = lp;
            continue;
        case OP_BACK: {
            int g = *ep++;
            if (!st->gstart[g] || !st->gend[g])
                return false;
            // The text captured so far is compared literally: after \(ab\) matched "ab", \1 needs
            // another "ab" here. An empty group matches without moving.
            size_t ct = static_cast<size_t>(st->gend[g] - st->gstart[g]);
            if (strncmp(st->gstart[g], lp, ct) != 0)
                return false;
            lp += ct;
            continue;
        }
        case OP_BACK | OP_STAR: {
            int g = *ep++;
            if (!st->gstart[g] || !st->gend[g])
                return false;
            size_t ct = static_cast<size_t>(st->gend[g] - st->gstart[g]);
            const char *curlp = lp;
            // An empty group would compare equal forever without advancing, so it is not repeated
            // at all.
            if (ct > 0)
                while (strncmp(st->gstart[g], lp, ct) == 0)
                    lp += ct;
            return star_tail(curlp, lp, ep, ct);
        }
        case OP_LIT | OP_STAR: {
            const char *curlp = lp;
            unsigned char c = *ep++;
            while (*lp && static_cast<unsigned char>(*lp) == c)
                lp++;
            return star_tail(curlp, lp, ep, 1);
        }
        case OP_ANY | OP_STAR: {
            const char *curlp = lp;
            // OP_ANY takes any character but the terminator, so its longest run is the whole rest
            // of the text.
            lp += strlen(lp);
            return star_tail(curlp, lp, ep, 1);
        }
        case OP_CCL | OP_STAR:
        case OP_NCCL | OP_STAR: {
            const char *curlp = lp;
            bool want = op == (OP_CCL | OP_STAR);
            while (*lp && set_has(ep, static_cast<unsigned char>(*lp)) == want)
                lp++;
            ep += kSetBytes;
            return star_tail(curlp, lp, ep, 1);
        }
        default:
            return false; // not a program of ours
        }
    }
}

} // namespace

VDX_BEGIN_DECLS

int fmatch(const char *pattern, const char *name) {
    if (!pattern || !name)
        return -1;
    try {
        Pattern pat;
        if (!compile_fpattern(pattern, pat))
            return -1;
        return match_fpattern(pat, name);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

// Compiles in one pass into a buffer on the stack and returns an allocated copy, which regex_done
// frees. A null or empty pattern gives null with no error set; the other refusals record a message
// first.
char *regex_cmp(const char *pattern) {
    if (!pattern || !*pattern)
        return nullptr;
    ProgramBuilder b;
    const auto *sp = reinterpret_cast<const unsigned char *>(pattern);
    int nbra = 0;
    int open[kGroups];
    int nopen = 0;
    long lastep = -1; // offset of the last single-character expression
    b.put(0);
    // put counted the anchor byte; resetting the count leaves the full limit to the expression
    // itself.
    b.nominal = 0; // the anchor byte is ours
    if (*sp == '^') {
        b.buf[0] = 1;
        sp++;
    }
    auto too_long = [] {
        set_regex_error(53, "Regular expression too long");
        return nullptr;
    };
    for (;;) {
        unsigned char c = *sp++;
        if (c == 0) {
            if (nopen > 0) {
                set_regex_error(54, "unmatched \\(");
                return nullptr;
            }
            if (!b.room(1))
                return too_long();
            b.put(OP_END);
            break;
        }
        // Remembers where the coming instruction will start, so that a following "*" can alter it.
        // A star keeps the offset, which is how a second one finds the instruction already
        // starred.
        if (c != '*')
            lastep = static_cast<long>(b.len);
        switch (c) {
        case '.':
            if (!b.room(1))
                return too_long();
            b.put(OP_ANY);
            continue;
        case '*':
            // With nothing before it to repeat, as at the start or right after \( or \), the star
            // is an ordinary character. Its own offset is recorded, so in "**" the second star
            // repeats the first.
            if (lastep < 0 || b.buf[lastep] == OP_GSTART || b.buf[lastep] == OP_GEND) {
                lastep = static_cast<long>(b.len);
                goto literal;
            }
            if (!is_starred(b.buf[lastep])) // a second "*" adds nothing
                b.buf[lastep] |= OP_STAR;
            continue;
        case '$':
            // Just a "$" at the very end is an anchor; in "a$b" it is an ordinary character.
            if (*sp != 0)
                goto literal;
            if (!b.room(1))
                return too_long();
            b.put(OP_EOL);
            continue;
        case '[': {
            unsigned char op = OP_CCL;
            if (*sp == '^') {
                op = OP_NCCL;
                sp++;
            }
            unsigned char set[kSetBytes] = {};
            bool first = true;
            size_t members = 0;
            for (;;) {
                unsigned char m = *sp++;
                if (m == 0) {
                    set_regex_error(55, "missing ]");
                    return nullptr;
                }
                // A "]" in first place, also after "^", is a member: "[]a]" holds ']' and 'a'. A
                // backslash has no special meaning inside a class.
                if (m == ']' && !first)
                    break;
                first = false;
                unsigned hi = m;
                // A "-" followed by "]" is not a range, so "[a-]" holds both characters. Testing
                // for the end as well keeps sp from passing the terminator.
                if (sp[0] == '-' && sp[1] != ']' && sp[1] != 0) {
                    hi = sp[1]; // "x-y", nothing when y is below x
                    sp += 2;
                }
                for (unsigned x = m; x <= hi; x++) {
                    set[x >> 3] |= static_cast<unsigned char>(1u << (x & 7));
                    members++;
                }
            }
            // Compact form: opcode, count, members (at least one byte, which
            // also bounds the real program at 11 times the limit).
            if (members == 0)
                members = 1;
            if (!b.room(2 + members) || b.len + 1 + kSetBytes > sizeof b.buf)
                return too_long();
            b.buf[b.len++] = op;
            memcpy(b.buf + b.len, set, kSetBytes);
            b.len += kSetBytes;
            b.nominal += 2 + members;
            continue;
        }
        case '\\':
            c = *sp;
            if (c == '(') {
                sp++;
                if (nbra >= kGroups) {
                    set_regex_error(56, "too many \\(\\) pairs");
                    return nullptr;
                }
                if (!b.room(2))
                    return too_long();
                // Groups are numbered by their opening, while this stack pairs each \) with the
                // latest open one: in \(a\(b\)\) the inner group is 2 and closes first.
                open[nopen++] = ++nbra;
                b.put(OP_GSTART);
                b.put(static_cast<unsigned char>(nbra));
                continue;
            }
            if (c == ')') {
                sp++;
                if (nopen == 0) {
                    set_regex_error(57, "unmatched \\)");
                    return nullptr;
                }
                if (!b.room(2))
                    return too_long();
                b.put(OP_GEND);
                b.put(static_cast<unsigned char>(open[--nopen]));
                continue;
            }
            if (c >= '1' && c <= '9') {
                sp++;
                if (!b.room(2))
                    return too_long();
                b.put(OP_BACK);
                b.put(static_cast<unsigned char>(c - '0'));
                continue;
            }
            if (c == 0) {
                c = '\\'; // a trailing "\" stands for itself
            } else {
                sp++;
            }
            goto literal;
        default:
        literal:
            if (!b.room(2))
                return too_long();
            b.put(OP_LIT);
            b.put(c);
            continue;
        }
    }
    auto *prog = static_cast<char *>(xmalloc(b.len));
    memcpy(prog, b.buf, b.len);
    return prog;
}

// Returns where in text the leftmost match starts, or null. Each start position is tried in turn
// unless the program is anchored. The pointer leads into the caller's text, so it lives no longer
// than that text.
char *regex_exec(const char *program, const char *text) {
    if (!program || !text)
        return nullptr;
    const auto *prog = reinterpret_cast<const unsigned char *>(program);
    memset(&g_groups, 0, sizeof g_groups);
    // Back references decide whether failures may be memoised; anything
    // that is not one of our instructions is refused.
    bool has_back = false;
    for (const unsigned char *ep = prog + 1; *ep != OP_END; ep += insn_size(*ep)) {
        if (insn_size(*ep) == 0)
            return nullptr;
        if ((*ep | OP_STAR) == (OP_BACK | OP_STAR))
            has_back = true;
    }
    try {
        // One Matcher serves all start positions: a failure after a star depends just on the place
        // in the text, so what one start learned spares the next the same work.
        Matcher m{prog, text, has_back, &g_groups, {}, false, false, 0, {}};
        const unsigned char *code = prog + 1;
        if (prog[0]) {
            if (m.advance(text, code))
                return const_cast<char *>(text);
            return nullptr;
        }
        // A program that begins with an unstarred literal can match only where that character
        // stands, so strchr skips the other positions.
        if (code[0] == OP_LIT) {
            unsigned char c = code[1];
            for (const char *p = text; (p = strchr(p, c)) != nullptr; p++) {
                if (m.advance(p, code))
                    return const_cast<char *>(p);
                // A back reference placed before its group would otherwise see bounds left by the
                // previous start. Without back references nothing reads the groups during a match.
                if (has_back)
                    memset(&g_groups, 0, sizeof g_groups);
            }
            return nullptr;
        }
        for (const char *p = text;; p++) {
            // The position of the terminator is tried before giving up, since "$" or "x*" can
            // match the empty rest there.
            if (m.advance(p, code))
                return const_cast<char *>(p);
            if (has_back)
                memset(&g_groups, 0, sizeof g_groups);
            if (*p == 0)
                return nullptr;
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void regex_done(char *program) {
    free(program);
}

VDX_END_DECLS
