// Parser of printf-style formats shared by the positional formatter and the
// catalogue's check of translated formats.
#ifndef VDX_UTIL_PRINT_FORMAT_INT_H
#define VDX_UTIL_PRINT_FORMAT_INT_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace vdx::util::fmt {

// How an argument is fetched from the variable list.
enum class Arg : unsigned char {
    None,
    Int,     // int (also char and short, promoted)
    Long,    // long, size_t, ptrdiff_t, intmax_t (LP64)
    LLong,   // long long
    Double,  // double
    LDouble, // long double
    Str,     // const char *
    WStr,    // const wchar_t *
    WInt,    // wint_t
    Ptr,     // void * of %p
    Count,   // int * (or another integer pointer) of %n
};

// Position of a width or precision: absent, literal, or from an argument.
struct Num {
    enum Kind : unsigned char { Absent, Literal, FromArg } kind = Absent;
    int value = 0; // literal value or 1-based argument position
};

struct Conv {
    std::size_t begin = 0; // offset of '%' in the format
    std::size_t end = 0;   // one past the conversion character
    char flags[8] = {};    // flags as written, NUL-terminated
    Num width, precision;
    char length[3] = {}; // "", "h", "hh", "l", "ll", "L", "q", "j", "z", "t"
    char conv = 0;       // conversion character ('%' for a literal percent)
    int pos = 0;         // 1-based argument position, 0 for none
    Arg arg = Arg::None; // class of the argument at pos
};

struct Parsed {
    std::vector<Conv> convs;
    std::vector<Arg> args;   // by position - 1; Arg::None for a gap
    bool bad = false;        // a malformed conversion or an impossible position
    bool positional = false; // some conversion names its argument ("n$")
    bool sequential = false; // some conversion takes the next argument
};

// Highest argument position accepted.
constexpr int max_position = 4096;

// Parses the whole format.  Malformed conversions are not recorded (they are
// copied literally) but set `bad`.
Parsed parse(std::string_view format);

// True when `translated` can stand for `original`: both fetch the same
// argument classes at the same positions, and the translation is neither
// malformed nor mixes positional and sequential forms unless the original is
// or does.
bool same_arguments(std::string_view translated, std::string_view original);

} // namespace vdx::util::fmt

#endif
