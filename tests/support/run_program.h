// Running a built program as a child process in a scratch directory, with
// standard input from given bytes and standard output and standard error
// captured apart; and the one wildcard language in which the command-line
// and golden tests write the texts they expect.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace runner {

struct Result {
    std::string out;
    std::string err;
    int status = 0;   // the exit status, or -N when the child died of signal N
};

// The bytes of 4-byte values in the machine's byte order, as a binary input
// file holds them.
template <class T>
std::string raw(std::initializer_list<T> values)
{
    static_assert(sizeof(T) == 4, "binary inputs hold 4-byte values");
    std::string s(values.size() * 4, '\0');
    std::memcpy(s.data(), values.begin(), s.size());
    return s;
}

inline std::string slurp_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path &p, const std::string &bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.  The child runs in work(); its
// standard streams live beside it, so they never show up among its inputs.
class Scratch {
public:
    Scratch()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rankpair-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        root_ = tmpl;
        std::filesystem::create_directory(work());
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    std::filesystem::path work() const { return root_ / "work"; }
    std::filesystem::path path(const std::string &name) const { return work() / name; }

    void write(const std::string &name, const std::string &bytes) const { write_file(path(name), bytes); }
    void mkdir(const std::string &name) const { std::filesystem::create_directory(path(name)); }

    // Runs `program` with argv[0] = `argv0` and `args` in work(), with `in`
    // on standard input and the "NAME=value" entries of `env` added to (or
    // replacing those of) the environment.  `stdout_path`, when given,
    // replaces the capture of standard output (for instance /dev/full); out
    // is then empty.
    Result run(const std::string &program, const std::string &argv0, const std::vector<std::string> &args,
               const std::string &in = "", const char *stdout_path = nullptr,
               const std::vector<std::string> &env = {}) const
    {
        const std::string in_file = (root_ / "stdin").string();
        const std::string out_file = (root_ / "stdout").string();
        const std::string err_file = (root_ / "stderr").string();
        const std::string cwd = work().string();
        const char *out_target = stdout_path ? stdout_path : out_file.c_str();
        write_file(in_file, in);

        // Everything the child needs is prepared before the fork.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(argv0.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // getopt must permute as it does by default.
        std::vector<char *> envp;
        auto replaced = [&env](const char *e) {
            if (std::strncmp(e, "POSIXLY_CORRECT=", 16) == 0)
                return true;
            for (const std::string &v : env)
                if (std::strncmp(e, v.c_str(), v.find('=') + 1) == 0)
                    return true;
            return false;
        };
        for (char **e = environ; *e != nullptr; e++)
            if (!replaced(*e))
                envp.push_back(*e);
        for (const std::string &v : env)
            envp.push_back(const_cast<char *>(v.c_str()));
        envp.push_back(nullptr);

        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid == 0) {
            const int i = open(in_file.c_str(), O_RDONLY);
            const int o = open(out_target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
                chdir(cwd.c_str()) != 0)
                _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        int ws = 0;
        while (waitpid(pid, &ws, 0) < 0)
            if (errno != EINTR)
                throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));

        Result r;
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? -WTERMSIG(ws) : -1000;
        if (!stdout_path)
            r.out = slurp_file(out_file);
        r.err = slurp_file(err_file);
        return r;
    }

private:
    std::filesystem::path root_;
};

// Expected texts are exact bytes except for three wildcards:
//   {*}    one or more characters, none of them a newline (a system's
//          error text, a program's own diagnostic);
//   {#}    one or more decimal digits (a size, a line number, seconds);
//   {...}  any text, newlines included, possibly empty.
inline bool has_wildcard(std::string_view want)
{
    return want.find("{*}") != std::string_view::npos || want.find("{#}") != std::string_view::npos ||
           want.find("{...}") != std::string_view::npos;
}

inline bool matches(std::string_view got, std::string_view want)
{
    while (!want.empty()) {
        if (want.starts_with("{...}")) {
            want.remove_prefix(5);
            for (size_t n = 0; n <= got.size(); n++)
                if (matches(got.substr(n), want))
                    return true;
            return false;
        }
        if (want.starts_with("{*}") || want.starts_with("{#}")) {
            const bool digits = want[1] == '#';
            want.remove_prefix(3);
            size_t n = 0;
            while (n < got.size() && (digits ? (got[n] >= '0' && got[n] <= '9') : got[n] != '\n')) {
                n++;
                if (matches(got.substr(n), want))
                    return true;
            }
            return false;
        }
        if (got.empty() || got[0] != want[0])
            return false;
        got.remove_prefix(1);
        want.remove_prefix(1);
    }
    return got.empty();
}

} // namespace runner
