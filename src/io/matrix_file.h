// The rank matrix from its two files: the column group sizes and the
// values, text or binary (a name ending in "bin").  The loader returns the
// matrix or the reason it cannot be had, as a value; it prints nothing and
// never ends the process.  The callers decide where the reason goes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/matrix.h"

namespace rp::io {

// The two arrays of a loaded matrix, owned (malloc'd by the readers).
class matrix_file_t {
public:
    matrix_file_t() = default;
    uint32_t rows = 0, columns = 0, groups = 0;

    float *data() const { return data_.get(); }
    uint32_t *group_size() const { return group_size_.get(); }
    // A view of the arrays; valid while this object holds them.
    rank_matrix_t view() const { return {rows, columns, groups, data_.get(), group_size_.get()}; }
    // The arrays handed to the caller, who frees them with free(); this
    // object is left empty.
    rank_matrix_t release();

    void adopt_groups(void *p) { group_size_.reset(static_cast<uint32_t *>(p)); }
    void adopt_data(void *p) { data_.reset(static_cast<float *>(p)); }

private:
    struct free_t {
        void operator()(void *p) const { std::free(p); }
    };
    std::unique_ptr<float[], free_t> data_;
    std::unique_ptr<uint32_t[], free_t> group_size_;
};

// What the loading came to.  On failure `message` holds the reason as the
// programs print it (one or more lines, each ending in a newline; a text
// lexer's reason among them).  `fatal` names the step of an unreadable binary file ("reading
// column groups", "reading matrix"), for the programs' fatal report.
struct matrix_load_t {
    bool ok = false;
    matrix_file_t matrix;
    std::string message;
    const char *fatal = nullptr;
};

// Both files read, the group sizes and the matrix size checked.  The values
// stay as the file holds them: 4-byte floats, or with `ranks` 4-byte
// integer ranks.
matrix_load_t read_matrix_files(const std::string &groups_file, const std::string &matrix_file, bool ranks);

// Raw ranks 1..rows scaled to rank / rows, or normalised ranks checked to
// lie in (0, 1].  Returns the reason the values are refused, or an empty
// string.
std::string scale_or_check_ranks(matrix_file_t &m, bool ranks);

// Both steps.
matrix_load_t load_matrix_files(const std::string &groups_file, const std::string &matrix_file, bool ranks);

} // namespace rp::io
