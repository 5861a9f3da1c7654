// Checks the project's sources against the one table of its layers (src/layers.txt):
//
//   layering_check <project folder> <table> [<targets> [<Qt include folder>]]
//
// The table's lines:
//   <library> [<folder>]: <what it uses directly>   a library of src/ and the libraries and outside
//                                                     modules its target links (its CMake DEPS)
//   outside <module>: <what it brings along>         an outside module included by angle brackets
//                                                     (a folder of the Qt include folder, QtWidgets)
//   generated: <header names>                        headers the build makes
//   hook <name> <library>: <upper library>           a run-time edge the compiler does not see: a
//                                                     function of the library that the upper one
//                                                     gives, or a class of the upper library that the
//                                                     library makes from its name
// The folder is relative to src/ and defaults to the library's name; a file belongs to the library of
// the longest folder that holds it. A library may include what its line names and, through them,
// what those use in turn (the targets link them publicly): never anything else.
//
// <targets> is the build's list of targets ("<target>: <links...> | <sources...>", written at
// configure time by rv_write_layering_manifest). With it the check also finds
//  - a library of src/ whose target links other libraries or modules than its line names;
//  - a source of tests/, bench/ or fuzz/ (and the local headers it includes) that includes a library
//    or module its target does not link;
// and with the Qt include folder, angle includes of Qt modules (<QWidget>) too.
//
// Every source of src/ is read for the edges the compiler cannot see:
//  - a string literal that is the name of a class defined in another library ("RVWidgetThing") is
//    a class made from its name, an edge like an include: it must be allowed as one or declared as
//    a hook;
//  - a call of a hook of another library's class (a static set... or install... member that takes a
//    function, std::function or an alias of one, or a pointer to an interface, a class with a
//    virtual member) fills that hook at run time: it must be declared as a hook named by the
//    member, by its class, by the interface it takes or as "Class::member", from the library that
//    calls it.
// Each hook must be named in both of its libraries.
//
// Prints each fault as "file:line: ..." and exits with 1 if there is one, 2 if an input cannot be read.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Library
{
    std::string name;
    std::string folder; // relative to src/; empty for an outside module
    std::set<std::string> uses;
    bool outside = false;
};

struct Hook
{
    std::string name;
    std::string lower;
    std::string upper;
};

struct Table
{
    std::vector<Library> libraries;
    std::set<std::string> generated;
    std::vector<Hook> hooks;

    const Library *named(const std::string &name) const
    {
        for (const Library &library : libraries)
            if (library.name == name)
                return &library;
        return nullptr;
    }
};

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool readTable(const fs::path &path, Table &table, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = line.substr(0, line.find('#'));
        if (words(line).empty())
            continue;
        const auto colon = line.find(':');
        const std::string where = path.string() + ":" + std::to_string(number) + ": ";
        if (colon == std::string::npos) {
            error = where + "no ':'";
            return false;
        }
        const std::vector<std::string> head = words(line.substr(0, colon));
        const std::vector<std::string> tail = words(line.substr(colon + 1));
        if (head.size() == 1 && head[0] == "generated") {
            table.generated.insert(tail.begin(), tail.end());
            continue;
        }
        if (!head.empty() && head[0] == "hook") {
            if (head.size() != 3 || tail.size() != 1) {
                error = where + "expected 'hook <name> <library>: <implementing library>'";
                return false;
            }
            table.hooks.push_back({head[1], head[2], tail[0]});
            continue;
        }
        if (!head.empty() && head[0] == "outside") {
            if (head.size() != 2) {
                error = where + "expected 'outside <module>:'";
                return false;
            }
            table.libraries.push_back({head[1], std::string(), {tail.begin(), tail.end()}, true});
            continue;
        }
        if (head.empty() || head.size() > 2) {
            error = where + "expected '<library> [<folder>]:'";
            return false;
        }
        table.libraries.push_back({head[0], head.size() == 2 ? head[1] : head[0], {tail.begin(), tail.end()}, false});
    }
    for (const Library &library : table.libraries)
        for (const std::string &used : library.uses)
            if (!table.named(used)) {
                error = path.string() + ": " + library.name + " uses an unknown library " + used;
                return false;
            }
    for (const Hook &hook : table.hooks)
        for (const std::string &name : {hook.lower, hook.upper})
            if (!table.named(name)) {
                error = path.string() + ": the hook " + hook.name + " names an unknown library " + name;
                return false;
            }
    return true;
}

