// The reader's token-level state machine.
#include "IBIS_AMI_tree.h"
#include "text_append.h"
#include "token_loop.h"

namespace {

void warn_with(char *warn, int warn_size, const char *text) {
    const char *parts[] = {text};
    ami::append_bounded(warn, warn_size, parts, 1);
}

} // namespace

// Moves the reader on by one token. A misplaced token adds a warning and leaves the state as it
// was, so reading resumes at the next token. depth counts open branches below the root, not
// leaves: in "(r (a 1))" the '(' after r raises it to 1, the ')' after 1 leaves it alone, and the
// last ')' brings it back to 0.
extern "C" AMI_EXPORT ParserState AmiParser(TokenType token, ParserState state, int *complete,
                                            int *depth, char *warn, int warn_size) noexcept {
    // Until the lexer reports a finished token, state, depth and warn all stay untouched.
    if (*complete != 1)
        return state;
    switch (state) {
    case ExpectParen:
        if (token == OpenParen)
            return ExpectName;
        if (token == Text) {
            warn_with(warn, warn_size,
                      "**Warning** Text encountered in parameter string when '(' or ')' was "
                      "expected.\n");
        } else if (token == CloseParen) {
            // A ')' here closes a branch. At depth 0 it closes the root or is surplus, and both
            // take the warning path, so depth never goes negative.
            if (*depth > 0)
                *depth -= 1;
            else
                warn_with(warn, warn_size,
                          "**Warning** Too many close parens in parameter string.\n");
        }
        return ExpectParen;
    case ExpectName:
        if (token == OpenParen) {
            warn_with(warn, warn_size,
                      "**Warning** '(' encountered in parameter string when text was "
                      "expected.\n");
            return ExpectName;
        }
        if (token == Text)
            return ExpectValue;
        if (token == CloseParen)
            warn_with(warn, warn_size,
                      "**Warning** ')' encountered in parameter string when text was "
                      "expected.\n");
        return ExpectName;
    case ExpectValue:
        // A '(' in place of a value makes the name just read a branch, the one place where depth
        // grows.
        if (token == OpenParen) {
            if (*depth < ami::kMaxNesting)
                *depth += 1;
            else
                warn_with(warn, warn_size, "**Warning** Parameter string nested too deeply.\n");
            return ExpectName;
        }
        if (token == Text)
            return ExpectClose;
        if (token == CloseParen)
            warn_with(warn, warn_size,
                      "**Warning** ')' encountered in parameter string when '(' or text was "
                      "expected.\n");
        return ExpectValue;
    case ExpectClose:
        if (token == OpenParen) {
            warn_with(warn, warn_size,
                      "**Warning** '(' encountered in parameter string when ')' was "
                      "expected.\n");
            return ExpectClose;
        }
        // Closing a leaf leaves depth alone because opening it never raised it. Further text
        // before the ')' keeps this state without a warning, so "(a 1 2 3)" is accepted.
        if (token == CloseParen)
            return ExpectParen;
        return ExpectClose;
    }
    return state;
}
