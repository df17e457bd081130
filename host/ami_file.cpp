// The .ami reader: the tree unit's lexer and parser turned into a generic
// entry tree.
#include "ami_file.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tree/IBIS_AMI_tree.h"

namespace ami_host {

// Loads parameter text into nested entries that can be looked up by name. The text first loses its
// comments, then goes through the lexer and parser one character at a time, and the state they
// pass between them decides whether a finished token becomes a name, a value or a change of level.
// Syntax trouble is collected in the result's problems, while a file that cannot be opened throws.
// Lookup covers direct children only, gives the first of duplicates and null when none matches.
const AmiEntry *AmiEntry::find(const std::string &child) const {
    for (const AmiEntry &e : children)
        if (e.name == child)
            return &e;
    return nullptr;
}

namespace {

// A bar inside quotes is text, and quotes inside a comment do not count: a "x|y" | "z keeps a
// "x|y" and drops the rest.
std::string strip_comments(const std::string &text) {
    std::string out;
    bool quoted = false;
    bool comment = false;
    for (char c : text) {
        if (comment) {
            // The newline stays, so words on either side of a comment cannot join.
            if (c == '\n') {
                comment = false;
                out += c;
            }
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == '|' && !quoted) {
            comment = true;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

AmiFile read_ami_text(const std::string &raw) {
    const std::string text = strip_comments(raw);
    AmiFile file;
    AmiEntry top;
    top.is_branch = true;
    // Path of open branches; the entry of the last name token.
    std::vector<AmiEntry *> path = {&top};
    AmiEntry *current = nullptr;

    TokenType previous = WhiteSpace;
    ParserState state = ExpectParen;
    int in_quotes = 0, complete = 0, depth = 0;
    AmiToken token{text.c_str(), 0};
    char warn[257] = {};
    // Emptying the buffer after each call makes every message a problem of its own.
    auto flush = [&]() {
        if (warn[0] != '\0') {
            std::string w = warn;
            while (!w.empty() && w.back() == '\n')
                w.pop_back();
            file.problems.push_back(w);
            std::memset(warn, 0, sizeof warn);
        }
    };
    for (const char *c = text.c_str(); *c != '\0'; ++c) {
        const TokenType type =
            AmiLexer(c, previous, state, &token, &in_quotes, &complete, warn, 256);
        previous = type;
        flush();
        if (complete == 1 && type == Text) {
            const std::string value(token.start, static_cast<size_t>(token.length));
            if (state == ExpectName) {
                path.back()->children.emplace_back();
                current = &path.back()->children.back();
                current->name = value;
            } else if ((state == ExpectValue || state == ExpectClose) && current != nullptr) {
                current->values.push_back(value);
            }
        }
        // The parser changes depth and state, so both are saved to tell which parentheses took
        // effect. In (a (b 1)) the second opening one makes a a branch, and only the last closing
        // one leaves it.
        const int depth_before = depth;
        const ParserState state_before = state;
        state = AmiParser(type, state, &complete, &depth, warn, 256);
        flush();
        if (complete == 1 && type == OpenParen && state_before == ExpectValue &&
            depth > depth_before && current != nullptr) {
            current->is_branch = true;
            path.push_back(current);
        } else if (complete == 1 && type == CloseParen && state_before == ExpectParen &&
                   depth < depth_before && path.size() > 1) {
            path.pop_back();
            current = nullptr;
        }
    }
    if (in_quotes)
        file.problems.push_back("unclosed quote");
    if (depth != 0 || state != ExpectParen)
        file.problems.push_back("unbalanced parentheses at the end of the file");
    file.roots = std::move(top.children);
    return file;
}

AmiFile read_ami_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot open");
    std::stringstream content;
    content << in.rdbuf();
    return read_ami_text(content.str());
}

} // namespace ami_host
