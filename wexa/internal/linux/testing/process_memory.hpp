// The memory a process tree holds, read from /proc for the benchmarks: the
// proportional set size of a process, and the processes started under this
// one (the web engine's helpers among them).
#pragma once

#include <string>
#include <vector>

namespace wexa::gtk::testing {

struct ProcessInfo {
  int pid = 0;
  int parent = 0;
  std::string name;  // as the kernel keeps it: at most 15 characters
};

// Every process below `root`, children before grandchildren.
std::vector<ProcessInfo> descendants(int root);

// Proportional set size of one process in KiB; 0 when it is gone.
long pssKiB(int pid);

}  // namespace wexa::gtk::testing
