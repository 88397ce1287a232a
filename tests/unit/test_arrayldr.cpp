// Text lexers, stream-to-array loading and whole-file loading.
#include <gtest/gtest.h>

#include "io/arrayldr.h"
#include "io/slurp.h"

#include <bit>
#include <fcntl.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The allocation-failure cases below ask for impossible sizes on purpose.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace std::string_literals;

constexpr size_t FAST_BLOCK = 1u << 20;   // the fast lexers' read size

struct lexed {
    int rc;
    std::string out;   // the bytes written to `out`
    std::string err;   // the reason of a failure
};

FILE *stream_of(const std::string &text)
{
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

std::string contents(FILE *f)
{
    fflush(f);
    rewind(f);
    std::string s;
    char b[4096];
    size_t r;
    while ((r = fread(b, 1, sizeof b, f)) > 0)
        s.append(b, r);
    return s;
}

lexed run(LEXER lex, const std::string &text, FILE *out = nullptr)
{
    FILE *in = stream_of(text);
    const bool own_out = !out;
    if (own_out)
        out = tmpfile();
    std::string why;
    testing::internal::CaptureStderr();
    const int rc = lex(in, out, &why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a lexer printed";
    lexed r{rc, "", why};
    if (own_out) {
        r.out = contents(out);
        fclose(out);
    }
    fclose(in);
    return r;
}

lexed run_buffer(const std::string &text)
{
    FILE *out = tmpfile();
    std::string why;
    testing::internal::CaptureStderr();
    const int rc = parse_int_buffer(text.c_str(), out, &why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "parse_int_buffer printed";
    lexed r{rc, contents(out), why};
    fclose(out);
    return r;
}

// The reason parse_int_buffer gives when writing to `out` fails.
std::string run_buffer_to(const std::string &text, FILE *out)
{
    std::string why;
    EXPECT_EQ(parse_int_buffer(text.c_str(), out, &why), -1);
    return why;
}

template <typename T>
std::vector<T> values(const std::string &bytes)
{
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty())
        memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

std::vector<uint32_t> bits(const std::vector<float> &f)
{
    std::vector<uint32_t> b;
    for (float x : f)
        b.push_back(std::bit_cast<uint32_t>(x));
    return b;
}

struct lexer_case {
    const char *name;
    LEXER lex;
};
const lexer_case INT_LEXERS[] = {{"byte-wise", lex_uint32_stream},
                                 {"fast", lex_uint32_stream_fast}};
const lexer_case FLOAT_LEXERS[] = {{"byte-wise", lex_float_stream},
                                   {"fast", lex_float_stream_fast}};

// --- grammars --------------------------------------------------------------

TEST(IntGrammar, TextToValues)
{
    const struct {
        std::string text;
        std::vector<uint32_t> want;
    } cases[] = {
        {"", {}},
        {" \t\r\n,,\n", {}},
        {"12", {12}},                               // no trailing separator
        {"0 4294967295", {0, 4294967295u}},
        {"4294967296 4294967297", {0, 1}},          // wraps modulo 2^32
        {"42949672950", {4294967286u}},
        {"-5", {5}},
        {"+7", {7}},
        {"3.14", {3, 14}},
        {"1e3", {1, 3}},
        {"007", {7}},
        {"1-2", {1, 2}},
        {"1\r\n2\r\n\r\n3", {1, 2, 3}},
        {"  1\t\t2 ,3;4\n", {1, 2, 3, 4}},
        {"gene7 x 0x1p3", {7, 0, 1, 3}},
    };
    for (const auto &c : cases) {
        for (const auto &l : INT_LEXERS) {
            const lexed r = run(l.lex, c.text);
            EXPECT_EQ(r.rc, (int)c.want.size()) << l.name << " on '" << c.text << "'";
            EXPECT_EQ(values<uint32_t>(r.out), c.want) << l.name << " on '" << c.text << "'";
            EXPECT_EQ(r.err, "");
        }
        const lexed r = run_buffer(c.text);
        EXPECT_EQ(r.rc, (int)c.want.size()) << "buffer on '" << c.text << "'";
        EXPECT_EQ(values<uint32_t>(r.out), c.want) << "buffer on '" << c.text << "'";
    }
}

TEST(FloatGrammar, TextToValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct {
        std::string text;
        std::vector<float> want;
    } cases[] = {
        {"", {}},
        {"0.5 -0.25\n.5", {0.5f, -0.25f, 0.5f}},
        {"1e-3", {(float)1e-3}},
        {"1E2 1e+2 +5", {100.0f, 100.0f, 5.0f}},
        {"3.14", {(float)3.14}},
        {"1-2 2.5e 1..2 2.5e-", {1.0f, 2.5f, 1.0f, 2.5f}},
        {"- e E + . +- -+5 --5", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {"gene", {0.0f, 0.0f}},
        {"inf nan", {}},
        {"-inf", {0.0f}},
        {"0x1p3", {0.0f, 1.0f, 3.0f}},
        {"-0 -1e-50 -1e-400", {-0.0f, -0.0f, -0.0f}},
        {"1e39 -1e39 1e400 3.4028236e38", {inf, -inf, inf, inf}},
        {"3.4028235e38", {std::numeric_limits<float>::max()}},
        {"1e-45 -1e-45 1e-46 1e-320", {tiny, -tiny, 0.0f, 0.0f}},
        {"1.1754942e-38", {0x1.fffffcp-127f}},      // largest subnormal
        // Just above the midpoint between 1 and its successor: the double
        // lands on the midpoint and the narrowing ties to even.
        {"1.00000005960464478", {1.0f}},
        {"1\0" "2\xff" "3"s, {1.0f, 2.0f, 3.0f}},
    };
    for (const auto &c : cases) {
        for (const auto &l : FLOAT_LEXERS) {
            const lexed r = run(l.lex, c.text);
            EXPECT_EQ(r.rc, (int)c.want.size()) << l.name << " on '" << c.text << "'";
            EXPECT_EQ(bits(values<float>(r.out)), bits(c.want)) << l.name << " on '" << c.text << "'";
            EXPECT_EQ(r.err, "");
        }
    }
}

// Every byte value between two digits: token characters join them into one
// token, every other byte (NUL and 0xFF included) separates them.
TEST(ByteClasses, AllByteValues)
{
    const std::string float_chars = "0123456789.-+eE";
    for (int b = 0; b < 256; b++) {
        const std::string text = "1"s + (char)b + "2";
        const bool digit = b >= '0' && b <= '9';
        const std::vector<uint32_t> want_int =
            digit ? std::vector<uint32_t>{(uint32_t)(102 + 10 * (b - '0'))}
                  : std::vector<uint32_t>{1, 2};
        for (const auto &l : INT_LEXERS) {
            const lexed r = run(l.lex, text);
            EXPECT_EQ(values<uint32_t>(r.out), want_int) << l.name << " byte " << b;
        }
        if (b != 0) {
            EXPECT_EQ(values<uint32_t>(run_buffer(text).out), want_int) << "buffer byte " << b;
        }
        const bool token = float_chars.find((char)b) != std::string::npos;
        for (const auto &l : FLOAT_LEXERS) {
            const lexed r = run(l.lex, text);
            EXPECT_EQ(r.rc, token ? 1 : 2) << l.name << " byte " << b;
            if (!token) {
                EXPECT_EQ(values<float>(r.out), (std::vector<float>{1.0f, 2.0f}));
            }
        }
    }
}

TEST(ByteClasses, NulEndsTheBuffer)
{
    const lexed r = run_buffer("1 2\0" "3"s);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(values<uint32_t>(r.out), (std::vector<uint32_t>{1, 2}));
}

// --- float token length ----------------------------------------------------

TEST(FloatTokenLength, SixtyThreeConvertsSixtyFourFails)
{
    const std::string t63 = std::string(59, '0') + "1.25";      // 63 characters
    const std::string t64 = std::string(60, '0') + "1.25";
    const std::string msg = "input '" + t64.substr(0, 63) +
                            "' exceeded the max char count (63) for a float\n";
    for (const auto &l : FLOAT_LEXERS) {
        lexed r = run(l.lex, "7 " + t63 + "\n" + t63);
        EXPECT_EQ(r.rc, 3) << l.name;
        EXPECT_EQ(values<float>(r.out), (std::vector<float>{7.0f, 1.25f, 1.25f}));

        r = run(l.lex, "7 " + t64 + " 8");
        EXPECT_EQ(r.rc, -1) << l.name;
        EXPECT_EQ(r.err, msg) << l.name;

        // A run of letters is no token: only token characters count.
        r = run(l.lex, std::string(200, 'x') + "1");
        EXPECT_EQ(r.rc, 1) << l.name;
    }
}

TEST(FloatTokenLength, ArrayFromStreamPassesFailureOn)
{
    const std::string text = "1 " + std::string(64, '5');
    for (const auto &l : FLOAT_LEXERS) {
        FILE *in = stream_of(text);
        void *p = &p;   // sentinel
        std::string why;
        testing::internal::CaptureStderr();
        EXPECT_EQ(array_from_stream(in, l.lex, 4, &p, &why), -1) << l.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(why, "input '" + std::string(63, '5') + "' exceeded the max char count (63) for a float\n");
        EXPECT_EQ(p, (void *)&p) << l.name;
        fclose(in);
    }
}

// --- write and read failures -----------------------------------------------

TEST(StreamFailures, WriteFailureIsReportedAsPerrorWould)
{
    FILE *ro = fopen("/dev/null", "r");   // every write fails
    ASSERT_NE(ro, nullptr);
    for (const auto &l : INT_LEXERS) {
        const lexed r = run(l.lex, "1 2 3", ro);
        EXPECT_EQ(r.rc, -1) << l.name;
        EXPECT_EQ(r.err, "fwrite error during lex'ing int stream: Bad file descriptor\n");
    }
    for (const auto &l : FLOAT_LEXERS) {
        lexed r = run(l.lex, "1 2 3", ro);
        EXPECT_EQ(r.rc, -1) << l.name;
        EXPECT_EQ(r.err, "fwrite error during lex'ing float stream: Bad file descriptor\n");
        // The first failure is the one reported: the write of 1 fails
        // before the overlong token is reached.
        r = run(l.lex, "1 " + std::string(70, '2'), ro);
        EXPECT_EQ(r.rc, -1) << l.name;
        EXPECT_EQ(r.err, "fwrite error during lex'ing float stream: Bad file descriptor\n");
    }
    EXPECT_EQ(run_buffer_to("1 2", ro), "fwrite error during lex'ing int buffer: Bad file descriptor\n");
    fclose(ro);

    // A device that fails once the stream's buffer is flushed.
    std::string many;
    for (int i = 0; i < 300000; i++)
        many += "12 ";
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    for (const auto &l : INT_LEXERS) {
        const lexed r = run(l.lex, many, full);
        EXPECT_EQ(r.rc, -1) << l.name;
        EXPECT_EQ(r.err, "fwrite error during lex'ing int stream: No space left on device\n");
        clearerr(full);
    }
    for (const auto &l : FLOAT_LEXERS) {
        const lexed r = run(l.lex, many, full);
        EXPECT_EQ(r.rc, -1) << l.name;
        EXPECT_EQ(r.err, "fwrite error during lex'ing float stream: No space left on device\n");
        clearerr(full);
    }
    fclose(full);
}

// A read error ends the walk like the end of input and stays visible on `in`.
TEST(StreamFailures, ReadErrorStaysSetOnInput)
{
    const LEXER all[] = {lex_uint32_stream, lex_uint32_stream_fast, lex_float_stream,
                         lex_float_stream_fast};
    for (LEXER lex : all) {
        FILE *dir = fopen("/", "r");   // opens, but every read fails
        ASSERT_NE(dir, nullptr);
        FILE *out = tmpfile();
        EXPECT_EQ(lex(dir, out, nullptr), 0);
        EXPECT_TRUE(ferror(dir));
        fclose(out);
        fclose(dir);
    }
    FILE *dir = fopen("/", "r");
    void *p = &p;
    EXPECT_EQ(array_from_stream(dir, lex_float_stream_fast, 4, &p), 0);
    EXPECT_EQ(p, (void *)&p);
    EXPECT_TRUE(ferror(dir));
    fclose(dir);
}

// --- array_from_stream -----------------------------------------------------

TEST(ArrayFromStream, ResultTable)
{
    const LEXER all[] = {lex_uint32_stream, lex_uint32_stream_fast, lex_float_stream,
                         lex_float_stream_fast};
    for (LEXER lex : all) {
        const bool is_float = lex == lex_float_stream || lex == lex_float_stream_fast;
        // n values: a new array of exactly n values in input order.
        FILE *in = stream_of("3\n1\t2");
        void *p = nullptr;
        EXPECT_EQ(array_from_stream(in, lex, 4, &p), 3);
        ASSERT_NE(p, nullptr);
        if (is_float)
            EXPECT_EQ(std::vector<float>((float *)p, (float *)p + 3), (std::vector<float>{3, 1, 2}));
        else
            EXPECT_EQ(std::vector<uint32_t>((uint32_t *)p, (uint32_t *)p + 3),
                      (std::vector<uint32_t>{3, 1, 2}));
        free(p);
        fclose(in);

        // Null ppi: the count, nothing allocated.
        in = stream_of("3 1 2 4");
        EXPECT_EQ(array_from_stream(in, lex, 4, nullptr), 4);
        fclose(in);

        // No token: 0, *ppi untouched.
        for (const std::string text : {"", " \n\t\r\n", "abc"}) {
            in = stream_of(text);
            p = &p;
            EXPECT_EQ(array_from_stream(in, lex, 4, &p), 0);
            EXPECT_EQ(p, (void *)&p);
            fclose(in);
        }
    }
}

// Lexers that break the contract, for the remaining rows.
int lex_claims_more(FILE *, FILE *out, std::string *)
{
    const uint32_t v[2] = {5, 6};
    fwrite(v, 4, 2, out);
    return 3;
}
int lex_claims_max(FILE *, FILE *, std::string *) { return std::numeric_limits<int>::max(); }

TEST(ArrayFromStream, ShortReadBackAndNoMemory)
{
    FILE *in = stream_of("");
    void *p = &p;
    EXPECT_EQ(array_from_stream(in, lex_claims_more, 4, &p), 0);
    EXPECT_EQ(p, nullptr);

    p = &p;
    EXPECT_EQ(array_from_stream(in, lex_claims_max, SIZE_MAX / 16, &p), 0);
    EXPECT_EQ(p, nullptr);
    fclose(in);
}

// --- fload_blob ------------------------------------------------------------

struct temp_dir : testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/test_arrayldr.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        for (const char *f : {"/twelve", "/empty", "/sub"}) {
            unlink((dir + f).c_str());
            rmdir((dir + f).c_str());
        }
        rmdir(dir.c_str());
    }
    std::string file(const char *name, const std::string &bytes)
    {
        const std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }
};

TEST_F(temp_dir, FloadBlobResultTable)
{
    const std::string twelve_bytes = "\x01\x00\x00\x00\xff\xff\xff\xff\x00\x00\x80\x3f"s;
    const std::string twelve = file("twelve", twelve_bytes);

    void *p = nullptr;
    EXPECT_EQ(fload_blob(twelve.c_str(), &p), 12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string((char *)p, 12), twelve_bytes);
    free(p);

    // Null destination: 0.
    EXPECT_EQ(fload_blob(twelve.c_str(), nullptr), 0);

    // Cannot be opened: 0, destination untouched.
    p = &p;
    EXPECT_EQ(fload_blob((dir + "/missing").c_str(), &p), 0);
    EXPECT_EQ(p, (void *)&p);

    // Empty, or a size the file system does not report: 0 and a block of
    // zero bytes.
    for (const std::string &path : {file("empty", ""), "/proc/self/status"s}) {
        p = &p;
        EXPECT_EQ(fload_blob(path.c_str(), &p), 0) << path;
        EXPECT_NE(p, (void *)&p) << path;
        free(p);
    }

    // A directory opens but cannot be read: its reported size comes back
    // and the destination stays as it was.
    const std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    p = &p;
    EXPECT_EQ(fload_blob(sub.c_str(), &p), (int64_t)st.st_size);
    if (st.st_size > 0) {
        EXPECT_EQ(p, (void *)&p);
    }
}

// --- byte-wise vs fast ------------------------------------------------------

void expect_same(const std::string &text, const char *what)
{
    const lexer_case pairs[][2] = {{INT_LEXERS[0], INT_LEXERS[1]},
                                   {FLOAT_LEXERS[0], FLOAT_LEXERS[1]}};
    FILE *in = stream_of(text);
    for (const auto &pr : pairs) {
        lexed r[2];
        for (int i = 0; i < 2; i++) {
            rewind(in);
            FILE *out = tmpfile();
            r[i].rc = pr[i].lex(in, out, &r[i].err);
            r[i].out = contents(out);
            fclose(out);
        }
        EXPECT_EQ(r[0].rc, r[1].rc) << what;
        EXPECT_EQ(r[0].err, r[1].err) << what;
        if (r[0].rc >= 0) {
            EXPECT_TRUE(r[0].out == r[1].out) << what << ": values differ";
        }
    }
    fclose(in);
}

// Random text over token characters and separators, with tokens of every
// length up to past the limit.
std::string random_text(std::mt19937 &rng, size_t size, int max_token)
{
    static const std::string tok = "0123456789.-+eE", sep = " \t\n\r,x\0\xff"s;
    std::uniform_int_distribution<int> len(1, max_token);
    std::string s;
    while (s.size() < size) {
        const int n = len(rng);
        for (int i = 0; i < n; i++)
            s += i < 2 || rng() % 3 ? "0123456789"[rng() % 10] : tok[rng() % tok.size()];
        for (int i = (int)(rng() % 3); i >= 0; i--)
            s += sep[rng() % sep.size()];
    }
    return s;
}

TEST(FastLexers, AgreeOnRandomText)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; round++) {
        std::string t = random_text(rng, 1 + rng() % 400, round % 2 ? 20 : 64);
        expect_same(t, ("round " + std::to_string(round)).c_str());
    }
    for (int round = 0; round < 200; round++) {   // arbitrary bytes
        std::string t(rng() % 200, '\0');
        for (char &c : t)
            c = (char)(rng() % 256);
        expect_same(t, ("bytes " + std::to_string(round)).c_str());
    }
}

