// Unit IBIS_AMI_tree: a model's parameters as a tree of typed nodes, the
// reader of IBIS-AMI parameter strings into that tree, and the writer back.
// This header is the unit's whole public surface; everything is C linkage.
#ifndef IBIS_AMI_TREE_H
#define IBIS_AMI_TREE_H

#include "../common/ami_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a node's value holds. The reader converts with the scanf format and
// the writer prints with the printf format named beside each code. The type
// is int-sized so that any code (the writer and FreeTree pass over codes
// above 10) can be stored.
#ifdef __cplusplus
typedef enum NodeType : int {
#else
typedef enum NodeType {
#endif
    Double = 0,      // double            "%lf" / "%g"
    Long = 1,        // platform long     "%li" / "%ld"
    Int = 2,         // 32-bit int        "%i"  / "%d"
    Short = 3,       // 16-bit short      "%hi" / "%hd"
    Char = 4,        // one character     "%c"  / "%c"
    DoubleArray = 5, // AmiArray of double
    LongArray = 6,   // AmiArray of long
    IntArray = 7,    // AmiArray of int
    ShortArray = 8,  // AmiArray of short
    String = 9,      // heap text, owned by the tree
    Tree = 10        // AmiTree of a sub-branch
} NodeType;

// The value of an array node. data holds count elements of the type's
// element size and is null while count is 0; the tree owns data.
typedef struct AmiArray {
    NodeType type;
    int count;
    void *data;
} AmiArray;

struct TreeNode;

// A branch: a named, ordered list of nodes. The model owns the record and the
// children array; a sub-branch carries the same name as the node naming it.
typedef struct AmiTree {
    const char *name;
    int count;
    struct TreeNode *children;
} AmiTree;

// One 8-byte value cell; only the member selected by the node type is used.
typedef union TreeValue {
    double d;
    long l;
    int i;
    short s;
    char c;
    AmiArray *array;
    char *text;
    AmiTree *tree;
} TreeValue;

// One parameter or branch. The name is the model's (never freed by the tree).
typedef struct TreeNode {
    const char *name;
    NodeType type;
    TreeValue value;
} TreeNode;

// Lexer token kinds and parser states of the reader.
typedef enum TokenType { OpenParen = 0, Text = 1, WhiteSpace = 2, CloseParen = 3 } TokenType;

typedef enum ParserState {
    ExpectParen = 0,
    ExpectName = 1,
    ExpectValue = 2,
    ExpectClose = 3
} ParserState;

// The current name or value: a window on the parameter string, not
// NUL-terminated.
typedef struct AmiToken {
    const char *start;
    int length;
} AmiToken;

// --- Tree values ----------------------------------------------------------

// Releases the values the tree owns (array data, string texts), recursing
// into branches depth first. Changes no field and frees no node array,
// AmiTree or AmiArray record; the tree must not be read afterwards.
AMI_EXPORT void FreeTree(AmiTree tree) AMI_NOEXCEPT;

// --- Reader ---------------------------------------------------------------

// Reads a NUL-terminated parameter string into the tree. *msg is set to null
// first and then holds the reader's warnings (a heap string the caller owns,
// or null when there were none): the first 256 KiB of them, then one line
// that counts those left out. Returns the number of values configured.
// An empty pair of quotes where a value is expected is an empty value: a
// String node takes the empty text, any other node draws "Could not
// convert". A number that does not fit its node's type (Int, Short, Long,
// and the elements of their arrays) does not convert either.
AMI_EXPORT int ParseTree(const char *params, AmiTree tree, char **msg) AMI_NOEXCEPT;

// Classifies the character at c. Sets *complete to 1 when the character
// finishes something the parser must act on. Warnings are appended to warn
// (capacity warn_size, including room for the NUL) only when they fit whole.
AMI_EXPORT TokenType AmiLexer(const char *c, TokenType previous, ParserState state, AmiToken *token,
                              int *in_quotes, int *complete, char *warn,
                              int warn_size) AMI_NOEXCEPT;

// Advances the parser on a complete token; returns the state unchanged when
// *complete is not 1.
AMI_EXPORT ParserState AmiParser(TokenType token, ParserState state, int *complete, int *depth,
                                 char *warn, int warn_size) AMI_NOEXCEPT;

// Appends one element scanned from start (the conversion ends at the token's
// delimiter; length is not needed) to an array of the given type (5 to 8).
// Returns 1 when an element was added, 0 when the text did not convert.
AMI_EXPORT int AddToArray(const char *start, int length, NodeType type,
                          AmiArray *array) AMI_NOEXCEPT;

// --- Writer ---------------------------------------------------------------

// Concatenates: both null gives null; only text gives a heap copy; only s
// gives s; both give a new heap string and s is released. Always store the
// result back into the variable that held s.
AMI_EXPORT char *string_cat(char *s, const char *text) AMI_NOEXCEPT;

// Writes the branch as a parameter string, e.g. "(root(a 1)(sub(b 2)))".
// Returns a new heap string the caller owns; null only when memory runs out.
AMI_EXPORT char *GrowTree(AmiTree tree) AMI_NOEXCEPT;

// Writes "(name e0 e1 ...)" for an array; null when it holds no element or
// memory runs out.
AMI_EXPORT char *print_array(const char *name, AmiArray array) AMI_NOEXCEPT;

// Writes text exactly into "orvane_echo_param.txt" in the working directory;
// silently does nothing when the file cannot be opened.
AMI_EXPORT void EchoTree(const char *text) AMI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
