// Running rankpair-kit and the analysis programs as child processes in a
// scratch directory: arguments passed straight to execve (no shell),
// standard input from a file or /dev/null, both output streams captured.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kit_test {

namespace fs = std::filesystem;

struct result_t {
    std::string out, err;
    int status = 0; // exit status, or -N for death by signal N
    long max_rss_kb = 0; // the child's peak resident memory
};

inline std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string kit_bin() { return std::string(KIT_BIN_DIR) + "/rankpair-kit"; }
inline std::string analysis_bin(const std::string &name) { return std::string(RANKPAIR_BIN_DIR) + "/" + name; }

class scratch_t {
public:
    scratch_t()
    {
        std::string t = (fs::temp_directory_path() / "rankpair-kit-XXXXXX").string();
        if (!mkdtemp(t.data()))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        root_ = t;
        fs::create_directory(dir());
    }
    ~scratch_t()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    scratch_t(const scratch_t &) = delete;
    scratch_t &operator=(const scratch_t &) = delete;

    fs::path dir() const { return root_ / "work"; }
    fs::path path(const std::string &name) const { return dir() / name; }
    std::string read(const std::string &name) const { return slurp(path(name)); }
    void write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), (std::streamsize)bytes.size());
        if (!f)
            throw std::runtime_error("cannot write " + name);
    }

    // Runs `program` with `args` in dir(); standard input from `stdin_file`
    // (relative to dir()) or /dev/null; standard output to `stdout_file`
    // when given (then result_t::out stays empty); `env` ("NAME=value")
    // added to the environment.
    result_t run(const std::string &program, const std::vector<std::string> &args,
                 const std::string &stdin_file = "", const std::string &stdout_file = "",
                 const std::vector<std::string> &env = {}) const
    {
        const std::string out = stdout_file.empty() ? (root_ / "stdout").string() : path(stdout_file).string();
        const std::string err = (root_ / "stderr").string();
        const std::string in = stdin_file.empty() ? std::string("/dev/null") : path(stdin_file).string();
        const std::string cwd = dir().string();
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()))
                _exit(126);
            for (const auto &v : env)
                putenv(const_cast<char *>(v.c_str()));
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int ws = 0;
        rusage use{};
        while (wait4(pid, &ws, 0, &use) < 0)
            if (errno != EINTR)
                throw std::runtime_error("wait4 failed");
        result_t r;
        r.max_rss_kb = use.ru_maxrss;
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
        if (stdout_file.empty())
            r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

private:
    fs::path root_;
};

} // namespace kit_test
