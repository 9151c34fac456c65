#pragma once
// River links: groups of river cells that one process handles together (the
// re-infiltration exchange of the unsaturated zone). The domain division
// builds them; the control-file object owns them and hands them on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One river cell of a link.
struct RiverLinkCell {
  std::int32_t row = 0;
  std::int32_t column = 0;
  std::int32_t linkId = 0;
  std::int32_t regionProcess = 0;  // the process whose region holds the cell
  std::int32_t linkProcess = 0;    // the process that handles the link
  double elevation = 0.0;          // m
  std::int32_t indexInLink = 0;    // 0: first (highest) cell of the link
  bool operator==(const RiverLinkCell&) const = default;
};

// Links travel between processes as packed records of 32 bytes,
// little-endian: row, column, link id, region process, link process, index
// (int32 at offsets 0..20), elevation (double at 24). The field order differs
// from the record's, so cells are packed field by field.
constexpr std::size_t kRiverLinkCellWireBytes = 32;
using RiverLinkCellWire = std::array<unsigned char, kRiverLinkCellWireBytes>;
void PackRiverLinkCell(const RiverLinkCell& cell, unsigned char* wire);
RiverLinkCell UnpackRiverLinkCell(const unsigned char* wire);

class RiverLink {
 public:
  using CellSequence = std::vector<RiverLinkCell>;

  RiverLink(std::int32_t id, std::int32_t linkProcess);
  virtual ~RiverLink() = default;
  RiverLink(const RiverLink&) = delete;
  RiverLink& operator=(const RiverLink&) = delete;

  // Frees the current cells and takes the given ones; the cell count stays.
  virtual void ReplaceCells(std::unique_ptr<CellSequence> cells);
  virtual CellSequence* GetCells();
  // The last cell; null for a link without cells.
  virtual RiverLinkCell* LastCell();
  // Appends a copy and counts it.
  virtual void AppendCell(const RiverLinkCell& cell);

  std::int32_t id = 0;
  std::int32_t linkProcess = 0;
  std::int32_t cellCount = 0;

 private:
  std::unique_ptr<CellSequence> cells_;
};

using RiverLinkList = std::vector<std::shared_ptr<RiverLink>>;
// Indexed by process number: the cells one process sends to, or receives
// from, each other process, links in run order and cells in link order.
using RiverLinkCellLists = std::vector<std::vector<RiverLinkCell>>;

// The three lists, owned by the control-file object; readers never free them.
struct RiverLinkLists {
  const RiverLinkList* links = nullptr;
  const RiverLinkCellLists* sendLists = nullptr;
  const RiverLinkCellLists* receiveLists = nullptr;
};
