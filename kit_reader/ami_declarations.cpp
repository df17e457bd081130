// An .ami file's parameter declarations, read with the rules hosts apply:
// root, Reserved_Parameters first, every parameter declared with Usage,
// Type, one format, Default and Description.
#include <string>
#include <vector>

#include "kit_reader/ami_declarations.h"
#include "kit_reader/ami_values.h"

namespace ami_kit {

namespace {

// Turns a parsed entry tree into the Model_Specific parameters and a list of problem texts. A
// broken rule is added to that list and the reading goes on, so one pass reports several problems;
// a file with no root at all ends it early. read_ami_declarations first copies the syntax
// problems, then checks tokens, the order of the branches, the reserved parameters and
// Model_Specific. Both branches end in check_parameter, which fills one ParameterCheck step by
// step, the later steps using what the earlier ones stored. reserved_value stands apart: it looks
// straight into the tree and reports nothing.
const std::vector<std::string> kUsages = {"In", "Out", "InOut", "Info"};
const std::vector<std::string> kTypes = {"Integer", "Float", "String", "Boolean", "UI", "Tap"};
const std::vector<std::string> kFormats = {"Value",  "Range",     "List",
                                           "Corner", "Increment", "Steps"};

// One declared parameter under check, with the problems found so far.
struct ParameterCheck {
    // Held by reference, like problems, so a ParameterCheck must not outlive the tree or the
    // AmiDeclarations it reports into. check_parameter fills the members by position, so their
    // order here matters.
    const AmiEntry &entry;
    std::string name;
    // A usage, type, format or default_value left empty means the read step found nothing it could
    // use; the later checks test for that.
    DeclaredParameter declared;
    std::vector<std::string> &problems;

    // Records the problem and returns; the caller carries on with its next check.
    void fail(const std::string &what) { problems.push_back(name + ": " + what); }

    // Each field needs exactly one known word: (Usage In Out) fails just as a missing Usage does.
    // A rejected field stays empty in declared.
    void read_usage_and_type() {
        const AmiEntry *usage = entry.find("Usage");
        const AmiEntry *type = entry.find("Type");
        if (usage == nullptr || usage->values.size() != 1 || !one_of(usage->values[0], kUsages))
            fail("Usage missing or not In, Out, InOut or Info");
        else
            declared.usage = usage->values[0];
        if (type == nullptr || type->values.size() != 1 || !one_of(type->values[0], kTypes))
            fail("Type missing or not a known type");
        else
            declared.type = type->values[0];
    }

    // Counts the children whose name is a format. With two of them, say Value then Range, the
    // problem is reported and the later one stays in declared, so the checks that follow run on
    // Range.
    void read_format() {
        int formats = 0;
        for (const AmiEntry &child : entry.children) {
            if (!one_of(child.name, kFormats))
                continue;
            ++formats;
            declared.format = child.name;
            declared.format_values = child.values;
        }
        if (formats != 1)
            fail("needs exactly one of Value, Range, List, Corner, Increment or Steps");
    }

    // Needs read_format to have run, because a lone Value doubles as the default: (Value 0.5)
    // without a Default gives default_value "0.5". A List or a Range has no such fallback.
    void read_default() {
        const AmiEntry *def = entry.find("Default");
        if (def != nullptr && def->values.size() == 1)
            declared.default_value = def->values[0];
        else if (declared.format == "Value" && declared.format_values.size() == 1)
            declared.default_value = declared.format_values[0];
        else
            fail("Default missing");
    }

    void check_description() {
        const AmiEntry *description = entry.find("Description");
        if (description == nullptr || description->values.empty() ||
            description->values[0].size() < 10)
            fail("Description missing or too short to tell a user");
    }

