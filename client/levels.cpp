// Backup level names.
#include "client/levels.h"

#include <cctype>
#include <cstddef>

namespace {

// Translates backup level codes to names and back. leveltoname settles the named negative codes in
// a switch and indexes this table with codes 0 to 11, so an entry's position must equal its code:
// "incr" sits at 10 and "consolidate" at 11. nametolevel searches words instead, whose names must
// be lower case and start with different letters.
const char *const levels[] = {"full", "1", "2", "3", "4",    "5",
                              "6",    "7", "8", "9", "incr", "consolidate"};

struct Word {
    char first;
    const char *name;
    int code;
};

const Word words[] = {
    {'c', "consolidate", LEVEL_CONSOLIDATE},
    {'d', "diff", LEVEL_DIFF},
    {'f', "full", LEVEL_FULL},
    {'i', "incr", LEVEL_INCR},
    {'m', "migration", LEVEL_MIGRATION},
    {'s', "skip", LEVEL_SKIP},
    {'x', "xlog", LEVEL_XLOG},
};

bool word_end(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n';
}

// The cast keeps bytes above 127 from reaching tolower as negative values, for which its behaviour
// is undefined.
int lower(char c) {
    return std::tolower(static_cast<unsigned char>(c));
}

} // namespace

VDX_BEGIN_DECLS

const char *leveltoname(int code) {
    switch (code) {
    case LEVEL_SKIP:
        return "skip";
    case LEVEL_NONE:
        return "";
    case LEVEL_MIGRATION:
        return "migration";
    case LEVEL_DIFF:
        return "diff";
    case LEVEL_XLOG:
        return "xlog";
    default:
        break;
    }
    if (code < 0)
        return levels[LEVEL_FULL];
    if (code > LEVEL_CONSOLIDATE)
        return levels[LEVEL_INCR];
    return levels[code];
}

int nametolevel(const char *text) {
    if (text == nullptr || *text == '\0')
        return LEVEL_NONE;
    // One digit only: "7\n" gives 7, while "10" gives LEVEL_NONE.
    if (std::isdigit(static_cast<unsigned char>(text[0])))
        return word_end(text[1]) ? text[0] - '0' : LEVEL_NONE;
    int first = lower(text[0]);
    for (const Word &w : words) {
        if (w.first != first)
            continue;
        // The rest of the text must be a prefix of the rest of the word; only
        // the whole word may be followed by a blank or a newline.
        size_t i = 1;
        while (text[i] != '\0' && w.name[i] != '\0' && lower(text[i]) == w.name[i])
            i++;
        // "con" gives 11 and "full x" gives 0, but "inc " fails because a shortened word may not
        // be followed by a blank.
        if (text[i] == '\0' || (w.name[i] == '\0' && word_end(text[i])))
            return w.code;
        // First letters differ between entries, so no later one could match.
        return LEVEL_NONE;
    }
    return LEVEL_NONE;
}

VDX_END_DECLS
