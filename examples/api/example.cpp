// The rankpair library on a small matrix: six genes, two cell types of
// four samples each.  Genes 0 and 1 trade places between the two types;
// the others keep their order.  Build it against an installed rankpair:
//
//     cmake -S examples/api -B build-example -DCMAKE_PREFIX_PATH=<prefix>
//     cmake --build build-example && build-example/rankpair_example
#include <rankpair/rankpair.h>

#include <cstdio>
#include <vector>

int main()
{
    // Ranks within each sample, scaled into (0, 1]: rank / genes.
    const std::vector<float> ranks = {
        // type A (4 samples)        type B (4 samples)
        1 / 6.f, 1 / 6.f, 2 / 6.f, 1 / 6.f,   6 / 6.f, 6 / 6.f, 6 / 6.f, 5 / 6.f,   // gene 0
        6 / 6.f, 6 / 6.f, 6 / 6.f, 6 / 6.f,   1 / 6.f, 2 / 6.f, 1 / 6.f, 1 / 6.f,   // gene 1
        2 / 6.f, 3 / 6.f, 1 / 6.f, 2 / 6.f,   2 / 6.f, 1 / 6.f, 2 / 6.f, 2 / 6.f,   // gene 2
        3 / 6.f, 2 / 6.f, 3 / 6.f, 3 / 6.f,   3 / 6.f, 3 / 6.f, 3 / 6.f, 3 / 6.f,   // gene 3
        4 / 6.f, 4 / 6.f, 4 / 6.f, 5 / 6.f,   4 / 6.f, 4 / 6.f, 4 / 6.f, 4 / 6.f,   // gene 4
        5 / 6.f, 5 / 6.f, 5 / 6.f, 4 / 6.f,   5 / 6.f, 5 / 6.f, 5 / 6.f, 6 / 6.f,   // gene 5
    };
    const std::vector<uint32_t> sizes = {4, 4};
    const rankpair::matrix_view m{6, 8, ranks.data(), 0, sizes};
    rankpair::options o;   // the rules of `rankpair`: weak test, delta-delta above 1
    o.threads = 2;

    std::printf("rankpair %s\n", rankpair::version());
    const auto fp = rankpair::fixed_pairs(m, o);
    if (!fp.ok()) {
        std::fprintf(stderr, "%s\n", fp.message.c_str());
        return 1;
    }
    std::printf("fixed pairs: type A %lld, type B %lld\n", (long long)fp.value[0], (long long)fp.value[1]);

    const auto dd = rankpair::dd(m, o);
    std::printf("reversals between A and B: %lld\n", (long long)dd.value.totals[0]);
    rankpair::each_reversal(m, o, [](std::span<const rankpair::reversal> batch) {
        for (const rankpair::reversal &r : batch)
            std::printf("  genes %u and %u: mean difference %+.3f in A, %+.3f in B, delta-delta %+.3f\n", r.row_a,
                        r.row_b, r.d1, r.d2, r.dd);
        return true;
    });

    const auto p = rankpair::participation(m, o);
    for (const rankpair::participation_record &r : p.value)
        std::printf("gene %u reverses with %d partner(s), strongest %+.3f with gene %lld\n", r.gene, r.partners,
                    r.strongest, (long long)r.partner);

    const auto md = rankpair::md(m, o, {.bins = {}, .flags = true, .flag_stream = {}});
    std::printf("pairs informative in no type: %lld of 15\n", (long long)md.value.uninformative);
    return 0;
}
