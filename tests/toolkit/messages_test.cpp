// Bounded message writers, mode keywords and the list utilities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ami_limits.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

// A zeroed message buffer for one test. fill() replaces the text with n filler characters to place
// the next append near the bound; n must stay below kMessageBuffer to leave room for the
// terminator.
struct Scratch {
    char text[ami::kMessageBuffer] = {};
    void fill(size_t n) {
        std::memset(text, 'x', n);
        text[n] = '\0';
    }
};

TEST(WarnPrtTest, AppendsOnlyBelowTheBound) {
    Scratch s;
    // The prefix and text take 12 + 5 = 17 characters: 240 + 17 = 257 is dropped whole, not cut
    // short, while 238 + 17 = 255 still fits.
    s.fill(240);
    WarnPrt(s.text, ami::kMessageSize, "12345");
    EXPECT_EQ(std::strlen(s.text), 240u);
    s.fill(238);
    WarnPrt(s.text, ami::kMessageSize, "12345");
    EXPECT_EQ(std::strlen(s.text), 255u);
    EXPECT_STREQ(s.text + 238, "**Warning** 12345");
}

TEST(ErrPrtTest, AppendsOnlyBelowTheBound) {
    Scratch s;
    // Here the prefix takes 10, so 241 + 15 = 256 is refused and 240 + 15 = 255 is accepted, which
    // pins the longest text at 255.
    s.fill(241);
    ErrPrt(s.text, ami::kMessageSize, "12345");
    EXPECT_EQ(std::strlen(s.text), 241u);
    s.fill(240);
    ErrPrt(s.text, ami::kMessageSize, "12345");
    EXPECT_EQ(std::strlen(s.text), 255u);
    EXPECT_STREQ(s.text + 240, "**Error** 12345");
    // Even an empty message needs room for its prefix, so a full buffer stays as it was.
    ErrPrt(s.text, ami::kMessageSize, "");
    EXPECT_EQ(std::strlen(s.text), 255u);
    Scratch e;
    ErrPrt(e.text, ami::kMessageSize, "a\n");
    WarnPrt(e.text, ami::kMessageSize, "b\n");
    // The writers put nothing between messages; the line breaks come from the callers' text.
    EXPECT_STREQ(e.text, "**Error** a\n**Warning** b\n");
}

struct ModeCase {
    const char *keyword;
    ControlMode mode;
    bool warns;
};

// GoogleTest finds this by argument-dependent lookup and shows the keyword when a case fails,
// instead of raw bytes.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << '"' << c.keyword << '"'; }

class GetControlModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(GetControlModeTest, Keyword) {
    const ModeCase &c = GetParam();
    Scratch s;
    EXPECT_EQ(GetControlMode(c.keyword, s.text, ami::kMessageSize), c.mode) << c.keyword;
    // An unknown keyword carries both prefixes, the warning nested inside the error.
    if (c.warns)
        EXPECT_EQ(std::string(s.text), std::string("**Error** **Warning** Control mode ") +
                                           c.keyword + " not recognized. Defaulting to \"off\".\n");
    else
        EXPECT_STREQ(s.text, "");
}

// Matching is exact: only the listed spellings count, so "OFF" and a trailing space fall back to
// Off with a message. "%s%n" must appear literally in the message, which shows that the keyword is
// not used as a format.
INSTANTIATE_TEST_SUITE_P(
    Keywords, GetControlModeTest,
    ::testing::Values(ModeCase{"off", Off, false}, ModeCase{"Off", Off, false},
                      ModeCase{"fixed", Fixed, false}, ModeCase{"Fixed", Fixed, false},
                      ModeCase{"auto", Auto, false}, ModeCase{"Auto", Auto, false},
                      ModeCase{"on", Auto, false}, ModeCase{"On", Auto, false},
                      ModeCase{"adapt", Adapt, false}, ModeCase{"Adapt", Adapt, false},
                      ModeCase{"OFF", Off, true}, ModeCase{"Auto ", Off, true},
                      ModeCase{"", Off, true}, ModeCase{"%s%n", Off, true}));

// The returned mode does not depend on the message fitting, so an empty message does not prove
// that the keyword was known.
TEST(GetControlModeTest, MessageTooLongIsDroppedButModeIsOff) {
    Scratch s;
    const std::string keyword(300, 'k');
    EXPECT_EQ(GetControlMode(keyword.c_str(), s.text, ami::kMessageSize), Off);
    EXPECT_STREQ(s.text, "");
}

TEST(GetOptModeTest, Keywords) {
    Scratch s;
    EXPECT_EQ(GetOptMode("On", s.text, ami::kMessageSize), 1);
    EXPECT_EQ(GetOptMode("on", s.text, ami::kMessageSize), 1);
    EXPECT_EQ(GetOptMode("Off", s.text, ami::kMessageSize), 0);
    // Checked before the bad keyword, since the calls share one buffer and append to it.
    EXPECT_STREQ(s.text, "");
    EXPECT_EQ(GetOptMode("yes", s.text, ami::kMessageSize), 0);
    EXPECT_STREQ(s.text,
                 "**Error** Optimization mode yes not recognized. Defaulting to \"off\".\n");
}

// Counts stretches between separators, here commas, quotes and white space, so adjacent separators
// make no empty items.
TEST(StringArraySizeTest, CountsRuns) {
    EXPECT_EQ(stringArraySize(""), 0);
    EXPECT_EQ(stringArraySize(",,,"), 0);
    EXPECT_EQ(stringArraySize("1, 2,3"), 3);
    EXPECT_EQ(stringArraySize(" \"a\"\tb\r\nc "), 3);
}

TEST(String2DoubleArrayTest, NumbersThatBeginItems) {
    int count = -1;
    // Items that do not begin with a number are skipped, so count can be less than stringArraySize
    // gives: 2 here, out of 4 items.
    double *v = string2DoubleArray("a 1 b 2", &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    std::free(v);
    v = string2DoubleArray("1.5V,-2e3", &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], -2e3);
    std::free(v);
    v = string2DoubleArray("", &count);
    // An empty list still returns an allocation, which the caller must free.
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(count, 0);
    std::free(v);
}

TEST(String2DoubleArrayTest, KeepsAtMostTheBuildsLimit) {
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += std::to_string(i) + " ";
    int count = 0;
    double *v = string2DoubleArray(text.c_str(), &count);
    const int limit = sizeof(void *) == 8 ? 512 : 64;
    ASSERT_EQ(count, limit);
    // The first items are kept and the rest dropped: with a limit of 512 the last value is 511.
    EXPECT_EQ(v[limit - 1], limit - 1);
    std::free(v);
}

} // namespace
