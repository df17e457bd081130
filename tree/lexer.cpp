// The reader's character-level lexer.
#include <cstring>

#include "IBIS_AMI_tree.h"
#include "text_append.h"

namespace {

bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool ends_token(char c) { return c == '\0' || is_separator(c) || c == '"' || c == '(' || c == ')'; }

void extend_token(AmiToken *token, const char *c, TokenType previous) {
    if (previous == Text) {
        token->length += 1;
    } else {
        token->start = c;
        token->length = 1;
    }
}

} // namespace

extern "C" AMI_EXPORT TokenType AmiLexer(const char *c, TokenType previous, ParserState state,
                                         AmiToken *token, int *in_quotes, int *complete, char *warn,
                                         int warn_size) noexcept {
    if (*c == '\0') {
        // The string's end is never a token of its own.
        *complete = 0;
        return WhiteSpace;
    }
    if (*in_quotes == 1) {
        if (*c == '"') {
            // The closing quote finishes the value. An empty pair is an
            // empty value: a text token of length 0 at the closing quote.
            *in_quotes = 0;
            *complete = 1;
            if (previous != Text) {
                token->start = c;
                token->length = 0;
                return Text;
            }
            return previous;
        }
        *complete = 0;
        extend_token(token, c, previous);
        return Text;
    }

    if (is_separator(*c)) {
        *complete = 0;
        return WhiteSpace;
    }
    if (*c == '"') {
        if (previous == WhiteSpace && (state == ExpectValue || state == ExpectClose)) {
            *in_quotes = 1;
        } else {
            const char *parts[] = {"**Warning** Ignoring unexpected quote found at ", c, "\n"};
            ami::append_bounded(warn, warn_size, parts, 3);
        }
        *complete = 0;
        return previous;
    }
    if (*c == '(') {
        *complete = 1;
        return OpenParen;
    }
    if (*c == ')') {
        *complete = 1;
        return CloseParen;
    }

    extend_token(token, c, previous);
    if (ends_token(c[1])) {
        // "Format" where a name is expected is skipped: the next word is the name.
        const bool is_format = state == ExpectName && token->length == 6 &&
                               std::memcmp(token->start, "Format", 6) == 0;
        *complete = is_format ? 0 : 1;
    } else {
        *complete = 0;
    }
    return Text;
}
