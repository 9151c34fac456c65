/*
 * Turns river cells into fixed byte records and back, and keeps the cell sequence of a link.
 * Packing and unpacking mirror each other offset by offset, so a change to one needs the same
 * change in the other. A link starts with an empty sequence, which callers extend, swap for
 * another or reach through a raw pointer that the link still owns.
 */
#include "control/riverlink.h"

#include <bit>
#include <utility>

namespace {

void PutInt32(unsigned char* wire, std::int32_t value) {
  // Shifting the unsigned value gives the same bytes on any host: 258 becomes 2, 1, 0, 0 and -1
  // becomes four bytes of 255.
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) wire[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::int32_t GetInt32(const unsigned char* wire) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(wire[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

void PutDouble(unsigned char* wire, double value) {
  // Takes the bit pattern instead of converting the number, so no digits are lost.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) wire[i] = static_cast<unsigned char>(bits >> (8 * i));
}

double GetDouble(const unsigned char* wire) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(wire[i]) << (8 * i);
  return std::bit_cast<double>(bits);
}

}  // namespace

void PackRiverLinkCell(const RiverLinkCell& cell, unsigned char* wire) {
  PutInt32(wire + 0, cell.row);
  PutInt32(wire + 4, cell.column);
  PutInt32(wire + 8, cell.linkId);
  PutInt32(wire + 12, cell.regionProcess);
  PutInt32(wire + 16, cell.linkProcess);
  PutInt32(wire + 20, cell.indexInLink);
  PutDouble(wire + 24, cell.elevation);
}

RiverLinkCell UnpackRiverLinkCell(const unsigned char* wire) {
  RiverLinkCell cell;
  cell.row = GetInt32(wire + 0);
  cell.column = GetInt32(wire + 4);
  cell.linkId = GetInt32(wire + 8);
  cell.regionProcess = GetInt32(wire + 12);
  cell.linkProcess = GetInt32(wire + 16);
  cell.indexInLink = GetInt32(wire + 20);
  cell.elevation = GetDouble(wire + 24);
  return cell;
}

RiverLink::RiverLink(std::int32_t id, std::int32_t linkProcess)
    : id(id), linkProcess(linkProcess), cells_(std::make_unique<CellSequence>()) {}

// Null is accepted: GetCells then returns null until AppendCell makes a new sequence.
void RiverLink::ReplaceCells(std::unique_ptr<CellSequence> cells) { cells_ = std::move(cells); }

RiverLink::CellSequence* RiverLink::GetCells() { return cells_.get(); }

RiverLinkCell* RiverLink::LastCell() {
  if (!cells_ || cells_->empty()) return nullptr;
  // Points into the vector, so an append that reallocates or a replacement leaves it dangling.
  return &cells_->back();
}

void RiverLink::AppendCell(const RiverLinkCell& cell) {
  if (!cells_) cells_ = std::make_unique<CellSequence>();
  cells_->push_back(cell);
  ++cellCount;
}
