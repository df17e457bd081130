// Scanning and printing of node values with the conversions of the table.
#include "node_formats.h"

#include <climits>
#include <cstring>
#include <string>

#include "../common/scan_number.h"
#include "text_append.h"

namespace ami {

// Scans into a local union first, so value keeps its old content unless the result is 1.
int scan_value(const char *text, NodeType type, void *value) {
    union {
        double d;
        long l;
        int i;
        short s;
    } scanned{};
    const int result = scan_number(text, kNodeFormats[type].scan, &scanned);
    if (result != 1)
        return result;
    // A number too large for the node's type does not convert.
    const bool fits = type == Long    ? integer_fits(text, LONG_MIN, LONG_MAX)
                      : type == Int   ? integer_fits(text, INT_MIN, INT_MAX)
                      : type == Short ? integer_fits(text, SHRT_MIN, SHRT_MAX)
                                      : true;
    // For a Short, 70000 is above SHRT_MAX (32767): the result is 0 and value stays untouched.
    if (!fits)
        return 0;
    // Union members share one address, so copying the type's size takes the member that was
    // scanned.
    std::memcpy(value, &scanned, kNodeFormats[type].size);
    return result;
}

// The table is indexed before the switch, so type must be one of its entries even where nothing
// gets printed.
template <typename Text> void print_value(Text &out, NodeType type, const void *value) {
    const char *format = kNodeFormats[type].print;
    switch (type) {
    case Double:
        append_format(out, format, *static_cast<const double *>(value));
        break;
    case Long:
        append_format(out, format, *static_cast<const long *>(value));
        break;
    case Int:
        append_format(out, format, *static_cast<const int *>(value));
        break;
    case Short:
        append_format(out, format, *static_cast<const short *>(value));
        break;
    case Char:
        append_format(out, format, *static_cast<const char *>(value));
        break;
    default:
        break;
    }
}

// The template's body is only in this source file, so each output type used elsewhere must be
// instantiated here.
template void print_value(std::string &, NodeType, const void *);
template void print_value(StackText &, NodeType, const void *);

} // namespace ami
