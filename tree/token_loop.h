// The one loop that runs the lexer and the parser over a parameter text,
// shared by ParseTree and every other reader of such text (the kit's .ami
// file reader among them).
#ifndef AMI_TREE_TOKEN_LOOP_H
#define AMI_TREE_TOKEN_LOOP_H

#include <cstring>

#include "../common/ami_limits.h"
#include "IBIS_AMI_tree.h"

namespace ami {

// The deepest nesting the parser follows below the root's level.
constexpr int kMaxNesting = 15;

// One character's step: what the lexer made of it and the parser's state
// and depth before and after it.
struct TokenStep {
    TokenType type;
    bool complete; // the character finished something the parser acts on
    const AmiToken &token;
    ParserState before;
    ParserState after;
    int depth_before;
    int depth_after;
};

struct TokenLoopEnd {
    ParserState state;
    int depth;
    bool in_quotes;
};

// For every character of text: the lexer runs and its warning (if any) goes
// to visitor.warning(text); visitor.token(step) sees the step with the
// parser's state before it; the parser runs and its warning goes to
// visitor.warning; visitor.parsed(step) sees the step with both states.
template <typename Visitor> TokenLoopEnd read_tokens(const char *text, Visitor &visitor) {
    TokenType previous = WhiteSpace;
    ParserState state = ExpectParen;
    int in_quotes = 0;
    int complete = 0;
    int depth = 0;
    AmiToken token{text, 0};
    char warn[kMessageBuffer] = {};
    auto flush = [&]() {
        if (warn[0] != '\0') {
            visitor.warning(static_cast<const char *>(warn));
            std::memset(warn, 0, sizeof warn);
        }
    };
    for (const char *c = text; *c != '\0'; ++c) {
        const TokenType type =
            AmiLexer(c, previous, state, &token, &in_quotes, &complete, warn, kMessageSize);
        previous = type;
        flush();
        TokenStep step{type, complete == 1, token, state, state, depth, depth};
        visitor.token(step);
        state = AmiParser(type, state, &complete, &depth, warn, kMessageSize);
        flush();
        step.after = state;
        step.depth_after = depth;
        visitor.parsed(step);
    }
    return {state, depth, in_quotes != 0};
}

} // namespace ami

#endif