// Plain decimals as real matrices hold them, around the fast lexer's
// shortcut for short digit strings: 1 to 18 digits, the point anywhere.
TEST(FastLexers, AgreeOnPlainDecimals)
{
    std::mt19937 rng(7);
    std::string t;
    for (int i = 0; i < 20000; i++) {
        const int digits = 1 + (int)(rng() % 18), point = (int)(rng() % (digits + 2)) - 1;
        if (rng() % 4 == 0)
            t += '-';
        for (int k = 0; k < digits; k++) {
            if (k == point)
                t += '.';
            t += (char)('0' + rng() % 10);
        }
        if (point == digits)
            t += '.';
        t += rng() % 2 ? '\t' : '\n';
    }
    expect_same(t, "plain decimals");
}

TEST(FastLexers, AgreeAcrossBlockBoundaries)
{
    // A regular file is read whole by default: windows of one block here.
    lex_windows(1, FAST_BLOCK, 4 * FAST_BLOCK);
    std::mt19937 rng(7);
    // Several blocks of dense tokens: every boundary cuts through one.
    expect_same(random_text(rng, 3 * FAST_BLOCK + 1234, 18), "dense");

    // A token of each length near the limit placed across the first
    // boundary at every split.
    for (int len : {1, 2, 62, 63, 64, 65}) {
        for (int before = 0; before <= len; before++) {
            if (len != 63 && len != 64 && before > 2 && before < len - 2)
                continue;
            std::string t(FAST_BLOCK - before, ' ');
            t += "-" + std::string(len - 1, '9');
            t += "\n1.5e3";
            expect_same(t, ("len " + std::to_string(len) + " split " +
                            std::to_string(before)).c_str());
        }
    }
    // Input ending exactly at a boundary, with and without a trailing token.
    expect_same(std::string(FAST_BLOCK - 3, ' ') + "123", "ends in token");
    expect_same(std::string(FAST_BLOCK, ' '), "separators only");
    lex_windows(0, 0, 4 * FAST_BLOCK);
}

