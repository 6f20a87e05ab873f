// The channel ids of one page that the host has finished with, so that a
// page-side close which crossed the host's end message can be told from a
// close that came before its call.
//
// The page numbers its channels 1, 2, ... in the order it passes them to
// calls, so finished ids are kept as a mark (every id from 1 up to it is
// finished) and the finished ids above the mark. Calls run on threads of
// their own and may finish in any order; an id that never reaches the host
// holds the mark back, so the ids above it are capped, the lowest forgotten
// first. A forgotten id is only treated as not finished yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace wexa {

// At most this many finished ids are kept above the mark.
inline constexpr std::size_t maxFinishedAboveMark = 1024;

class finishedChannels {
 public:
  void add(std::int64_t id) {
    if (id < 1 || has(id)) return;
    above_.insert(id);
    while (!above_.empty() && *above_.begin() == mark_ + 1) {
      above_.erase(above_.begin());
      ++mark_;
    }
    if (above_.size() > maxFinishedAboveMark) above_.erase(above_.begin());
  }

  bool has(std::int64_t id) const { return id >= 1 && (id <= mark_ || above_.contains(id)); }

  void clear() {
    mark_ = 0;
    above_.clear();
  }

 private:
  std::int64_t mark_ = 0;  // ids 1..mark_ are all finished
  std::set<std::int64_t> above_;
};

}  // namespace wexa
