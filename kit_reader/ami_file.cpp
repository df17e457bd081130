// The .ami reader: the tree unit's lexer and parser turned into a generic
// entry tree.
#include "kit_reader/ami_file.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tree/IBIS_AMI_tree.h"
#include "tree/token_loop.h"

namespace ami_kit {

// Builds a tree of entries from .ami text: comments are stripped, then the token loop calls an
// EntryReader for its warnings and steps, and the finished top-level entries move into the
// AmiFile. Two pieces of state place each token: the path of open branches and the entry that
// takes values. Syntax trouble is collected in problems and the tree read so far is still
// returned; a file that cannot be opened throws. Later look-ups in the tree go through find, which
// scans the direct children and gives the first match.
const AmiEntry *AmiEntry::find(const std::string &child) const {
    for (const AmiEntry &e : children)
        if (e.name == child)
            return &e;
    return nullptr;
}

namespace {

// Quotes inside a comment do not count, since the comment test comes first, and the newline ending
// a comment is kept, so the words around it stay apart. In (a "x|y") | it's "z the quoted bar
// stays and the stray quote after the second bar opens nothing.
std::string strip_comments(const std::string &text) {
    std::string out;
    bool quoted = false;
    bool comment = false;
    for (char c : text) {
        if (comment) {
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

// Turns the token steps into entries: a name opens an entry in the branch
// in hand, values add to it, a '(' after a value enters it as a branch.
class EntryReader {
  public:
    // top_ is a nameless branch above the roots, so a root is added just like any other child. The
    // AmiFile must outlive the reader, which writes warnings into it.
    explicit EntryReader(AmiFile &file) : file_(file) { top_.is_branch = true; }

    void warning(const char *text) {
        std::string w = text;
        while (!w.empty() && w.back() == '\n')
            w.pop_back();
        file_.problems.push_back(w);
    }

    void token(const ami::TokenStep &step) {
        if (!step.complete || step.type != Text)
            return;
        const std::string value(step.token.start, static_cast<size_t>(step.token.length));
        if (step.before == ExpectName) {
            // This may move the siblings of the new entry in memory. The pointers in path_ stay
            // valid, because a branch gains no siblings while it is open, and current_ is set anew
            // at once.
            path_.back()->children.emplace_back();
            current_ = &path_.back()->children.back();
            current_->name = value;
        } else if ((step.before == ExpectValue || step.before == ExpectClose) &&
                   current_ != nullptr) {
            current_->values.push_back(value);
        }
    }

    // Keeps path_ in step with the parentheses. A ')' that closes a leaf leaves path_ alone; one
    // read in ExpectParen leaves a branch. The size test keeps top_ in place, so path_.back() is
    // valid even after a surplus ')'.
    void parsed(const ami::TokenStep &step) {
        if (!step.complete)
            return;
        if (step.type == OpenParen && step.before == ExpectValue &&
            step.depth_after > step.depth_before && current_ != nullptr) {
            current_->is_branch = true;
            path_.push_back(current_);
        } else if (step.type == CloseParen && step.before == ExpectParen &&
                   step.depth_after < step.depth_before && path_.size() > 1) {
            path_.pop_back();
            // Without this, a stray value after the ')' could be added to an entry inside the
            // closed branch.
            current_ = nullptr;
        }
    }

    // Empties the reader, so call it once, after the token loop has ended.
    std::vector<AmiEntry> roots() { return std::move(top_.children); }

  private:
    AmiFile &file_;
    AmiEntry top_;
    // Points at this object's own top_, so a copied reader would go on writing into the original.
    std::vector<AmiEntry *> path_ = {&top_};
    AmiEntry *current_ = nullptr;
};

} // namespace

AmiFile read_ami_text(const std::string &raw) {
    const std::string text = strip_comments(raw);
    AmiFile file;
    EntryReader reader(file);
    const ami::TokenLoopEnd end = ami::read_tokens(text.c_str(), reader);
    if (end.in_quotes)
        file.problems.push_back("unclosed quote");
    if (end.depth != 0 || end.state != ExpectParen)
        file.problems.push_back("unbalanced parentheses at the end of the file");
    file.roots = reader.roots();
    return file;
}

// Binary mode hands the bytes over unchanged.
AmiFile read_ami_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot open");
    std::stringstream content;
    content << in.rdbuf();
    return read_ami_text(content.str());
}

} // namespace ami_kit
