// The oracle of the measured pattern's plot (tools/oracles/
// pattern_plot_pbso4.py), run with an argument list, and its output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace pulx::test {

// Runs the oracle with an argument list (no shell) and returns its output.
inline std::string run_oracle(const std::vector<std::string>& args) {
  int fd[2];
  if (::pipe(fd) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd[1], 1);
    ::close(fd[0]);
    ::close(fd[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fd[1]);
  std::string out;
  char buf[65536];
  ssize_t n = 0;
  while ((n = ::read(fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

struct OraclePlot {
  int h = 0;
  double max_tth = 0, max_count = 0, snap_tth = 0, snap_count = 0;
  std::vector<int> column, row;  // per point, 0-based
};

inline OraclePlot oracle_plot(const std::string& data, int W, int H) {
  OraclePlot o;
  std::istringstream in(run_oracle({"/usr/bin/python3", std::string(PULX_SOURCE_DIR) +
                                    "/tools/oracles/pattern_plot_pbso4.py", data, std::to_string(W),
                                    std::to_string(H)}));
  std::string word;
  int w = 0, hh = 0;
  double ytop = 0, x0 = 0, x1 = 0;
  in >> w >> hh >> o.h >> ytop >> x0 >> x1;
  in >> word >> o.max_tth >> o.max_count >> word >> o.snap_tth >> o.snap_count;
  int i = 0, c = 0, r = 0;
  double t = 0, y = 0;
  while (in >> i >> t >> y >> c >> r) o.column.push_back(c), o.row.push_back(r);
  return o;
}

}  // namespace pulx::test
