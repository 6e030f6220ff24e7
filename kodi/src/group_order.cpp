#include "group_order.h"

#include <algorithm>

namespace bridge {

void OrderGroupsAsService(std::vector<GroupChannels>& groups, bool favouritesFirst) {
  for (GroupChannels& g : groups)
    std::sort(g.numbers.begin(), g.numbers.end());
  auto from = groups.begin() + (favouritesFirst && !groups.empty() ? 1 : 0);
  // A group with no channels of this kind has nowhere to stand: after the others.
  std::stable_sort(from, groups.end(), [](const GroupChannels& a, const GroupChannels& b) {
    if (a.numbers.empty() || b.numbers.empty())
      return !a.numbers.empty() && b.numbers.empty();
    return a.numbers < b.numbers;
  });
}

}  // namespace bridge