// Large files are cut into pieces lexed at once: small windows put piece
// and window boundaries everywhere in small inputs, through tokens of
// every length (integer runs longer than a window go on into the next).
TEST(FastLexers, AgreeInPiecesOfEveryWindow)
{
    struct window {
        int pieces;
        size_t chunk;
    };
    const window windows[] = {{2, 64}, {3, 64}, {7, 100}, {4, 4096}, {1, 64}};
    std::mt19937 rng(99);
    std::vector<std::string> texts;
    for (int i = 0; i < 40; i++)
        texts.push_back(random_text(rng, 200 + rng() % 3000, i % 2 ? 20 : 70));
    texts.push_back(std::string(1000, '7') + " 12\t" + std::string(300, '1'));     // runs past a window
    texts.push_back("5 " + std::string(700, '3'));                                 // ends in a long run
    texts.push_back(std::string(500, '9') + "." + std::string(62, '8') + "\n1");   // too long in a float window
    texts.push_back(std::string(63, '1') + "\n" + std::string(63, '2'));            // longest float tokens
    for (const window &w : windows) {
        lex_windows(w.pieces, w.chunk, 0);
        for (size_t i = 0; i < texts.size(); i++)
            expect_same(texts[i], ("window " + std::to_string(w.pieces) + " x " + std::to_string(w.chunk) +
                                   ", text " + std::to_string(i))
                                      .c_str());
    }
    lex_windows(0, 0, 4 * FAST_BLOCK);
}

