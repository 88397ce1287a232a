// Running a built program as a child process: a scratch directory holding the
// input files, standard output and standard error captured separately, the
// exit status reported.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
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
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.  The child runs in work(); its
// captured streams live beside it, so they never show up among its inputs.
class Scratch {
public:
    Scratch()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rankpair-cli-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        root_ = tmpl;
        std::filesystem::create_directory(work());
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    std::filesystem::path work() const { return root_ / "work"; }

    void write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream f(work() / name, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), (std::streamsize)bytes.size());
        if (!f)
            throw std::runtime_error("cannot write fixture " + name);
    }

    void mkdir(const std::string &name) const { std::filesystem::create_directory(work() / name); }

    // Runs `path` with argv[0] = `argv0` and the given arguments in work().
    // `stdout_path`, when given, replaces the capture file for standard
    // output (for instance /dev/full).
    Result run(const std::string &path, const std::string &argv0, const std::vector<std::string> &args,
               const char *stdout_path = nullptr) const
    {
        const std::string out_file = (root_ / "stdout").string();
        const std::string err_file = (root_ / "stderr").string();
        const std::string cwd = work().string();
        const char *out_target = stdout_path ? stdout_path : out_file.c_str();

        // Everything the child needs is prepared before the fork.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(argv0.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // getopt must permute as it does by default.
        std::vector<char *> envp;
        for (char **e = environ; *e != nullptr; e++)
            if (std::strncmp(*e, "POSIXLY_CORRECT=", 16) != 0)
                envp.push_back(*e);
        envp.push_back(nullptr);

        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(out_target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(cwd.c_str()) != 0)
                _exit(126);
            execve(path.c_str(), argv.data(), envp.data());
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

} // namespace runner
