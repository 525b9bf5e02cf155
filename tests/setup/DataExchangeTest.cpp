/*
 * Runs tables of texts through the two 32-bit number parsers and checks both the success flag and
 * the resulting number. The output starts at 99, which tells a failed parse that leaves it alone
 * from one that writes 0.
 */
#include "platform/ui/DataExchange.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* text;
    bool ok;
    // Wide enough for both ends of the tables, 4294967295 and -2147483648. Rows with ok false do
    // not use it.
    long long value;
};

TEST(DataExchangeTest, UnsignedNumbersAsTheIntervalBoxTakesThem)
{
    const ParseCase cases[] = {
        {"60", true, 60},          {" 7\t", true, 7},          {"0", true, 0},
        {"4294967295", true, 4294967295ll},                      {"4294967296", false, 0},
        {"", false, 0},            {"  ", false, 0},           {"-1", false, 0},
        {"+1", false, 0},          {"1 2", false, 0},          {"12a", false, 0},
        {"0x10", false, 0},        {"\xd9\xa3", false, 0}, // a non-ASCII digit
    };
    for (const ParseCase& c : cases) {
        uint32_t v = 99;
        EXPECT_EQ(platform::ParseUInt32(QString::fromUtf8(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? uint32_t(c.value) : 99u) << c.text << ": unchanged on failure";
    }
}

TEST(DataExchangeTest, SignedNumbers)
{
    // The limits are tried from both sides: 2147483647 passes and 2147483648 fails, so an overflow
    // is refused and not wrapped.
    const ParseCase cases[] = {
        {"-2147483648", true, -2147483648ll}, {"2147483647", true, 2147483647}, {"2147483648", false, 0},
        {"-2147483649", false, 0},            {"-", false, 0},                  {"--1", false, 0},
        {" -40 ", true, -40},
    };
    for (const ParseCase& c : cases) {
        int32_t v = 99;
        EXPECT_EQ(platform::ParseInt32(QString::fromUtf8(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? int32_t(c.value) : 99) << c.text;
    }
}

} // namespace