// What a library (or a target) may include: itself, what it uses, and what those use in turn.
std::set<std::string> closure(const std::set<std::string> &start,
                              const std::map<std::string, std::set<std::string>> &edges)
{
    std::set<std::string> reached;
    std::vector<std::string> open(start.begin(), start.end());
    while (!open.empty()) {
        const std::string name = open.back();
        open.pop_back();
        if (!reached.insert(name).second)
            continue;
        if (const auto it = edges.find(name); it != edges.end())
            open.insert(open.end(), it->second.begin(), it->second.end());
    }
    return reached;
}

// The library of a path relative to src/, or null.
const Library *libraryOf(const Table &table, const std::string &path)
{
    const Library *best = nullptr;
    for (const Library &library : table.libraries) {
        if (library.outside)
            continue;
        const std::string &folder = library.folder;
        const bool holds = path == folder ||
            (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
        if (holds && (!best || folder.size() > best->folder.size()))
            best = &library;
    }
    return best;
}

struct Include
{
    std::string name;
    bool angle = false;
};

// The include of a line ("#include "x/Y.h"" or "#include <QWidget>"), or false for any other line.
bool includeOf(const std::string &line, Include &include)
{
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#')
        return false;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0)
        return false;
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || (line[i] != '"' && line[i] != '<'))
        return false;
    include.angle = line[i] == '<';
    const std::size_t end = line.find(include.angle ? '>' : '"', i + 1);
    if (end == std::string::npos || end == i + 1)
        return false;
    include.name = line.substr(i + 1, end - i - 1);
    return true;
}

// The line without its comment ("//" outside a string literal; a line inside a block comment that
// starts with '*' is all comment).
std::string codeOf(const std::string &line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && (line[first] == '*' || line.compare(first, 2, "/*") == 0))
        return std::string();
    bool quoted = false;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && line[i] == '/' && line[i + 1] == '/')
            return line.substr(0, i);
    }
    return line;
}

bool isSource(const fs::path &path)
{
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".y";
}

struct Target
{
    std::string name;
    std::vector<std::string> links;
    std::vector<std::string> sources; // relative to the project folder
};

bool readTargets(const fs::path &path, std::vector<Target> &targets, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        if (words(line).empty())
            continue;
        const auto colon = line.find(": ");
        const auto bar = line.find(" | ", colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || bar == std::string::npos) {
            error = path.string() + ": expected '<target>: <links> | <sources>' in: " + line;
            return false;
        }
        targets.push_back(
            {line.substr(0, colon), words(line.substr(colon + 2, bar - colon - 2)), words(line.substr(bar + 3))});
    }
    return true;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

class Checker
{
public:
    Checker(fs::path root, const Table &table) : root_(std::move(root)), src_(root_ / "src"), table_(table)
    {
        for (const Library &library : table_.libraries)
            edges_[library.name] = library.uses;
    }

    // The Qt module of each header name in the Qt include folder ("QWidget" -> QtWidgets), for the
    // outside modules of the table.
    void readQtFolder(const fs::path &folder)
    {
        for (const Library &library : table_.libraries) {
            if (!library.outside || !fs::is_directory(folder / library.name))
                continue;
            for (const auto &entry : fs::directory_iterator(folder / library.name))
                headerModules_[entry.path().filename().string()].insert(library.name);
        }
    }

