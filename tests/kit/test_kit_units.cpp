// The pieces under prep: CSV-quoted fields and ranks with ties.
#include "rank.h"
#include "table_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using rp::kit::split_fields;

TEST(KitFields, QuotingAsCsvWritersProduceIt)
{
    // One input line, its separator and the fields expected with the quoting removed.
    struct case_t {
        const char *line;
        char sep;
        std::vector<std::string> fields;
    };
    const case_t cases[] = {
        {"a,b,c", ',', {"a", "b", "c"}},
        {"\"a,b\",c", ',', {"a,b", "c"}},
        {"\"say \"\"hi\"\"\",x", ',', {"say \"hi\"", "x"}},
        {",,", ',', {"", "", ""}},
        {"\"\",1", ',', {"", "1"}},
        {"a\t\"b\tc\"\t", '\t', {"a", "b\tc", ""}},
        {"ab\"c,d", ',', {"ab\"c", "d"}}, // a quote inside an unquoted field is kept
        {"x", ',', {"x"}},
    };
    // why goes into the failure message, so a refused line shows the reason the splitter gave.
    for (const auto &c : cases) {
        std::vector<std::string> f;
        size_t col = 0;
        std::string why;
        ASSERT_TRUE(split_fields(c.line, c.sep, f, &col, &why)) << c.line << ": " << why;
        EXPECT_EQ(f, c.fields) << c.line;
    }
}

TEST(KitFields, QuotingFaultsNameTheColumn)
{
    // column counts fields from 1, not characters: in a,"b the open quote is in the second field,
    // so 2 is expected.
    struct case_t {
        const char *line;
        size_t column;
        const char *why;
    };
    const case_t cases[] = {
        {"a,\"b", 2, "no closing quote"},
        {"a,\"b\"c,d", 2, "text follows the closing quote"},
        {"\"a\"\"", 1, "no closing quote"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> f;
        size_t col = 0;
        std::string why;
        EXPECT_FALSE(split_fields(c.line, ',', f, &col, &why)) << c.line;
        EXPECT_EQ(col, c.column) << c.line;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.line << ": " << why;
    }
}

// The rank of a value is one more than the number of values strictly below
// it: checked by counting, on random columns full of ties and signs.
TEST(KitRanks, MinRankIsOnePlusTheCountBelow)
{
    std::mt19937 rng(3);
    // One scratch object serves all the column lengths, so anything left over from one call would
    // show up as wrong ranks in the next.
    rp::kit::rank_scratch_t scratch;
    for (size_t n : {1u, 2u, 7u, 300u, 5000u}) {
        std::vector<double> v(n);
        for (auto &x : v) {
            int k = (int)(rng() % 41) - 20;
            // k runs from -20 to 20, which makes ties common in long columns. 0.0 and -0.0 compare
            // equal and must share a rank, while the occasional 1e-12 makes near neighbours that
            // must not.
            x = k == 0 ? (rng() % 2 ? 0.0 : -0.0) : k * 0.37 + (rng() % 3 == 0 ? 1e-12 : 0.0);
        }
        std::vector<uint32_t> r(n);
        rp::kit::rank_min(v.data(), n, r.data(), scratch);
        for (size_t i = 0; i < n; ++i) {
            // The quadratic count is the definition itself: for values 3, 1, 1 it gives ranks 3,
            // 1, 1, with rank 2 skipped.
            uint32_t below = 0;
            for (size_t j = 0; j < n; ++j)
                below += v[j] < v[i];
            ASSERT_EQ(r[i], below + 1) << "n=" << n << " i=" << i << " v=" << v[i];
        }
    }
}

TEST(KitRanks, ExtremeValuesAndColumnsOfAMatrix)
{
    const double big = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min();
    // 3 rows x 4 columns, row-major.
    const std::vector<double> m = {-big, 1.0, tiny, 5.0,
                                   big, 1.0, -tiny, 5.0,
                                   0.0, std::nextafter(1.0, 2.0), 0.0, 5.0};
    std::vector<uint32_t> r(12);
    rp::kit::rank_columns(m.data(), 3, 4, r.data());
    // Ranks run down each column and are stored in the matrix's row-major layout. The third column
    // holds tiny, -tiny, 0 and so gets 3, 1, 2; a subnormal treated as zero would tie them.
    EXPECT_EQ(r, (std::vector<uint32_t>{1, 1, 3, 1,
                                        3, 1, 1, 1,
                                        2, 3, 2, 1}));
}

} // namespace
