// The analysis programs on many processes: rankpair-mpi and its kin.
//
// Rank 0 reads the command line and the inputs exactly as the one-process
// driver does (the same checks, messages and statuses, the header on its
// output) and broadcasts the outcome; on success it broadcasts the
// settings and the matrix, so only rank 0 needs to see the input files.
// Every rank then runs one part of the analysis (engine.h, part_t) on its
// threads: the row pairs cut into runs of first rows with equal pair
// counts, or for "mdd" equal runs of fixed rows.
//
// Standard output: rank 0 writes its part, then copies each other rank's
// part in rank order as it streams in (relay.h); "md" goes group by group,
// each rank marking the end of its group's digits.  The sums over all pairs
// ("fp", the last line of "dd", the bins of "md") are reductions.
// With -o FILE every rank writes its part into FILE itself (shared_file.h),
// at offsets from a prefix sum of the parts' sizes; "dd" and "md" find
// those sizes first with a cheaper pass ("dd" without its cells, "md"
// without its digits), "mdd" streams through rank 0, whose output is small
// beside its work.
//
// Any error ends the whole job: checks on rank 0 end every rank with the
// same status; a fatal error on any rank (memory, a failed write) prints
// its message there and aborts the job.
#include "mpi/mpi_main.h"
#include "cli/driver.h"
#include "cli/process.h"
#include "core/matrix.h"
#include "core/fail.h"
#include "cli/write.h"
#include "engine/engine.h"
#include "engine/parts.h"
#include "mpi/relay.h"
#include "mpi/shared_file.h"

#include <cerrno>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mpi.h>
#include <termios.h>
#include <unistd.h>

