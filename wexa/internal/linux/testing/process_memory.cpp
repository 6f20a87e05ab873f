// Reads /proc/<pid>/stat for the parent, /proc/<pid>/comm for the name and
// /proc/<pid>/smaps_rollup for the proportional set size.
#include "wexa/internal/linux/testing/process_memory.hpp"

#include <dirent.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace wexa::gtk::testing {

namespace {

// Builds one ProcessInfo for each numeric /proc entry whose stat line can be read and parsed. A
// process that ends between readdir and the open is skipped. A /proc that cannot be opened gives
// an empty list.
std::vector<ProcessInfo> allProcesses() {
  std::vector<ProcessInfo> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    int pid = 0;
    const auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
    // from_chars must use up the whole name and give a positive pid, so entries such as "self" or
    // "sys" are passed over.
    if (error != std::errc() || end != entry.data() + entry.size() || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name in parentheses may hold spaces and parentheses itself.
    const auto close = line.rfind(')');
    // For "42 (my) app) S 7 ...", rfind finds the ")" before " S", and close + 2 starts the rest
    // at "S". The state word is read and dropped, leaving 7 as the parent.
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    ProcessInfo p{pid, 0, {}};
    if (!(rest >> state >> p.parent)) continue;
    std::ifstream comm("/proc/" + std::string(entry) + "/comm");
    // A comm that cannot be read leaves the name empty, and the process is still kept.
    std::getline(comm, p.name);
    out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

}  // namespace

// A breadth-first walk over a single snapshot of /proc. Each round collects the processes whose
// parent is in the current level, and those become the next level, so the results are ordered by
// depth. The walk stops at the first level that has no children.
std::vector<ProcessInfo> descendants(int root) {
  const auto all = allProcesses();
  std::vector<ProcessInfo> out;
  std::vector<int> level{root};
  while (!level.empty()) {
    std::vector<int> next;
    for (const auto& p : all) {
      for (const int parent : level) {
        if (p.parent == parent) {
          out.push_back(p);
          next.push_back(p.pid);
          break;
        }
      }
    }
    level = std::move(next);
  }
  return out;
}

long pssKiB(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  // Reads whitespace-separated words. After each key other than "Pss:" the rest of its line is
  // skipped, so the next word read is the next line's key. If the file cannot be opened, the loop
  // never runs and 0 is returned.
  for (std::string key; rollup >> key;) {
    if (key == "Pss:") {
      long kib = 0;
      rollup >> kib;
      return kib;
    }
    rollup.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace wexa::gtk::testing
