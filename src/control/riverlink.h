#pragma once
// The river links of the domain division, as the control-file object hands
// them to the unsaturated zone. The link and cell records come with the
// domain division; here they are only named.

#include <memory>
#include <vector>

class RiverLink;
struct RiverLinkCell;

using RiverLinkList = std::vector<std::shared_ptr<RiverLink>>;
// Indexed by process number: the cells one process sends to, or receives
// from, each other process, links in run order and cells in link order.
using RiverLinkCellLists = std::vector<std::vector<std::shared_ptr<RiverLinkCell>>>;

// The three lists, owned by the control-file object; readers never free them.
struct RiverLinkLists {
  const RiverLinkList* links = nullptr;
  const RiverLinkCellLists* sendLists = nullptr;
  const RiverLinkCellLists* receiveLists = nullptr;
};
