#pragma once
// The `sq` tool run as a child process, as a user runs it: in a folder of the
// test's choosing, with standard input empty, its two outputs kept and a time
// limit. A test target that includes this defines QV_SQ_BINARY as the tool's path.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sqtool {

struct Run {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out, err;
  std::string fault;  // empty, or why the run itself went wrong (a signal, the time limit)
};

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `sq ARGS` as a shell would show it, for failure messages.
inline std::string CommandLine(const std::vector<std::string>& args) {
  std::string command = "sq";
  for (const std::string& a : args) command += " " + a;
  return command;
}

// Runs `sq ARGS` in `dir`; its outputs pass through files there (.stdout, .stderr).
inline Run RunIn(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const std::filesystem::path out = dir / ".stdout", err = dir / ".stderr";
  std::vector<std::string> argv = {QV_SQ_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  Run r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    r.fault = "fork failed";
    return r;
  }
  // Generous: the sanitizers slow `sq` several times over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.fault = "timed out";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (r.fault.empty() && WIFSIGNALED(status)) r.fault = "killed by signal " + std::to_string(WTERMSIG(status));
  if (r.fault.empty() && r.status >= 126) r.fault = "could not start " QV_SQ_BINARY;
  r.out = Slurp(out);
  r.err = Slurp(err);
  if (r.fault.empty() && r.err.find("Sanitizer") != std::string::npos) r.fault = "a sanitizer report";
  return r;
}

}  // namespace sqtool