    // The values are read in the order typ, min, max, with both bounds allowed: 5 0 10 passes,
    // while 0 5 10 fails because typ 0 lies below min 5. Values after the third are not looked at
    // here; check_values_fit_type still tests them.
    void check_range() {
        const std::vector<std::string> &v = declared.format_values;
        double typ = 0, lo = 0, hi = 0;
        if (!numeric_type(declared.type))
            fail(declared.format + " needs a numeric Type");
        else if (v.size() < 3 || !is_number(v[0], &typ) || !is_number(v[1], &lo) ||
                 !is_number(v[2], &hi) || !(lo <= typ && typ <= hi))
            fail(declared.format + " must be typ min max, min <= typ <= max");
        // An empty default was already reported by read_default. A default that is no number
        // counts as outside too; for 5 0 10 a Default of 10 passes and 12 fails.
        double d = 0;
        if (!declared.default_value.empty() &&
            (!is_number(declared.default_value, &d) || d < lo || d > hi))
            fail("Default outside its Range");
    }

    // Serves List and Corner. Both need at least one value, but just a List must contain the
    // default, and the match is by text: a Default of 1.0 is not found in a List of 1 2.
    void check_list() {
        if (declared.format_values.empty())
            fail("empty " + declared.format);
        if (declared.format == "List" && !declared.default_value.empty() &&
            !one_of(declared.default_value, declared.format_values))
            fail("Default not in its List");
    }