namespace rp::mpi {

namespace {

int RANK = 0, RANKS = 1;

[[noreturn]] void abort_job(int status)
{
    MPI_Abort(MPI_COMM_WORLD, status);
    _exit(status);
}

void bcast_bytes(void *p, size_t n)
{
    for (size_t at = 0; at < n;) {
        const int k = (int)std::min(n - at, (size_t)1 << 30);
        MPI_Bcast((char *)p + at, k, MPI_BYTE, 0, MPI_COMM_WORLD);
        at += (size_t)k;
    }
}

// The settings and the matrix from rank 0 to every rank.
void share_inputs(run_settings_t *S, rank_matrix_t *m)
{
    bcast_bytes(S, sizeof *S);
    uint32_t dims[3] = {m->rows, m->columns, m->groups};
    bcast_bytes(dims, sizeof dims);
    if (RANK) {
        m->rows = dims[0];
        m->columns = dims[1];
        m->groups = dims[2];
        m->group_size = (uint32_t *)malloc(((size_t)m->groups + 1) * sizeof(uint32_t));
        m->data = (float *)malloc(((size_t)m->rows * m->columns + 1) * sizeof(float));
        if (!m->group_size || !m->data)
            _out_of_memory("the matrix broadcast from rank 0");
    }
    bcast_bytes(m->group_size, (size_t)m->groups * sizeof(uint32_t));
    bcast_bytes(m->data, (size_t)m->rows * m->columns * sizeof(float));
}

std::vector<int64_t> sum_on_zero(const std::vector<int64_t> &v)
{
    std::vector<int64_t> s(v.size(), 0);
    MPI_Reduce(v.data(), s.data(), (int)v.size(), MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    return s;
}

std::vector<int64_t> sum_everywhere(const std::vector<int64_t> &v)
{
    std::vector<int64_t> s(v.size(), 0);
    MPI_Allreduce(v.data(), s.data(), (int)v.size(), MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    return s;
}

void put(FILE *out, const std::string &s) { fwrite(s.data(), 1, s.size(), out); }

struct job_t {
    const run_settings_t *S;
    const rank_matrix_t *m;
    analysis_t kind;
    std::vector<uint32_t> cuts;
    int G;
    int64_t NK;

    // This rank's part; its pair count.
    engine::part_t part() const
    {
        engine::part_t p;
        p.first = cuts[(size_t)RANK];
        p.last = cuts[(size_t)RANK + 1];
        return p;
    }
    int64_t pairs_before(int rank) const { return _pairs_before(m->rows, cuts[(size_t)rank]); }
    int64_t pairs(int rank) const { return pairs_before(rank + 1) - pairs_before(rank); }
    engine::options_t options(engine::part_t *p) const
    {
        engine::options_t o{S->rules};
        o.simd = S->simd;
        o.part = p;
        return o;
    }
};

// Standard output: every part through rank 0, in order.
void run_to_stdout(const job_t &J)
{
    engine::part_t part = J.part();
    const bool streams = J.kind != analysis_t::fp;
    if (RANK) {
        // "fp" in parts writes nothing, only its totals.
        std::unique_ptr<sender_t> to_zero(streams ? new sender_t(0) : nullptr);
        if (J.kind == analysis_t::md)
            part.group_done = [&](int, const int64_t *bins) { to_zero->mark(bins); };
        _run_analysis(J.S, J.m, streams ? to_zero->stream() : nullptr, &part);
        if (streams)
            to_zero->close();
        if (J.kind == analysis_t::dd || J.kind == analysis_t::fp)
            sum_on_zero(part.totals);
        return;
    }
    FILE *out = stdout;
    const bool flags = J.S->rules.flag_line;
    if (J.kind == analysis_t::md) {
        put(out, engine::_md_head(0, true));
        part.group_done = [&](int g, const int64_t *own) {
            int64_t bins[5];
            std::copy(own, own + 5, bins);
            for (int k = 1; k < RANKS; k++)
                if (!_relay(k, out, bins))
                    _stop("internal error: rank %d ended its part of \"md\" early\n", k);
            put(out, engine::_md_tail(bins));
            if (g + 1 < J.G)
                put(out, engine::_md_head(g + 1, true));
            else if (flags)
                put(out, "#\t");
        };
    }
    _run_analysis(J.S, J.m, out, &part);
    int64_t ignored[5];
    for (int k = 1; k < RANKS && streams; k++)
        if (_relay(k, out, ignored))
            _stop("internal error: rank %d sent a mark after its last group\n", k);
    if (J.kind == analysis_t::dd)
        put(out, engine::_dd_last_line(sum_on_zero(part.totals).data(), J.NK));
    else if (J.kind == analysis_t::fp)
        put(out, engine::_fp_line(sum_on_zero(part.totals).data(), J.G));
    else if (J.kind == analysis_t::md && flags)
        put(out, "\n");
}

// -o FILE, after the header's `header` bytes.
void run_to_file(const job_t &J, MPI_File fh, int64_t header)
{
    const char *name = J.S->fname_output;
    if (RANKS == 1) {    // the whole run from offset 0: no sizes to find first
        file_writer_t w(fh, name, {{header, -1}});
        _run_analysis(J.S, J.m, w.stream());
        w.close();
        return;
    }
    engine::part_t part = J.part();
    switch (J.kind) {
    case analysis_t::fp: {
        _run_analysis(J.S, J.m, nullptr, &part);    // a part writes nothing: its totals
        const auto total = sum_on_zero(part.totals);
        if (!RANK)
            _write_at(fh, name, header, engine::_fp_line(total.data(), J.G));
        return;
    }
    case analysis_t::dd: {
        // The sizes of the lines, from the writer, nothing written.
        const engine::options_t o = J.options(&part);
        int64_t size = 0;
        part.text_bytes = &size;
        engine::deltadelta_by_row_pairs(J.m, o, J.S->exhaustive, nullptr);
        part.text_bytes = nullptr;
        int64_t before = 0, total = 0;
        MPI_Exscan(&size, &before, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
        MPI_Allreduce(&size, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
        if (!RANK)
            before = 0;
        const auto margins = sum_on_zero(part.totals);
        {
            file_writer_t w(fh, name, {{header + before, size}});
            engine::deltadelta_by_row_pairs(J.m, o, J.S->exhaustive, w.stream());
            w.close();
        }
        if (!RANK)
            _write_at(fh, name, header + total, engine::_dd_last_line(margins.data(), J.NK));
        return;
    }
    case analysis_t::md: {
        // The bins first (no digits, no flags), then every line's length
        // and so the place of each rank's digits and flags.
        const engine::options_t o = J.options(&part);
        engine::options_t ob = o;
        ob.rules.flag_line = false;
        engine::delta_by_column_group(J.m, ob, false, nullptr);    // the part's bins, nothing written
        const auto bins = sum_everywhere(part.totals);
        const int64_t P = J.pairs_before(RANKS);
        std::vector<place_t> places;
        std::string text0;    // rank 0: the heads and tails, with their offsets
        std::vector<std::pair<int64_t, std::string>> pieces;
        int64_t at = header;
        for (int g = 0; g < J.G; g++) {
            const std::string head = engine::_md_head(g, true), tail = engine::_md_tail(&bins[5 * (size_t)g]);
            pieces.push_back({at, head});
            places.push_back({at + (int64_t)head.size() + J.pairs_before(RANK), J.pairs(RANK)});
            at += (int64_t)head.size() + P;
            pieces.push_back({at, tail});
            at += (int64_t)tail.size();
        }
        if (J.S->rules.flag_line) {
            pieces.push_back({at, "#\t"});
            places.push_back({at + 2 + J.pairs_before(RANK), J.pairs(RANK)});
            pieces.push_back({at + 2 + P, "\n"});
        }
        {
            file_writer_t w(fh, name, places);
            engine::delta_by_column_group(J.m, o, true, w.stream());
            w.close();
        }
        if (!RANK)
            for (const auto &[offset, s] : pieces)
                _write_at(fh, name, offset, s);
        return;
    }
    case analysis_t::mdd: {
        if (RANK) {
            sender_t to_zero(0);
            _run_analysis(J.S, J.m, to_zero.stream(), &part);
            to_zero.close();
            return;
        }
        file_writer_t w(fh, name, {{header, -1}});
        _run_analysis(J.S, J.m, w.stream(), &part);
        int64_t ignored[5];
        for (int k = 1; k < RANKS; k++)
            _relay(k, w.stream(), ignored);
        w.close();
        return;
    }
    default: {
        if (RANK)
            return;
        file_writer_t w(fh, name, {{header, -1}});
        _run_analysis(J.S, J.m, w.stream());
        w.close();
        return;
    }
    }
}

// Rank 0: the command line, the output file's header, the inputs.  -1 to
// go on, or the status every rank ends with; `header` gets the header's
// size in an output file.
int set_up(int argc, char **argv, run_settings_t *S, rank_matrix_t *m, int64_t *header)
{
    int status = _parse_command_line(argc, argv, S);
    if (status >= 0)
        return status;
    FILE *out = stdout;
    if (S->fname_output[0] && !(out = fopen(S->fname_output, "w"))) {
        fprintf(stderr, "error: cannot write '%s': %s\n", S->fname_output, strerror(errno));
        return 255;
    }
    status = _assemble_inputs(S, m, out);
    if (out != stdout) {
        fflush(out);
        *header = ftell(out);
        if (ferror(out) | fclose(out)) {
            fprintf(stderr, "error writing '%s': %s\n", S->fname_output, strerror(errno));
            return 255;
        }
    }
    if (status)
        return status;
    return S->only_validate_args ? 0 : -1;
}

// Under mpirun, rank 0's standard output is a pseudo-terminal that mpirun
// copies to its own.  Its output processing (on, with no translation set)
// looks at every tab and newline and makes the copy crawl (8 MB/s of "dd"
// lines here, 110 MB/s without it).  Turning it off changes no byte; the
// pseudo-terminal is the job's own, never the user's terminal, which
// mpirun writes to and which a run without mpirun leaves alone.
void plain_forwarding()
{
    if (!getenv("OMPI_COMM_WORLD_SIZE") || !isatty(STDOUT_FILENO))
        return;
    struct termios t;
    if (tcgetattr(STDOUT_FILENO, &t) == 0 && (t.c_oflag & OPOST) && !(t.c_oflag & (ONLCR | OCRNL | ONLRET | OLCUC))) {
        t.c_oflag &= ~(tcflag_t)OPOST;
        tcsetattr(STDOUT_FILENO, TCSANOW, &t);
    }
}

} // namespace

int mpi_main(int argc, char **argv)
{
    reserve_for_threads();
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &RANK);
    MPI_Comm_size(MPI_COMM_WORLD, &RANKS);
    _fatal_exit = abort_job;
    if (provided < MPI_THREAD_SERIALIZED) {
        if (!RANK)
            fprintf(stderr, "error: this MPI library does not let threads call it one at a time "
                            "(MPI_THREAD_SERIALIZED); use a build with thread support\n");
        MPI_Finalize();
        return 255;
    }
    // The progress line is rank 0's.
    if (RANK)
        setenv("RANKPAIR_PROGRESS", "0", 1);
    else
        plain_forwarding();

    static run_settings_t S;
    static rank_matrix_t m;
    memset(&S, 0, sizeof S);
    memset(&m, 0, sizeof m);
    int64_t header = 0;
    int status = RANK ? 0 : set_up(argc, argv, &S, &m, &header);
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (status >= 0) {
        if (!RANK && status == 0) {
            if (S.verbosity > 0)
                fprintf(stderr, "# %ld seconds\n", (long)(time(nullptr) - S.START));
            _flush_or_die(stdout);
        }
        MPI_Finalize();
        return status;
    }
    share_inputs(&S, &m);
    MPI_Bcast(&header, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);

    job_t J{&S, &m, _analysis_named(S.analysis), {}, (int)m.groups, _nchoose2(m.groups)};
    J.cuts = J.kind == analysis_t::mdd ? engine::_split_rows(m.rows, RANKS) : engine::_split_pairs(m.rows, RANKS);
    if (!S.fname_output[0]) {
        if (J.kind == analysis_t::portrait || J.kind == analysis_t::unknown) {
            if (!RANK)
                _run_analysis(&S, &m, stdout);
        } else {
            run_to_stdout(J);
        }
    } else {
        MPI_File fh;
        const int rc = MPI_File_open(MPI_COMM_WORLD, S.fname_output, MPI_MODE_WRONLY, MPI_INFO_NULL, &fh);
        // The first rank that cannot open the file says why.
        int failed = rc == MPI_SUCCESS ? RANKS : RANK, first = RANKS;
        MPI_Allreduce(&failed, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        if (first < RANKS) {
            if (RANK == first)
                fprintf(stderr, "error: rank %d cannot open '%s' for writing with MPI-IO: %s (every rank needs it, "
                                "on a shared file system)\n", RANK, S.fname_output, _mpi_error(rc).c_str());
            if (rc == MPI_SUCCESS)
                MPI_File_close(&fh);
            MPI_Finalize();
            return 255;
        }
        run_to_file(J, fh, header);
        MPI_File_close(&fh);
    }
    if (!RANK) {
        if (S.verbosity > 0)
            fprintf(stderr, "# %ld seconds\n", (long)(time(nullptr) - S.START));
        _flush_or_die(stdout);
    }
    free(m.group_size);
    free(m.data);
    MPI_Finalize();
    return 0;
}

} // namespace rp::mpi