    // The classes defined in each library of src/, for the classes made from a string, and their
    // hooks.
    void readClasses(const std::vector<fs::path> &files)
    {
        static const std::regex definition(
            R"(^\s*class\s+(?:\w+\s+)?((?:RV|KT|CM)[A-Za-z0-9_]+)\s*(?:final\s*)?(?:[:{]|$))");
        static const std::regex functionAlias(R"(\busing\s+(\w+)\s*=\s*std::function\s*<)");
        static const std::regex virtualMember(R"(^\s*virtual\s+(?!~))");
        static const std::regex setter(R"(^\s*static\s+void\s+((?:set|install)\w*)\s*\(([^;]*))");
        // What an interface is installed as: a shared or unique pointer, or a plain one.
        static const std::regex pointee(
            R"(std::(?:shared|unique)_ptr\s*<\s*((?:RV|KT|CM)\w+)\s*>|\b((?:RV|KT|CM)\w+)\s*\*)");
        struct Candidate
        {
            std::string cls, member, library, parameters;
            std::set<std::string> aliases;
        };
        std::vector<Candidate> candidates;
        std::set<std::string> interfaces;
        for (const fs::path &file : files) {
            const Library *library = libraryOf(table_, relativeToSrc(file));
            if (!library)
                continue;
            std::ifstream in(file);
            std::smatch match;
            std::string current; // the class whose body this is, in a header
            std::set<std::string> aliases;
            bool declaring = false; // a setter's declaration goes on to the next line
            for (std::string line; std::getline(in, line);) {
                const std::string code = codeOf(line);
                if (declaring) {
                    candidates.back().parameters += " " + code;
                    declaring = code.find(';') == std::string::npos && code.find('{') == std::string::npos;
                }
                if (std::regex_search(code, match, definition)) {
                    classes_[match[1]].insert(library->name);
                    current = match[1];
                }
                if (std::regex_search(code, match, functionAlias))
                    aliases.insert(match[1]);
                if (!current.empty() && std::regex_search(code, virtualMember))
                    interfaces.insert(current);
                if (!current.empty() && std::regex_search(code, match, setter)) {
                    candidates.push_back({current, match[1], library->name, match[2], aliases});
                    declaring = code.find(';') == std::string::npos && code.find('{') == std::string::npos;
                }
                for (const Hook &hook : table_.hooks)
                    if (code.find(hook.name) != std::string::npos)
                        hookUsers_[hook.name].insert(library->name);
            }
        }
        // A setter is a hook when what it takes is a function or an interface.
        for (const Candidate &candidate : candidates) {
            bool hook = candidate.parameters.find("std::function") != std::string::npos;
            for (const std::string &alias : candidate.aliases)
                hook = hook || std::regex_search(candidate.parameters, std::regex("\\b" + alias + "\\b"));
            std::set<std::string> taken;
            for (auto it = std::sregex_iterator(candidate.parameters.begin(), candidate.parameters.end(), pointee);
                 it != std::sregex_iterator(); ++it)
                if (const std::string name = (*it)[1].matched ? (*it)[1] : (*it)[2]; interfaces.count(name))
                    taken.insert(name);
            if (hook || !taken.empty())
                hookSetters_[candidate.cls + "::" + candidate.member] = {candidate.library, taken};
        }
    }

    // Each hook of the table is where the table says: named in the lower library and in the upper one
    // (which fills it), so that the list stays true.
    void checkHooks()
    {
        for (const Hook &hook : table_.hooks)
            for (const std::string &library : {hook.lower, hook.upper})
                if (!hookUsers_[hook.name].count(library))
                    fault("src/layers.txt", 0, "the hook " + hook.name + " is named by no source of " + library);
    }

    // A library that links what its line does not name, or does not link what it names.
    void checkLinks(const std::vector<Target> &targets)
    {
        std::map<std::string, std::string> libraryOfTarget;
        for (const Target &target : targets)
            if (const Library *library = sourceLibrary(target))
                libraryOfTarget[target.name] = library->name;
        for (const Target &target : targets) {
            const Library *library = sourceLibrary(target);
            if (!library)
                continue;
            std::set<std::string> linked;
            for (const std::string &link : target.links)
                if (const std::string used = usedName(link, libraryOfTarget); !used.empty())
                    linked.insert(used);
            for (const std::string &used : linked)
                if (!library->uses.count(used))
                    fault("src/layers.txt", 0,
                          target.name + " links " + used + ", which the table does not give " + library->name);
            for (const std::string &used : library->uses)
                if (!linked.count(used))
                    fault("src/layers.txt", 0,
                          "the table gives " + library->name + " " + used + ", which " + target.name +
                              " does not link");
        }
        // What the targets outside src/ reach, for their sources.
        for (const Target &target : targets) {
            std::set<std::string> &uses = edges_[target.name];
            for (const std::string &link : target.links)
                if (const std::string used = usedName(link, libraryOfTarget); !used.empty())
                    uses.insert(used);
                else if (std::any_of(targets.begin(), targets.end(), [&](const Target &t) { return t.name == link; }))
                    uses.insert(link);
        }
        for (const Target &target : targets)
            for (const std::string &source : target.sources)
                if (!startsWith(source, "src/"))
                    ownerOf_[source].insert(target.name);
    }

    void checkSourceTree(const std::vector<fs::path> &files)
    {
        for (const fs::path &file : files) {
            const std::string relative = relativeToSrc(file);
            const Library *from = libraryOf(table_, relative);
            if (!from) {
                fault("src/" + relative, 0, "belongs to no library of the table");
                continue;
            }
            checkFile(file, from->name, closure({from->name}, edges_), true);
        }
    }

