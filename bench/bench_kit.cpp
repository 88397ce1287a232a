// rankpair-kit against what a user writes today, side by side in one run.
//
//  1. prep: a generated expression table (default 60,000 genes x 1,000
//     samples, about 600 MB: 9 significant digits, --digits 15 as R's
//     write.table; about 2% of values rounded to 2 decimals, which ties them)
//     and its sample sheet, ranked by `rankpair-kit prep` on all cores and
//     by pandas (read_csv, rank(method="min"), the binary file written),
//     Debian's python3-pandas. Both write ranks.bin; the bytes are compared.
//  2. names: `rankpair -a dd` on a prep directory of --names-genes genes
//     (default 8,000), then `rankpair-kit names` on its output (one core),
//     in MB/s of input, against the rate at which the analysis wrote it.
//
//   bench_kit [--genes N] [--samples N] [--digits N] [--names-genes N] [--keep DIR]
//             [--no-pandas] [--python PATH]
//
// The table is generated at run time into a scratch directory (removed at
// the end unless --keep). Each program runs as a child process; times are
// wall-clock seconds of that process, startup included.
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs argv (no shell), standard output to `out` (or /dev/null); returns
// the wall time, or exits when the child fails.
double run(const std::vector<std::string> &argv, const std::string &out = "/dev/null", bool quiet = true)
{
    std::vector<char *> a;
    for (const auto &s : argv)
        a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    std::fflush(stdout);
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE *o = std::freopen(out.c_str(), "w", stdout);
        if (!o || (quiet && !std::freopen("/dev/null", "w", stderr)))
            _exit(126);
        execv(a[0], a.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    double t = now() - t0;
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
        std::fprintf(stderr, "bench_kit: '%s' failed (status %d)\n", argv[0].c_str(),
                     WIFEXITED(ws) ? WEXITSTATUS(ws) : -1);
        std::exit(1);
    }
    return t;
}

// An expression table: `digits` significant digits; about 2% of values
// rounded to 2 decimals, which makes ties.
void write_table(const fs::path &path, size_t genes, size_t samples, int digits, unsigned seed)
{
    std::vector<std::string> lines(genes);
#pragma omp parallel for schedule(dynamic, 64)
    for (size_t g = 0; g < genes; ++g) {
        std::mt19937_64 rng(seed * 1000003u + g);
        std::uniform_real_distribution<double> base(2.0, 14.0);
        std::normal_distribution<double> noise(0.0, 0.7);
        std::uniform_int_distribution<int> pct(0, 99);
        const double level = base(rng);
        std::string &s = lines[g];
        s.reserve(samples * 17 + 16);
        s = "gene_" + std::to_string(g + 1);
        char buf[32];
        for (size_t c = 0; c < samples; ++c) {
            double v = level + noise(rng);
            if (pct(rng) < 2)
                v = std::round(v * 100.0) / 100.0;
            auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
            s += '\t';
            s.append(buf, r.ptr);
        }
        s += '\n';
    }
    std::ofstream f(path, std::ios::binary);
    f << "probe";
    for (size_t c = 0; c < samples; ++c)
        f << "\tS" << (c + 1);
    f << "\n";
    for (const auto &s : lines)
        f.write(s.data(), (std::streamsize)s.size());
}

// Samples in 5 groups, interleaved, so that prep must reorder the columns.
void write_sheet(const fs::path &path, size_t samples)
{
    const char *groups[] = {"basal", "luminal", "stromal", "immune", "normal"};
    std::ofstream f(path);
    f << "sample\tgroup\n";
    for (size_t c = 0; c < samples; ++c)
        f << "S" << (c + 1) << "\t" << groups[(c * 7 + c / 3) % 5] << "\n";
}

const char *kPandas = R"(
import sys
import numpy as np
import pandas as pd
table, sheet, out = sys.argv[1:4]
x = pd.read_csv(table, sep="\t", index_col=0)
s = pd.read_csv(sheet, sep="\t", dtype=str)
group = dict(zip(s["sample"], s["group"]))
groups = list(dict.fromkeys(s["group"]))
order = [c for g in groups for c in x.columns if group.get(c) == g]
r = x[order].rank(method="min").astype(np.uint32)
np.ascontiguousarray(r.to_numpy()).tofile(out + "/ranks.bin")
with open(out + "/groups.txt", "w") as f:
    f.write(" ".join(str(sum(group[c] == g for c in order)) for g in groups) + "\n")
