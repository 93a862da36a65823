// The pieces the pages share: a file's time as the module's page shows it, in UTC from the
// standard calendar, the same on every system.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "catalogue/pages/page_parts_internal.hpp"

namespace belvane {
namespace {

TEST(catalogue_page_parts, a_time_is_shown_in_utc_to_the_second_over_the_whole_range) {
    struct time_case {
        std::int64_t nanoseconds;
        const char* shown;
    };
    constexpr std::int64_t second = 1000000000;
    const time_case cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        // Nanoseconds go toward 1970: half a second before it is still its first second.
        {-second / 2, "1970-01-01 00:00:00 UTC"},
        {-second - 1, "1969-12-31 23:59:59 UTC"},
        {second * 86399 + second - 1, "1970-01-01 23:59:59 UTC"},
        // 2000-01-01 is 946684800 s; 59 days on, the leap day of a year divisible by 400.
        {(946684800LL + 59 * 86400 + 12 * 3600) * second, "2000-02-29 12:00:00 UTC"},
        // 1900, divisible by 100 only, has no 29 February: 1 March is 59 days after 1 January,
        // which lies 25567 days (70 years, 17 of them leap years) before 1970.
        {(-25567LL + 59) * 86400 * second, "1900-03-01 00:00:00 UTC"},
        // The ends of 64 bits: 9223372036 s after 1970 and before it.
        {std::numeric_limits<std::int64_t>::max(), "2262-04-11 23:47:16 UTC"},
        {std::numeric_limits<std::int64_t>::min(), "1677-09-21 00:12:44 UTC"},
    };
    for (const time_case& c : cases) {
        page_text page;
        utc_time(page, c.nanoseconds);
        EXPECT_EQ(page.bytes, c.shown) << c.nanoseconds;
    }
}

}  // namespace
}  // namespace belvane