// The pieces' values leave in the input's order, and a write that fails
// ends the lexing with the writer's reason, as in one stream.
TEST(FastLexers, PiecesWriteInOrderAndStopAtAFailedWrite)
{
    lex_windows(5, 64, 0);
    std::string t;
    for (int i = 0; i < 3000; i++)
        t += std::to_string(i * 7919 % 100003) + (i % 3 ? "\t" : "\n");
    expect_same(t, "in order");
    FILE *in = stream_of(t);
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    std::string why;
    EXPECT_EQ(lex_uint32_stream_fast(in, full, &why), -1);
    EXPECT_NE(why.find("fwrite error during lex'ing int stream"), std::string::npos) << why;
    fclose(full);
    fclose(in);
    lex_windows(0, 0, 4 * FAST_BLOCK);
}

// --- array_from_file --------------------------------------------------------

struct file_array {
    int rc;
    std::string values;   // the array's bytes
    std::string why;
    std::string failure;
};

file_array from_file(FILE *in, text_grammar g)
{
    void *p = &p;   // sentinel
    const char *failure = nullptr;
    file_array r{0, "", "", ""};
    testing::internal::CaptureStderr();
    r.rc = array_from_file(in, g, &p, &failure, &r.why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "array_from_file printed";
    if (failure)
        r.failure = failure;
    if (r.rc > 0) {
        r.values.assign((const char *)p, (size_t)r.rc * 4);
        free(p);
    } else {
        EXPECT_EQ(p, (void *)&p) << "touched the array pointer without values";
    }
    return r;
}

// What the fast lexer gives through a temporary file.
file_array through_stream(FILE *in, text_grammar g)
{
    void *p = &p;
    const char *failure = nullptr;
    file_array r{0, "", "", ""};
    r.rc = array_from_stream_checked(in, g == text_grammar::floats ? lex_float_stream_fast : lex_uint32_stream_fast,
                                     4, &p, &failure, &r.why);
    if (failure)
        r.failure = failure;
    if (r.rc > 0) {
        r.values.assign((const char *)p, (size_t)r.rc * 4);
        free(p);
    }
    return r;
}

void expect_same_array(const std::string &text, const std::string &what)
{
    for (text_grammar g : {text_grammar::uint32, text_grammar::floats}) {
        FILE *in = stream_of(text);
        const file_array want = through_stream(in, g);
        rewind(in);
        const file_array got = from_file(in, g);
        const std::string name = what + (g == text_grammar::floats ? " (floats)" : " (integers)");
        EXPECT_EQ(got.rc, want.rc) << name;
        EXPECT_EQ(got.why, want.why) << name;
        EXPECT_EQ(got.failure, want.failure) << name;
        EXPECT_TRUE(got.values == want.values) << name << ": values differ";
        // Once lexed, the stream is left at its end.
        if (want.rc >= 0) {
            EXPECT_EQ(getc(in), EOF) << name;
        }
        fclose(in);
    }
}

// A regular file straight into memory, read whole or in windows of many
// pieces, gives the temporary file's array, count and reasons.
TEST(ArrayFromFile, AgreesWithTheTemporaryFileInEveryWindow)
{
    std::mt19937 rng(31);
    std::vector<std::string> texts = {"", " \n", "3\n1\t2", "0.5 -0.25\n.5 1e-3 7", "12345678901234567890 4"};
    for (int i = 0; i < 30; i++)
        texts.push_back(random_text(rng, 100 + rng() % 2000, i % 3 ? 20 : 70));
    texts.push_back(std::string(900, '7') + " 5");                        // a run past several windows
    texts.push_back("1 2 " + std::string(64, '5') + " 3");                 // too long a float
    std::string decimals;
    for (int i = 0; i < 400; i++)
        decimals += std::to_string(rng() % 1000003 / 1000003.0) + (i % 7 ? "\t" : "\n");
    texts.push_back(decimals);
    const struct {
        int pieces;
        size_t chunk;
    } windows[] = {{0, 0}, {1, 0}, {3, 0}, {1, 64}, {4, 100}, {7, 300}};
    for (const auto &w : windows) {
        lex_windows(w.pieces, w.chunk, 0);
        for (size_t i = 0; i < texts.size(); i++)
            expect_same_array(texts[i], "window " + std::to_string(w.pieces) + " x " + std::to_string(w.chunk) +
                                            ", text " + std::to_string(i));
    }
    lex_windows(0, 0, 4 * FAST_BLOCK);
}

// The file is read from the stream's position, not from its start, and a
// stream that is no regular file goes through the temporary file.
TEST(ArrayFromFile, ReadsFromThePositionAndTakesStreams)
{
    FILE *in = stream_of("12 34 56");
    ASSERT_EQ(getc(in), '1');
    ASSERT_EQ(getc(in), '2');
    const file_array r = from_file(in, text_grammar::uint32);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(values<uint32_t>(r.values), (std::vector<uint32_t>{34, 56}));
    fclose(in);

    const std::string text = "0.25 7\n8";
    FILE *mem = fmemopen((void *)text.data(), text.size(), "r");
    ASSERT_NE(mem, nullptr);
    const file_array m = from_file(mem, text_grammar::floats);
    EXPECT_EQ(m.rc, 3);
    EXPECT_EQ(values<float>(m.values), (std::vector<float>{0.25f, 7.0f, 8.0f}));
    fclose(mem);
}

// A regular file that cannot be read (here: opened for writing only) ends
// the walk as the byte-wise lexers end it, the error left set on `in`.
TEST(ArrayFromFile, AReadFailureStaysSetOnTheStream)
{
    char name[] = "/tmp/test_arrayldr_wo.XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "1 2 3", 5), 5);
    close(fd);
    // Write-only, from the start, the bytes still there.
    const auto write_only = [&] { return fdopen(open(name, O_WRONLY), "w"); };
    for (const auto &l : FLOAT_LEXERS) {
        FILE *wo = write_only();
        ASSERT_NE(wo, nullptr);
        FILE *out = tmpfile();
        EXPECT_EQ(l.lex(wo, out, nullptr), 0) << l.name;
        EXPECT_TRUE(ferror(wo)) << l.name;
        fclose(out);
        fclose(wo);
    }
    FILE *wo = write_only();
    ASSERT_NE(wo, nullptr);
    const file_array r = from_file(wo, text_grammar::floats);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(ferror(wo));
    fclose(wo);
    unlink(name);
}

} // namespace