with open(out + "/genes.txt", "w") as f:
    f.write("\n".join(map(str, x.index)) + "\n")
)";

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char **argv)
{
    size_t genes = 60000, samples = 1000, names_genes = 8000;
    int digits = 9;
    std::string keep, python = "/usr/bin/python3";
    bool pandas = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto val = [&] {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bench_kit: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return std::string(argv[++i]);
        };
        if (a == "--genes")
            genes = std::stoul(val());
        else if (a == "--samples")
            samples = std::stoul(val());
        else if (a == "--digits")
            digits = std::stoi(val());
        else if (a == "--names-genes")
            names_genes = std::stoul(val());
        else if (a == "--keep")
            keep = val();
        else if (a == "--no-pandas")
            pandas = false;
        else if (a == "--python")
            python = val();
        else {
            std::fprintf(stderr, "usage: bench_kit [--genes N] [--samples N] [--digits N] [--names-genes N] [--keep DIR] "
                                 "[--no-pandas] [--python PATH]\n");
            return 2;
        }
    }
    const std::string kit = KIT_BIN, rankpair = RANKPAIR_BIN;
    fs::path dir = keep.empty() ? fs::temp_directory_path() / ("bench_kit." + std::to_string(getpid())) : fs::path(keep);
    fs::create_directories(dir);
    std::printf("rankpair-kit benchmark, %d threads available\n", omp_get_max_threads());

    // 1. prep against pandas.
    double t0 = now();
    write_table(dir / "table.tsv", genes, samples, digits, 1);
    write_sheet(dir / "sheet.tsv", samples);
    const double mb = (double)fs::file_size(dir / "table.tsv") / 1e6;
    std::printf("table: %zu genes x %zu samples, %.0f MB of text (generated in %.1f s)\n", genes, samples, mb,
                now() - t0);
    const double t_kit = run({kit, "prep", (dir / "table.tsv").string(), "-s", (dir / "sheet.tsv").string(),
                              "--group-column", "group", "-o", (dir / "kit").string()});
    std::printf("  rankpair-kit prep      %8.2f s  %7.0f MB/s\n", t_kit, mb / t_kit);
    if (pandas) {
        fs::create_directories(dir / "pandas");
        const double t_pd = run({python, "-c", kPandas, (dir / "table.tsv").string(), (dir / "sheet.tsv").string(),
                                 (dir / "pandas").string()});
        std::printf("  pandas                 %8.2f s  %7.0f MB/s\n", t_pd, mb / t_pd);
        std::printf("  ratio pandas / prep    %8.1fx\n", t_pd / t_kit);
        const bool same = slurp(dir / "kit" / "ranks.bin") == slurp(dir / "pandas" / "ranks.bin") &&
                          slurp(dir / "kit" / "groups.txt") == slurp(dir / "pandas" / "groups.txt");
        std::printf("  ranks.bin and groups.txt identical: %s\n", same ? "yes" : "NO");
    }

    // 2. names against the analysis whose output it reads.
    write_table(dir / "small.tsv", names_genes, 60, digits, 2);
    write_sheet(dir / "small_sheet.tsv", 60);
    run({kit, "prep", (dir / "small.tsv").string(), "-s", (dir / "small_sheet.tsv").string(), "--group-column",
         "group", "-o", (dir / "small").string()});
    const std::string g = (dir / "small" / "groups.txt").string(), m = (dir / "small" / "ranks.bin").string();
    std::printf("names: %zu genes x 60 samples in 5 groups\n", names_genes);
    for (const char *a : {"dd", "mdd"}) {
        const std::string out = (dir / (std::string(a) + ".out")).string();
        const double t_a = run({rankpair, "-r", "-g", g, "-m", m, "-a", a}, out);
        const double omb = (double)fs::file_size(out) / 1e6;
        run({kit, "names", "-d", (dir / "small").string(), out}); // warm the page cache
        const double t_n = run({kit, "names", "-d", (dir / "small").string(), out});
        std::printf("  %-4s output %7.0f MB: rankpair %6.2f s (%5.0f MB/s, all cores), names %6.2f s (%5.0f MB/s, one "
                    "core), names / analysis rate %.2fx\n",
                    a, omb, t_a, omb / t_a, t_n, omb / t_n, t_a / t_n);
    }
    if (keep.empty())
        fs::remove_all(dir);
    return 0;
}
