// Output files of the kit: every write checked, an output that is never one
// of the command's own inputs, and gzip or zstd when the name ends in .gz or
// .zst (deterministic bytes: no time stamp or name in the gzip header).
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace rp::kit {

struct matrix_args_t;

// Throws input_error when `out` ("-" for standard output) is the same file
// (device and inode) as one of `inputs` ("-" for standard input): writing it
// would destroy that input. `option` names the output in the message.
void refuse_same_file(const std::string &out, const std::vector<std::string> &inputs,
                      const std::string &option = "-o");

// The files a prep directory's readers open, and those -d or -g/-m/--genes
// name: what no output may be.
std::vector<std::string> prep_dir_files(const std::string &dir);
std::vector<std::string> matrix_inputs(const matrix_args_t &a);

class output_t {
public:
    enum class packing_t { none, gzip, zstd };
    // Opens `path` ("-": standard output) for writing after refuse_same_file;
    // with `by_name`, a name ending in .gz or .zst is written compressed.
    output_t(const std::string &path, const std::vector<std::string> &inputs, bool by_name = false,
             const std::string &option = "-o");
    ~output_t();
    output_t(const output_t &) = delete;
    output_t &operator=(const output_t &) = delete;

    void write(const void *p, size_t n);
    void puts(const std::string &s) { write(s.data(), s.size()); }
    // Ends the compressed stream and closes the file; throws input_error on
    // any failed write.
    void close();
    const std::string &name() const { return name_; }

private:
    struct packer_t;
    void write_raw(const void *p, size_t n);
    std::string name_;
    int fd_ = -1;
    bool own_fd_ = false;
    std::unique_ptr<packer_t> packer_;
};

// A whole file at once: `path` (a regular file) holds `bytes` afterwards.
void write_whole(const std::string &path, const std::string &bytes, const std::vector<std::string> &inputs);

} // namespace rp::kit