    // The sources of tests/, bench/ and fuzz/, each against the targets it is compiled in (a file
    // of several targets, such as a test main built twice, against what any of them may use).
    void checkTargetSources()
    {
        for (const auto &[source, owners] : ownerOf_) {
            if (!isSource(source))
                continue;
            std::set<std::string> allowed;
            for (const std::string &owner : owners) {
                const std::set<std::string> reach = closure({owner}, edges_);
                allowed.insert(reach.begin(), reach.end());
            }
            std::set<fs::path> seen;
            checkLocal(root_ / source, *owners.begin(), allowed, seen);
        }
    }

    int faults() const { return faults_; }

private:
    std::string relativeToSrc(const fs::path &file) const { return file.lexically_relative(src_).generic_string(); }
    std::string relativeToRoot(const fs::path &file) const { return file.lexically_relative(root_).generic_string(); }

    const Library *sourceLibrary(const Target &target) const
    {
        for (const std::string &source : target.sources)
            if (startsWith(source, "src/"))
                return libraryOf(table_, source.substr(4));
        return nullptr;
    }

    // The table's name of a link: a library of src/ by its target, an outside module by its CMake
    // name (Qt6::Widgets -> QtWidgets); empty for anything the table does not govern.
    std::string usedName(const std::string &link, const std::map<std::string, std::string> &libraryOfTarget) const
    {
        if (const auto it = libraryOfTarget.find(link); it != libraryOfTarget.end())
            return it->second;
        if (startsWith(link, "Qt6::")) {
            const std::string module = "Qt" + link.substr(5);
            if (const Library *library = table_.named(module); library && library->outside)
                return module;
        }
        return std::string();
    }

    void fault(const std::string &where, int line, const std::string &what)
    {
        std::cout << where << ":" << line << ": " << what << "\n";
        ++faults_;
    }

    // A source and the headers beside it that it includes, against what its target may use.
    void checkLocal(const fs::path &file, const std::string &from, const std::set<std::string> &allowed,
                    std::set<fs::path> &seen)
    {
        if (!seen.insert(file).second || !fs::exists(file))
            return;
        for (const fs::path &local : checkFile(file, from, allowed, false))
            checkLocal(local, from, allowed, seen);
    }