    // Tests each format value by itself, so one parameter can add several problems here. Without a
    // usable Type there is nothing to test against, and read_usage_and_type has already reported
    // that.
    void check_values_fit_type() {
        if (declared.type.empty())
            return;
        for (const std::string &value : declared.format_values)
            if (!fits_type(value, declared.type))
                fail("value " + value + " does not fit Type " + declared.type);
        if (!declared.default_value.empty() && !fits_type(declared.default_value, declared.type))
            fail("Default does not fit Type " + declared.type);
    }
};

// A leaf parameter: Usage, Type, exactly one format, Default (or Value);
// Model_Specific ones also need a Description.
void check_parameter(const AmiEntry &e, const std::vector<std::string> &path, bool reserved,
                     AmiDeclarations &out) {
    // The empty braces start declared with empty fields; out.problems is bound by reference, so
    // each fail lands directly in the result.
    ParameterCheck check{e, where(path), {}, out.problems};
    check.declared.path = path;
    // These reads come before the checks below, and read_default after read_format, since each
    // relies on fields filled earlier.
    check.read_usage_and_type();
    check.read_format();
    check.read_default();
    if (!reserved)
        check.check_description();
    const std::string &format = check.declared.format;
    if (format == "Range" || format == "Increment" || format == "Steps")
        check.check_range();
    else if (format == "List" || format == "Corner")
        check.check_list();
    check.check_values_fit_type();
    // A parameter is stored even when it failed a check, so a caller that needs sound ones must
    // look at problems first. Reserved parameters are checked but not stored; reserved_value gives
    // access to those.
    if (!reserved)
        out.parameters.push_back(check.declared);
}

// Either field is enough, so a parameter that lacks one of them reaches check_parameter and gets a
// precise message instead of being walked as a branch.
bool is_leaf_parameter(const AmiEntry &e) {
    return e.find("Usage") != nullptr || e.find("Type") != nullptr;
}

// Goes depth first in file order, so the parameters of one branch end up next to each other in
// out.parameters. parameter_string relies on that when it groups neighbours. The path starts empty
// at Model_Specific: a parameter a in branch tx gets {"tx", "a"}.
void walk_model_specific(const AmiEntry &branch, std::vector<std::string> path,
                         AmiDeclarations &out) {
    for (const AmiEntry &e : branch.children) {
        // A branch may carry a Description of its own, which is text about the branch and no
        // parameter.
        if (e.name == "Description")
            continue;
        std::vector<std::string> here = path;
        here.push_back(e.name);
        if (is_leaf_parameter(e))
            check_parameter(e, here, false, out);
        else if (e.is_branch)
            walk_model_specific(e, here, out);
        else
            out.problems.push_back(where(here) + ": neither a parameter nor a branch");
    }
}

void check_reserved(const AmiEntry &reserved, AmiDeclarations &out) {
    for (const char *required : {"AMI_Version", "Init_Returns_Impulse", "GetWave_Exists"})
        if (reserved.find(required) == nullptr)
            out.problems.push_back(std::string("Reserved_Parameters: ") + required + " missing");
    // Each child is treated as a parameter without descending further, so a nested branch here is
    // reported for its missing fields.
    for (const AmiEntry &e : reserved.children)
        check_parameter(e, {"Reserved_Parameters", e.name}, true, out);
    for (const char *boolean : {"Init_Returns_Impulse", "GetWave_Exists"}) {
        const AmiEntry *e = reserved.find(boolean);
        // Compares the whole value list, so (Type Boolean Float) fails as well. A parameter that
        // is absent is skipped, having been reported as missing above.
        if (e != nullptr && (e->find("Type") == nullptr ||
                             e->find("Type")->values != std::vector<std::string>{"Boolean"}))
            out.problems.push_back(std::string(boolean) + " must be of Type Boolean");
    }
}

// "-1" and "-0.5" match; "-" and "-x" do not.
bool negative_number(const std::string &s) { return s.size() > 1 && s[0] == '-' && is_number(s); }

// Tests the text without its last dot, because strtod would accept "1." whole. So "1." and "1.5."
// match, while "abc." and a lone "." do not.
bool trailing_dot(const std::string &s) {
    return s.size() > 1 && s.back() == '.' && is_number(s.substr(0, s.size() - 1));
}

// Walks the entry and all its descendants. Names are tested for both rules, values just for the
// dot, so -1 is fine as a value. where_from stays the same at each depth and names the source, not
// the place in the tree.
void check_tokens(const AmiEntry &e, const std::string &where_from,
                  std::vector<std::string> &problems) {
    if (negative_number(e.name))
        problems.push_back(where_from + ": node name " + e.name + " is a negative number");
    if (trailing_dot(e.name))
        problems.push_back(where_from + ": node name " + e.name + " ends in a dot");
    for (const std::string &v : e.values)
        if (trailing_dot(v))
            problems.push_back(where_from + ": value " + v + " of " + e.name + " ends in a dot");
    for (const AmiEntry &child : e.children)
        check_tokens(child, where_from, problems);
}

} // namespace

std::vector<std::string> check_host_tokens(const AmiFile &file, const std::string &what) {
    std::vector<std::string> problems;
    for (const AmiEntry &root : file.roots)
        check_tokens(root, what, problems);
    return problems;
}

// Looks in the first root only. Value wins over Default, and an entry with no values in either
// gives "", the same result as one that is not declared.
std::string reserved_value(const AmiFile &file, const std::string &name) {
    if (file.roots.empty())
        return "";
    const AmiEntry *reserved = file.roots[0].find("Reserved_Parameters");
    const AmiEntry *entry = reserved ? reserved->find(name) : nullptr;
    if (entry == nullptr)
        return "";
    for (const char *field : {"Value", "Default"}) {
        const AmiEntry *v = entry->find(field);
        if (v != nullptr && !v->values.empty())
            return v->values[0];
    }
    return "";
}

AmiDeclarations read_ami_declarations(const AmiFile &file) {
    AmiDeclarations out;
    for (const std::string &p : file.problems)
        out.problems.push_back("syntax: " + p);
    for (const std::string &p : check_host_tokens(file, "the file"))
        out.problems.push_back(p);
    // With several roots the problem is noted and the first root is still read; with none there is
    // nothing left to check.
    if (file.roots.size() != 1) {
        out.problems.push_back("the file must hold exactly one root entry");
        if (file.roots.empty())
            return out;
    }
    const AmiEntry &root = file.roots[0];
    out.root = root.name;
    // Pointers into file.roots, without the Description, so that a Description ahead of
    // Reserved_Parameters does not break the order rule.
    std::vector<const AmiEntry *> branches;
    for (const AmiEntry &e : root.children)
        if (e.name != "Description")
            branches.push_back(&e);
    if (branches.empty() || branches[0]->name != "Reserved_Parameters")
        out.problems.push_back("Reserved_Parameters must come first");
    // Looked up by name and not by position, so a misplaced Reserved_Parameters is still checked
    // in full.
    const AmiEntry *reserved = root.find("Reserved_Parameters");
    const AmiEntry *specific = root.find("Model_Specific");
    if (specific == nullptr)
        out.problems.push_back("Model_Specific missing");
    if (reserved != nullptr)
        check_reserved(*reserved, out);
    if (specific != nullptr)
        walk_model_specific(*specific, {}, out);
    return out;
}

} // namespace ami_kit
