// Checks the include graph of the shipped sources: every `#include "..."`
// points down (or sideways) the layer order platform < util < rpc < resdb <
// client < savestream < sbt, and the modules of util/ (a module: the files of
// one name, X.h and X.cpp) include each other without a cycle; the C++ of
// each layer lives in vdx::<layer> (or an unnamed namespace).
// Usage: check_tree SOURCE_DIR
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The position is the rank, lowest layer first, so a new layer must be inserted at its place in
// the order. The names also serve as directory names and as the second part of the namespace.
const std::vector<std::string> kLayers = {"platform", "util",       "rpc", "resdb",
                                          "client",   "savestream", "sbt"};

// Gives 1 for "util" and 4 for "client"; -1 marks a name that is no layer, which main() reports as
// outside the library.
int rank_of(const std::string &layer) {
    auto it = std::find(kLayers.begin(), kLayers.end(), layer);
    return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

struct Include {
    std::string file; // relative to the source directory
    int line;
    std::string target; // "layer/name"
};

// Looks only at files directly in each layer's directory, not below it, and passes over a layer
// whose directory does not exist.
std::vector<Include> read_includes(const fs::path &root) {
    // Matches line by line without preprocessing: an include inside an inactive #if still counts,
    // one behind // does not, and the angle-bracket form is ignored.
    static const std::regex inc(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Include> out;
    for (const std::string &layer : kLayers) {
        fs::path dir = root / layer;
        if (!fs::is_directory(dir))
            continue;
        std::vector<fs::path> files;
        for (const auto &e : fs::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".c"))
                files.push_back(e.path());
        }
        // Directory order is unspecified; sorting keeps the reports in the same order from run to
        // run.
        std::sort(files.begin(), files.end());
        for (const fs::path &f : files) {
            std::ifstream in(f);
            std::string text;
            int n = 0;
            while (std::getline(in, text)) {
                n++;
                std::smatch m;
                if (!std::regex_search(text, m, inc))
                    continue;
                std::string t = m[1];
                // A bare name means the including file's own directory: "xdr.h" in rpc/ becomes
                // "rpc/xdr.h", so each target has a layer part for layer_of().
                if (t.find('/') == std::string::npos)
                    t = layer + "/" + t;
                out.push_back({layer + "/" + f.filename().string(), n, t});
            }
        }
    }
    return out;
}

// Outermost named namespaces that are not vdx::<layer>. Nesting is followed
// through the closing comments clang-format keeps on every namespace.
int check_namespaces(const fs::path &root) {
    static const std::regex open(R"re(^\s*namespace\s+([A-Za-z_][\w:]*)\s*\{)re");
    static const std::regex close(R"re(^\s*\}\s*//\s*namespace\b)re");
    int failures = 0;
    for (const std::string &layer : kLayers) {
        fs::path dir = root / layer;
        if (!fs::is_directory(dir))
            continue;
        const std::string want = "vdx::" + layer;
        for (const auto &e : fs::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            // C files are left out here, though read_includes() takes them, since C has no
            // namespaces.
            if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp"))
                continue;
            std::ifstream in(e.path());
            std::string text;
            int n = 0, depth = 0;
            while (std::getline(in, text)) {
                n++;
                std::smatch m;
                if (std::regex_search(text, m, close)) {
                    // Held at 0 so that a surplus closing comment cannot push the depth below zero
                    // and hide the next outermost namespace from the check.
                    depth = std::max(0, depth - 1);
                } else if (std::regex_search(text, m, open)) {
                    std::string name = m[1];
                    // Only the outermost name is judged. For util, both "vdx::util" and
                    // "vdx::util::detail" pass, but "vdx::utility" does not, because the prefix
                    // must end in "::".
                    if (depth == 0 && name != want && name.rfind(want + "::", 0) != 0) {
                        std::cout << layer << "/" << e.path().filename().string() << ":" << n
                                  << ": namespace " << name << " outside " << want << "\n";
                        failures++;
                    }
                    depth++;
                } else if (text.find("namespace {") != std::string::npos) {
                    // An unnamed namespace is allowed anywhere but must be counted, as its closing
                    // comment lowers the depth too.
                    depth++;
                }
            }
        }
    }
    return failures;
}

std::string layer_of(const std::string &path) {
    return path.substr(0, path.find('/'));
}

// Drops directory and last extension, so "util/log.h" and "util/log.cpp" are both module "log".
std::string module_of(const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.rfind('.'));
}

// Strongly connected components of more than one module (Tarjan).
std::vector<std::vector<std::string>>
cycles(const std::map<std::string, std::set<std::string>> &graph) {
    // index is the order of first visit; low is the smallest index found reachable through modules
    // still on the stack.
    std::map<std::string, int> index, low;
    std::set<std::string> on_stack;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> found;
    int next = 0;
    std::function<void(const std::string &)> visit = [&](const std::string &v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        on_stack.insert(v);
        auto it = graph.find(v);
        if (it != graph.end())
            for (const std::string &w : it->second) {
                if (!index.count(w)) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (on_stack.count(w)) {
                    // A module already visited counts only while on the stack. One that has been
                    // popped belongs to a finished component and cannot lead back to v.
                    low[v] = std::min(low[v], index[w]);
                }
            }
        // v is the first visited module of its component, and all above it on the stack belongs to
        // it. For a and b including each other, a has index 0 and b index 1 with low 0; b is left
        // on the stack, then a pops both.
        if (low[v] == index[v]) {
            std::vector<std::string> comp;
            std::string w;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack.erase(w);
                comp.push_back(w);
            } while (w != v);
            if (comp.size() > 1) {
                std::sort(comp.begin(), comp.end());
                found.push_back(comp);
            }
        }
    };
    // Starts from each module not yet reached, since the graph need not be connected.
    for (const auto &[v, _] : graph)
        if (!index.count(v))
            visit(v);
    return found;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: check_tree SOURCE_DIR\n";
        return 2;
    }
    std::vector<Include> includes = read_includes(argv[1]);
    int failures = 0;
    std::map<std::string, std::set<std::string>> util_graph;
    for (const Include &i : includes) {
        std::string from = layer_of(i.file), to = layer_of(i.target);
        int rf = rank_of(from), rt = rank_of(to);
        // The unknown layer is tested first, as its rank of -1 would otherwise pass for a layer
        // below all others. A file in rpc (2) may include util (1) or rpc itself, but not client
        // (4).
        if (rt < 0) {
            std::cout << i.file << ":" << i.line << ": includes \"" << i.target
                      << "\" from outside the library\n";
            failures++;
        } else if (rt > rf) {
            std::cout << i.file << ":" << i.line << ": includes \"" << i.target << "\" of " << to
                      << "/, above " << from << "/\n";
            failures++;
        }
        // X.cpp including X.h stays within one module and is no edge; otherwise it would put a
        // loop on the module.
        if (from == "util" && to == "util" && module_of(i.file) != module_of(i.target))
            util_graph[module_of(i.file)].insert(module_of(i.target));
    }
    for (const auto &comp : cycles(util_graph)) {
        std::cout << "include cycle among the modules of util/:";
        for (const std::string &m : comp)
            std::cout << " " << m;
        std::cout << "\n";
        failures++;
    }
    failures += check_namespaces(argv[1]);
    if (failures == 0)
        std::cout << includes.size() << " includes checked: all point down the layers\n";
    // Returns 0 or 1, not the count, because an exit status may keep only the low eight bits and
    // 256 failures would look like success.
    return failures != 0;
}