    // Checks every include of the file (and, in src/, its strings that name classes); answers the
    // local headers outside src/ that it includes.
    std::vector<fs::path> checkFile(const fs::path &file, const std::string &from, const std::set<std::string> &allowed,
                                    bool inSource)
    {
        std::vector<fs::path> locals;
        const std::string shown = relativeToRoot(file);
        std::ifstream in(file);
        int number = 0;
        static const std::regex literal(R"re("((?:RV|KT|CM)[A-Za-z0-9_]+)")re");
        for (std::string line; std::getline(in, line);) {
            ++number;
            Include include;
            if (!includeOf(line, include)) {
                if (!inSource)
                    continue;
                const std::string code = codeOf(line);
                checkHookCalls(code, shown, number, from);
                for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator();
                     ++it) {
                    const auto found = classes_.find((*it)[1]);
                    if (found == classes_.end() ||
                        std::any_of(found->second.begin(), found->second.end(),
                                    [&](const std::string &library) { return allowed.count(library) > 0; }))
                        continue;
                    if (std::any_of(table_.hooks.begin(), table_.hooks.end(), [&](const Hook &hook) {
                            return hook.name == found->first && hook.lower == from && found->second.count(hook.upper);
                        }))
                        continue;
                    const std::string &to = *found->second.begin();
                    fault(shown, number, from + " may not make " + found->first + " of " + to + " from its name");
                }
                continue;
            }
            const std::string &name = include.name;
            std::string to;
            const fs::path beside = (file.parent_path() / name).lexically_normal();
            if (!include.angle && !inSource && !startsWith(relativeToRoot(beside), "src/") && fs::exists(beside)) {
                // A header of the tests, benchmarks or fuzz targets: checked by what it includes, as
                // part of this source, unless a target this one may use compiles it.
                if (!ownedByAllowed(relativeToRoot(beside), allowed))
                    locals.push_back(beside);
                continue;
            }
            if (name.find('/') == std::string::npos && fs::exists(beside)) {
                const Library *library = libraryOf(table_, relativeToSrc(beside));
                to = library ? library->name : std::string();
            } else if (name.find("..") == std::string::npos && fs::exists(src_ / name)) {
                const Library *library = libraryOf(table_, fs::path(name).lexically_normal().generic_string());
                to = library ? library->name : std::string();
            } else if (table_.generated.count(name) || name.ends_with(".moc")) {
                continue;
            } else if (table_.generated.count(name)) {
                continue;
            } else if (include.angle) {
                to = moduleOf(name, allowed);
                if (to.empty())
                    continue; // the standard library, or a library the table does not govern
            } else if (const fs::path support = supportHeader(name); !inSource && !support.empty()) {
                if (!ownedByAllowed(relativeToRoot(support), allowed))
                    locals.push_back(support);
                continue;
            } else {
                fault(shown, number, "\"" + name + "\" does not name its folder from the source root");
                continue;
            }
            if (to.empty()) {
                fault(shown, number, "\"" + name + "\" belongs to no library of the table");
                continue;
            }
            if (!allowed.count(to)) {
                const char open = include.angle ? '<' : '"', close = include.angle ? '>' : '"';
                fault(shown, number, from + " may not include " + to + " (" + open + name + close + ")");
            }
        }
        return locals;
    }

    // The hooks of other libraries that a line of a library fills: each must be a hook of the table
    // from the library that holds the setter to this one.
    void checkHookCalls(const std::string &code, const std::string &shown, int number, const std::string &from)
    {
        static const std::regex call(R"(\b((?:RV|KT|CM)\w+)::((?:set|install)\w*)\s*\()");
        for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it) {
            const std::string cls = (*it)[1], member = (*it)[2];
            const auto found = hookSetters_.find(cls + "::" + member);
            if (found == hookSetters_.end() || found->second.library == from)
                continue;
            const std::string &lower = found->second.library;
            if (std::any_of(table_.hooks.begin(), table_.hooks.end(), [&](const Hook &hook) {
                    return (hook.name == member || hook.name == cls || hook.name == cls + "::" + member ||
                            found->second.interfaces.count(hook.name)) &&
                        hook.lower == lower && hook.upper == from;
                }))
                continue;
            fault(shown, number,
                  from + " fills the hook " + cls + "::" + member + " of " + lower +
                      ", which src/layers.txt does not list");
        }
    }

    // The outside module of an angle include; empty for one the table does not govern. A header that
    // several modules hold belongs to an allowed one if there is one.
    std::string moduleOf(const std::string &name, const std::set<std::string> &allowed) const
    {
        const auto slash = name.find('/');
        if (slash != std::string::npos) {
            const std::string folder = name.substr(0, slash);
            const Library *library = table_.named(folder);
            return library && library->outside ? folder : std::string();
        }
        const auto it = headerModules_.find(name);
        if (it == headerModules_.end())
            return std::string();
        for (const std::string &module : it->second)
            if (allowed.count(module))
                return module;
        return *it->second.begin();
    }

    // A header of a target outside src/ included by its name alone (the test support's
    // "TestEnvironment.h", found on its target's include path); empty when there is none.
    fs::path supportHeader(const std::string &name) const
    {
        for (const auto &[source, owners] : ownerOf_)
            if (fs::path(source).filename() == name)
                return root_ / source;
        return fs::path();
    }

    bool ownedByAllowed(const std::string &source, const std::set<std::string> &allowed) const
    {
        const auto it = ownerOf_.find(source);
        if (it == ownerOf_.end())
            return false;
        return std::any_of(it->second.begin(), it->second.end(),
                           [&](const std::string &owner) { return allowed.count(owner) > 0; });
    }

    fs::path root_;
    fs::path src_;
    const Table &table_;
    std::map<std::string, std::set<std::string>> edges_;
    std::map<std::string, std::set<std::string>> headerModules_;
    std::map<std::string, std::set<std::string>> classes_;
    std::map<std::string, std::set<std::string>> ownerOf_;
    std::map<std::string, std::set<std::string>> hookUsers_;
    // "Class::member" to the library of the class and the interfaces the member takes.
    struct HookSetter
    {
        std::string library;
        std::set<std::string> interfaces;
    };
    std::map<std::string, HookSetter> hookSetters_;
    int faults_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 5) {
        std::cerr << "usage: layering_check <project folder> <table> [<targets> [<Qt include folder>]]\n";
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    Table table;
    std::string error;
    if (!readTable(argv[2], table, error)) {
        std::cerr << error << "\n";
        return 2;
    }
    std::vector<Target> targets;
    if (argc >= 4 && !readTargets(argv[3], targets, error)) {
        std::cerr << error << "\n";
        return 2;
    }

    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(root / "src"))
        if (entry.is_regular_file() && isSource(entry.path()))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    Checker checker(root, table);
    if (argc >= 5)
        checker.readQtFolder(argv[4]);
    checker.readClasses(files);
    checker.checkHooks();
    checker.checkLinks(targets);
    checker.checkSourceTree(files);
    checker.checkTargetSources();
    if (checker.faults())
        std::cout << checker.faults() << " fault(s) break the layering\n";
    return checker.faults() ? 1 : 0;
}
