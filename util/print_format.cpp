// Parser of printf-style formats (X/Open positional forms included).
#include "util/print_format_int.h"

#include <cstring>

namespace vdx::util::fmt {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal number at i; false on overflow past max_position * 1000.
bool read_number(std::string_view f, std::size_t &i, int &out) {
    // Fails without a digit (out becomes 0) or once the value passes 100000000 (out is left
    // alone), which keeps the cast to int in range. The index may have moved on failure, so a
    // caller that wants to retry must restore it.
    long v = 0;
    std::size_t start = i;
    while (i < f.size() && is_digit(f[i])) {
        v = v * 10 + (f[i] - '0');
        if (v > 100000000L)
            return false;
        ++i;
    }
    out = static_cast<int>(v);
    return i > start;
}

// Groups conversions by the type fetched from the argument list, not by how they print, so %d and
// %x are interchangeable. The h and hh lengths stay Int because variadic calls promote short and
// char to int.
Arg class_of(char conv, std::string_view len) {
    switch (conv) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        if (len == "ll" || len == "q" || len == "L")
            return Arg::LLong;
        if (len == "l" || len == "j" || len == "z" || len == "t")
            return Arg::Long;
        return Arg::Int;
    case 'c':
        return len == "l" ? Arg::WInt : Arg::Int;
    case 'C':
        return Arg::WInt;
    case 's':
        return len == "l" ? Arg::WStr : Arg::Str;
    case 'S':
        return Arg::WStr;
    case 'p':
        return Arg::Ptr;
    case 'n':
        return Arg::Count;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return len == "L" ? Arg::LDouble : Arg::Double;
    case 'm':
        return Arg::None;
    default:
        return Arg::None;
    }
}

bool known_conv(char c) {
    // The zero test is needed because strchr also finds the terminator of its string.
    return c != 0 && std::strchr("diouxXcCsSpneEfFgGaAm", c) != nullptr;
}

} // namespace

// Walks the format once, adding usable conversions to convs and recording in args the type each
// argument position needs. Errors set bad and the scan goes on, so the caller gets a result even
// for a faulty format.
Parsed parse(std::string_view f) {
    Parsed out;
    int next = 0; // last sequential position taken
    auto take = [&](int pos, Arg a) -> bool {
        if (pos < 1 || pos > max_position)
            return false;
        // Positions may come in any order, so the table grows on demand. "%2$s" alone leaves
        // position 1 as Arg::None.
        if (out.args.size() < static_cast<std::size_t>(pos))
            out.args.resize(pos, Arg::None);
        Arg &slot = out.args[pos - 1];
        if (slot != Arg::None && slot != a)
            out.bad = true; // one argument used as two types
        slot = a;
        return true;
    };
    std::size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            ++i;
            continue;
        }
        Conv c;
        // begin is the index of the percent sign and end is one past the conversion letter.
        c.begin = i++;
        if (i < f.size() && f[i] == '%') {
            c.conv = '%';
            c.end = ++i;
            out.convs.push_back(c);
            continue;
        }
        bool ok = true;
        // "n$" argument position
        std::size_t save = i;
        int n = 0;
        // Digits are a position only when '$' follows. For "%05d" the scan goes back, so that 0 is
        // read as a flag and 5 as the width.
        if (read_number(f, i, n) && i < f.size() && f[i] == '$') {
            c.pos = n;
            ++i;
            if (n < 1 || n > max_position)
                ok = false;
        } else {
            i = save;
        }
        std::size_t nf = 0;
        while (i < f.size() && std::strchr("-+ #0'I", f[i]) != nullptr && f[i] != 0) {
            if (nf < sizeof c.flags - 1)
                c.flags[nf++] = f[i];
            ++i;
        }
        auto read_field = [&](Num &num) {
            if (i < f.size() && f[i] == '*') {
                ++i;
                std::size_t s2 = i;
                int m = 0;
                if (read_number(f, i, m) && i < f.size() && f[i] == '$') {
                    ++i;
                    num = {Num::FromArg, m};
                    if (m < 1 || m > max_position)
                        ok = false;
                } else {
                    i = s2;
                    // Value 0 stands for "not numbered yet"; a written "*0$" cannot be confused
                    // with it, because that clears ok.
                    num = {Num::FromArg, 0}; // next sequential, resolved below
                }
            } else if (i < f.size() && is_digit(f[i])) {
                int m = 0;
                if (!read_number(f, i, m))
                    ok = false;
                num = {Num::Literal, m};
            }
        };
        read_field(c.width);
        if (i < f.size() && f[i] == '.') {
            ++i;
            read_field(c.precision);
            // A dot with no digits means precision zero, as in printf, and not a missing
            // precision.
            if (c.precision.kind == Num::Absent)
                c.precision = {Num::Literal, 0};
        }
        std::size_t nl = 0;
        while (i < f.size() && nl < 2 && std::strchr("hlLqjzt", f[i]) != nullptr && f[i] != 0) {
            // A second length letter must repeat the first, so "ll" is read as one length while
            // "lh" stops before the h.
            if (nl == 1 && f[i] != c.length[0])
                break;
            c.length[nl++] = f[i++];
        }
        if (nl == 2 && !(c.length[0] == 'h' || c.length[0] == 'l'))
            ok = false;
        if (i >= f.size() || !known_conv(f[i])) {
            out.bad = true;
            i = (i < f.size()) ? i + 1 : i;
            continue; // copied literally
        }
        c.conv = f[i++];
        c.end = i;
        // Dropped before any position is taken, so a malformed conversion does not shift the
        // numbering of later ones.
        if (!ok) {
            out.bad = true;
            continue;
        }
        // Positions in the order the arguments are consumed.
        auto note = [&](bool named) { (named ? out.positional : out.sequential) = true; };
        // Width comes first, then precision, then the value, as printf fetches them: "%*.*f" takes
        // positions 1, 2 and 3 with types Int, Int and Double.
        if (c.width.kind == Num::FromArg) {
            note(c.width.value != 0);
            if (c.width.value == 0)
                c.width.value = ++next;
            if (!take(c.width.value, Arg::Int))
                ok = false;
        }
        if (c.precision.kind == Num::FromArg) {
            note(c.precision.value != 0);
            if (c.precision.value == 0)
                c.precision.value = ++next;
            if (!take(c.precision.value, Arg::Int))
                ok = false;
        }
        c.arg = class_of(c.conv, c.length);
        if (c.arg != Arg::None) {
            note(c.pos != 0);
            if (c.pos == 0)
                c.pos = ++next;
            if (!take(c.pos, c.arg))
                ok = false;
        } else {
            // Only %m gets here, and it takes no argument, so a written position is discarded.
            c.pos = 0;
        }
        if (!ok) {
            out.bad = true;
            continue;
        }
        out.convs.push_back(c);
    }
    return out;
}

// Tells whether a translated format can be used with the original's arguments. "%2$s %1$d" fits
// "%d %s", since both need Int then Str, but "%s %d" does not. A bad or mixed translation is
// refused only when the original does not have the same flaw.
bool same_arguments(std::string_view translated, std::string_view original) {
    Parsed t = parse(translated), o = parse(original);
    if (t.bad && !o.bad)
        return false;
    bool t_mixed = t.positional && t.sequential, o_mixed = o.positional && o.sequential;
    if (t_mixed && !o_mixed)
        return false;
    return t.args == o.args;
}

} // namespace vdx::util::fmt
