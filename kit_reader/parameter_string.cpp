// The host's parameter string: the input parameters' values as nested
// branches, the way the .ami file declares them.
#include <map>
#include <string>

#include "kit_reader/ami_values.h"
#include "kit_reader/parameter_string.h"

namespace ami_kit {

namespace {

// Writes the input parameters as one nested string. parameter_string copies the In and InOut
// parameters to a list of their own, and append_entries walks that list, calling itself for each
// run of neighbours that share a branch name. With root m, tx/a = 1, tx/b = 2 and c = 3 the result
// is (m (tx (a 1) (b 2)) (c 3)). Paths must be non-empty and the parameters of a branch adjacent,
// as walk_model_specific leaves them.
void append_entries(const AmiDeclarations &ami, size_t from, size_t depth,
                    const std::map<int, std::string> &overrides, std::string &out, size_t to) {
    // Parameters [from, to) share path[0 .. depth-1]; group by path[depth].
    size_t i = from;
    while (i < to) {
        const DeclaredParameter &p = ami.parameters[i];
        // The path ends at this depth, so this is a parameter and not a branch.
        if (p.path.size() == depth + 1) {
            const auto replaced = overrides.find(static_cast<int>(i));
            std::string value = replaced != overrides.end() ? replaced->second : p.default_value;
            // Text that already starts with a quote is left as it is; an empty value becomes "".
            // The empty test must come first, as front() needs a character.
            if (p.type == "String" && (value.empty() || value.front() != '"'))
                value = "\"" + value + "\"";
            out += " (" + p.path[depth] + " " + value + ")";
            ++i;
            continue;
        }
        // Finds the end of the run with the same branch name. Parameter i itself passes the test,
        // so j moves at least one step and the outer loop ends.
        size_t j = i;
        while (j < to && ami.parameters[j].path.size() > depth + 1 &&
               ami.parameters[j].path[depth] == p.path[depth])
            ++j;
        out += " (" + p.path[depth];
        append_entries(ami, i, depth + 1, overrides, out, j);
        out += ")";
        i = j;
    }
}

} // namespace

std::string parameter_string(const AmiDeclarations &ami,
                             const std::map<int, std::string> &overrides) {
    AmiDeclarations inputs;
    // Overrides keyed by position in inputs. With In, Out, In and an override for index 2, the Out
    // is dropped and the override moves to index 1; an override for the Out has no effect.
    std::map<int, std::string> moved;
    for (size_t i = 0; i < ami.parameters.size(); ++i) {
        const DeclaredParameter &p = ami.parameters[i];
        if (!is_input(p))
            continue;
        const auto o = overrides.find(static_cast<int>(i));
        if (o != overrides.end())
            moved[static_cast<int>(inputs.parameters.size())] = o->second;
        inputs.parameters.push_back(p);
    }
    std::string out = "(" + ami.root;
    append_entries(inputs, 0, 0, moved, out, inputs.parameters.size());
    return out + ")";
}

// A negative index gives the plain defaults, and one past the last parameter matches nothing.
std::string parameter_string(const AmiDeclarations &ami, int override_index,
                             const std::string &override_value) {
    std::map<int, std::string> overrides;
    if (override_index >= 0)
        overrides[override_index] = override_value;
    return parameter_string(ami, overrides);
}

} // namespace ami_kit
