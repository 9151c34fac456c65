// One routing description: its routing element with the channels, inflows,
// abstractions and reservoirs, and the set-up rounds over all elements.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "routing/abfluss.h"
#include "routing/abfluss_describe.h"
#include "routing/abfluss_element.h"

namespace {

constexpr std::int32_t kMaxExtraCodes = 9;         // further codes of one SUMTRIB channel
constexpr std::size_t kMaxModusWordLength = 19;    // longest modus word of an inflow
constexpr std::size_t kMaxInflowFileLength = 299;  // longest inflow file name
// The routing step tests an inflow's modus against the literal 3 to treat its water as m3/s handed
// over by an abstraction, so the value of kModusIntern has to stay in step with that test.
constexpr std::int32_t kModusConstant = 1, kModusIntern = 3, kModusExtern = 4;

// The ten values of a channel, in the order they follow their "=": 0 or
// less asks for the channel's default value, so only finiteness is checked.
constexpr InputRange<double> kChannelValues[] = {
    {"kh", -HUGE_VAL, HUGE_VAL}, {"kv", -HUGE_VAL, HUGE_VAL}, {"Bm", -HUGE_VAL, HUGE_VAL}, {"Bv", -HUGE_VAL, HUGE_VAL},
    {"Tm", -HUGE_VAL, HUGE_VAL}, {"Mm", -HUGE_VAL, HUGE_VAL}, {"Mv", -HUGE_VAL, HUGE_VAL}, {"I", -HUGE_VAL, HUGE_VAL},
    {"L", -HUGE_VAL, HUGE_VAL},  {"AE", -HUGE_VAL, HUGE_VAL}};
// The area of a routing subbasin (km2).
constexpr InputRange<double> kSubbasinArea{"AE", 0.0, HUGE_VAL};

}  // namespace

// Ends the read by throwing the code as an int, so callers need no return or fallback value after
// it.
void abflussmodellklasse::DescriptionError(std::int32_t code, const std::string& text) {
  log_ << "FATAL: " << text << "[end-entry]";
  throw code;
}

// Skips to the next "=" wherever it stands and reads the number behind it. The label before the
// "=" is not compared with anything, so values are told apart by their order alone.
double abflussmodellklasse::ReadNumberAfterEquals(DescriptionStream& text, std::int32_t k, const char* what) {
  double value = 0.0;
  if (!text.SkipPast("=") || !text.ReadReal(value))
    DescriptionError(17, "routing description " + std::to_string(k) + " of [" + moduleName_ +
                             "]: no number after a \"=\" for the " + what + ":\n" + text.Text());
  return value;
}

// Reads the ten channel values from the stream's current position, which must lie after the
// channel's code and before its first "=". Afterwards the stream stands behind the tenth number,
// ready for the search for the next channel.
abflussmodellklasse::ChannelNumbers abflussmodellklasse::ReadChannelNumbers(DescriptionStream& text,
                                                                             std::int32_t k,
                                                                             std::int32_t channel) {
  const std::string what = "values of channel " + std::to_string(channel);
  ChannelNumbers v;
  const std::string where =
      "routing description " + std::to_string(k) + " of [" + moduleName_ + "], channel " + std::to_string(channel);
  // n walks kChannelValues in parallel with the pointer list, so both must keep the same order.
  // The third "=", for example, fills mainWidth and is checked under the name "Bm".
  int n = 0;
  for (double* value : {&v.kh, &v.kv, &v.mainWidth, &v.floodWidth, &v.mainDepth, &v.mainManning,
                        &v.floodManning, &v.slope, &v.length, &v.area}) {
    *value = ReadNumberAfterEquals(text, k, what.c_str());
    RequireInRange(log_, controlFileName_, where, kChannelValues[n++], *value, 17);
  }
  return v;
}

// Accepts a tributary only if its code leads to a zone from 1 to zoneCount_ and differs from the
// routing subbasin's own code; otherwise it throws 41. The flag joined changes nothing but the
// line break at the end of the message.
void abflussmodellklasse::CheckTributary(std::int32_t routingCode, std::int32_t channel,
                                         std::int32_t tributary, bool joined) {
  const std::int32_t z = ZoneIndexOf(tributary);
  if (tributary > maxZoneCode_ || z < 1 || z > zoneCount_) {
    log_ << "FATAL: there cant be a tributary with code " << tributary << " for no subbasin (according to zones)"
         << (joined ? "" : "\n") << "[end-entry]";
    throw 41;
  }
  if (tributary == routingCode) {
    log_ << "FATAL: subbasin " << routingCode << ": code of tributary " << channel << " (" << tributary
         << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \n"
            "the same subbasin. Use a reservoir instead."
         << (joined ? "" : "\n") << "[end-entry]";
    throw 41;
  }
}

// Records one link in three places, using the zone index instead of the code. downstream_ has one
// slot per zone, so a later link of the same zone replaces the earlier one, while drainLinks_
// keeps each pair for RefuseNetworkLoops. The code must have passed CheckTributary, because z is
// used as an index unchecked.
void abflussmodellklasse::AppendTributary(std::int32_t code, std::int32_t routingIndex) {
  const std::int32_t z = ZoneIndexOf(code);
  // The list ends with its first entry <= 0; it grows when a network names
  // more tributaries than it was made for.
  auto end = std::find_if(tributaries_.begin(), tributaries_.end(), [](std::int32_t e) { return e <= 0; });
  // At least one entry <= 0 must remain behind the new one to end the list. With 4 slots and 3 in
  // use, end is the last slot, so the list grows to 10: the new zone goes to index 3 and zeros
  // follow it. An empty list grows to 2.
  if (end == tributaries_.end() || end + 1 == tributaries_.end()) {
    // The position is kept as a number because resize may move the storage and invalidate the
    // iterator.
    const std::size_t used = static_cast<std::size_t>(end - tributaries_.begin());
    tributaries_.resize(tributaries_.size() * 2 + 2, 0);
    end = tributaries_.begin() + static_cast<std::ptrdiff_t>(used);
  }
  *end = z;
  downstream_[static_cast<std::size_t>(z)] = routingIndex;
  drainLinks_.emplace_back(z, routingIndex);
}

// Walks the links gathered by AppendTributary with an explicit stack instead of recursion, so a
// long river cannot exhaust the call stack. A loop that spans several descriptions shows up only
// once the links of all of them are recorded.
void abflussmodellklasse::RefuseNetworkLoops() {
  const std::size_t zones = static_cast<std::size_t>(zoneCount_) + 1;
  // into[z] lists the zones that z drains into. Index 0 stays empty because zones count from 1.
  std::vector<std::vector<std::int32_t>> into(zones);
  for (const auto& [from, to] : drainLinks_) into[static_cast<std::size_t>(from)].push_back(to);
  // Depth-first along the flow; a zone met again while still on the path
  // closes a loop.
  enum : char { kUnseen, kOnPath, kDone };
  std::vector<char> state(zones, kUnseen);
  std::vector<std::pair<std::int32_t, std::size_t>> path;  // zone, next link to follow
  for (std::size_t start = 1; start < zones; ++start) {
    if (state[start] != kUnseen) continue;
    path.emplace_back(static_cast<std::int32_t>(start), 0);
    state[start] = kOnPath;
    while (!path.empty()) {
      auto& [zone, next] = path.back();
      const std::vector<std::int32_t>& links = into[static_cast<std::size_t>(zone)];
      // With its last link followed, a zone is done: nothing downstream of it leads back to the
      // path. Later walks pass over it, so two branches meeting in one zone are not taken for a
      // loop, and each zone is put on the path once.
      if (next == links.size()) {
        state[static_cast<std::size_t>(zone)] = kDone;
        path.pop_back();
        continue;
      }
      // The counter advances inside the stack entry, before the emplace_back below, which may move
      // the entries and leave the references zone and next dangling.
      const std::int32_t down = links[next++];
      if (state[static_cast<std::size_t>(down)] == kOnPath) {
        // The loop is the part of the path from the zone met again up to its end. With zones 2, 5,
        // 7 on the path and a link from 7 to 5, the message names the codes of 5, 7 and 5 again,
        // leaving out 2.
        auto first = std::find_if(path.begin(), path.end(), [&](const auto& p) { return p.first == down; });
        std::string loop;
        for (auto p = first; p != path.end(); ++p)
          loop += std::to_string(static_cast<std::int64_t>(zoneTable_[p->first].code)) + " -> ";
        loop += std::to_string(static_cast<std::int64_t>(zoneTable_[down].code));
        log_ << "FATAL: [" << moduleName_ << "]: the river network has a loop over the subbasins " << loop
             << " (each is a tributary of the next): the outflow of a subbasin cannot come back to it"
             << "[end-entry]";
        throw 41;
      }
      if (state[static_cast<std::size_t>(down)] == kUnseen) {
        state[static_cast<std::size_t>(down)] = kOnPath;
        path.emplace_back(down, 0);
      }
    }
  }
}

// Parses one description in passes over the same text: the TG values, then the OL, SUMTRIB and ZL
// channels, then the abstractions and reservoirs, which the element parses itself. Errors leave as
// thrown ints. The element is stored under k before its channels are read, so a throw later on
// leaves a partly filled element behind.
void abflussmodellklasse::ReadDescription(std::int32_t k, const std::string& text) {
  // The labels are counted up front because the element's constructor takes the counts, and the
  // same counts bound the loops below.
  const RoutingElementCounts counts{CountSubstring(text, "OL"), CountSubstring(text, "SUMTRIB"),
                                    CountSubstring(text, "&"),  CountSubstring(text, "ZL"),
                                    CountSubstring(text, "AL"), CountSubstring(text, "SP")};
  const std::string where = "routing description " + std::to_string(k) + " of [" + moduleName_ + "]";
  DescriptionStream d(text);
  std::int32_t code = 0;
  if (!d.SkipPast("TG") || !d.ReadInt(code)) DescriptionError(17, where + ": no subbasin code after \"TG\"");
  const std::int32_t own = ZoneIndexOf(code);
  if (code > maxZoneCode_ || own < 1 || own > zoneCount_) {
    log_ << "FATAL: there is no subbasin with code " << code << "[end-entry]";
    throw 41;
  }
  const double area = ReadNumberAfterEquals(d, k, "area of the routing subbasin");
  RequireInRange(log_, controlFileName_, where + ", TG " + std::to_string(code), kSubbasinArea, area, 17);
  // The test that follows is written as !(share > 0.0) so that a NaN is refused along with 0 and
  // negative values; infinity is caught by isfinite.
  const double share = ReadNumberAfterEquals(d, k, "second value of the routing subbasin");
  // Discharges and areas are divided by it.
  if (!(share > 0.0) || !std::isfinite(share)) {
    log_ << "FATAL: " << where << ": the second value of the TG line of subbasin " << code << " is " << share
         << "; it must be a positive number" << "[end-entry]";
    throw 17;
  }

  // A copy takes the tracer count and table, so settings_ itself stays unchanged for the other
  // elements.
  SubmodelSettings domain = settings_;
  domain.tracerCount = tracerCount_;
  domain.tracerTable = tracerRows_;
  const RoutingZoneLinks links{abfrel_.data(), zoneIndexByCode_, maxZoneCode_, zoneCount_, zoneTable_};
  std::int32_t error = 0;
  elements_[static_cast<std::size_t>(k)] = std::make_unique<routingclass>(
      error, log_, domain, timeStep_, area, share, counts, code, links, lakeSwitch_, startFromState_,
      lakeGlacierShares_);
  // The constructor reports a failure through its first argument, so this test has to come before
  // the element is used.
  if (error != 0) throw error;
  routingclass& element = *elements_[static_cast<std::size_t>(k)];
  // Maps the subbasin's zone to its element; SetUpElements later hands this table to each element.
  elementOfZone_[static_cast<std::size_t>(own)] = k;

  // Adds the model-wide settings shared by all channels. The last argument is 1 for subbasin
  // channels and 0 for inflows.
  auto setChannel = [&](std::int32_t i, std::int32_t channelCode, const std::vector<std::int32_t>& extras,
                        const ChannelNumbers& v, std::int32_t subbasinChannel) {
    element.SetChannelParams(i, channelCode, extras, splitCount_, comparisonFlag_, v.kh, v.kv, v.mainWidth,
                             v.floodWidth, v.mainDepth, v.mainManning, v.floodManning, v.slope, v.length, v.area,
                             smallestSpecificDischarge_, largestSpecificDischarge_, tableRows_, subbasinChannel);
  };
  // The number runs on through all kinds without restarting. With two OL, one SUMTRIB, one ZL and
  // one AL, the channels are 1 to 4, the inflow being 4, and the abstraction is 5. The routing
  // step finds its inflows by this order, so the passes must not be swapped.
  std::int32_t i = 0;  // channels, then abstractions, then reservoirs
  for (std::int32_t n = 0; n < counts.singles; ++n) {
    std::int32_t tributary = 0;
    if (!d.SkipPast("OL") || !d.ReadInt(tributary)) DescriptionError(17, where + ": no subbasin code after \"OL\"");
    ++i;
    CheckTributary(code, i, tributary, false);
    setChannel(i, tributary, {}, ReadChannelNumbers(d, k, i), 1);
    AppendTributary(tributary, own);
  }
  // Each kind is searched from the start again, so OL, SUMTRIB and ZL entries may be mixed in the
  // text.
  d.Rewind();
  for (std::int32_t n = 0; n < counts.joined; ++n) {
    std::int32_t first = 0;
    if (!d.SkipPast("SUMTRIB") || !d.ReadInt(first))
      DescriptionError(17, where + ": no subbasin code after \"SUMTRIB\"");
    ++i;
    CheckTributary(code, i, first, true);
    // Further codes follow the first one, joined by "&" without blanks.
    const std::string list(d.TextUntil(" (k"));
    std::vector<std::int32_t> extras;
    for (std::size_t p = list.find('&'); p != std::string::npos; p = list.find('&', p + 1)) {
      DescriptionStream next(list.substr(p + 1));
      std::int32_t extra = 0;
      if (!next.ReadInt(extra)) DescriptionError(17, where + ": no subbasin code after \"&\" in \"" + list + "\"");
      // Tested before the code is stored: the ninth further code still fits and the tenth is
      // refused, so a channel joins at most ten subbasins including the first.
      if (static_cast<std::int32_t>(extras.size()) == kMaxExtraCodes) {
        log_ << "FATAL: subbasin " << code << ": more than " << kMaxExtraCodes
             << " further codes joined by \"&\" in one SUMTRIB channel (" << list << ")" << "[end-entry]";
        throw 41;
      }
      // Each member is checked and linked on its own, although all of them share one channel and
      // one set of ten values.
      CheckTributary(code, i, extra, true);
      extras.push_back(extra);
      AppendTributary(extra, own);
    }
    setChannel(i, first, extras, ReadChannelNumbers(d, k, i), 1);
    AppendTributary(first, own);
  }
  d.Rewind();
  for (std::int32_t n = 0; n < counts.inflows; ++n) {
    std::int32_t number = 0;
    if (!d.SkipPast("ZL") || !d.ReadInt(number)) DescriptionError(17, where + ": no inflow number after \"ZL\"");
    ++i;
    // Routing addresses an inflow as zone zoneCount + number, so a number outside 1 to
    // totals_.inflows would point to a wrong slot.
    if (number > totals_.inflows) {
      log_ << "FATAL: there is/are only " << totals_.inflows << " inflow(s) for the entire basin,\n"
           << " but the codes ranges from 1 to at least " << number << "! in " << moduleName_ << "[end-entry]";
      throw 42;
    }
    if (number < 1) {
      log_ << "FATAL: inflow number " << number << " in " << where << ": inflows are numbered from 1 to "
           << totals_.inflows << "[end-entry]";
      throw 42;
    }
    std::string word;
    if (!d.SkipPast("=")) DescriptionError(17, where + ": no \"=\" with the modus of inflow " + std::to_string(number));
    d.ReadWord(word);
    // 0 stands for "not recognised": an unknown word and one that is too long both leave it there
    // and are refused below.
    std::int32_t modus = 0;
    if (word.size() <= kMaxModusWordLength) {
      if (word == "constant") modus = kModusConstant;
      if (word == "extern") modus = kModusExtern;
      if (word == "intern") modus = kModusIntern;
    }
    if (modus == 0) {
      log_ << "FATAL: the modus \"" << word << "\" is not supported for inflow " << number << "[end-entry]";
      throw 42;
    }
    // Only the values that belong to the modus are read. The others go to SetZuflussModus as 0 or
    // empty, and "intern" reads none at all.
    double constant = 0.0;
    std::string fileName;
    std::int32_t row = 0, column = 0;
    const std::string inflow = where + ", inflow " + std::to_string(number);
    if (modus == kModusConstant && !d.ReadReal(constant))
      DescriptionError(17, inflow + ": no discharge after \"constant\"");
    if (modus == kModusExtern) {
      if (!d.ReadWord(fileName)) DescriptionError(17, inflow + ": no file name after \"extern\"");
      if (fileName.size() > kMaxInflowFileLength) {
        log_ << "FATAL: string is too long (max. " << kMaxInflowFileLength << " chars for an inflow file name):\n"
             << fileName << "[end-entry]";
        throw 40;
      }
      if (!d.ReadInt(row) || !d.ReadInt(column))
        DescriptionError(17, inflow + ": no row and column after the file name " + fileName);
    }
    element.SetZuflussModus(i, number, modus, fileName, row, constant, column, settings_.startDate);
    // An inflow is not a subbasin, so no AppendTributary follows and it takes no part in the loop
    // search.
    setChannel(i, number, {}, ReadChannelNumbers(d, k, i), 0);
  }
  // One stream serves all abstractions, so each call can go on where the one before stopped. The
  // reservoirs get a fresh stream because they are searched from the start of the text.
  DescriptionStream abstractions(text);
  for (std::int32_t n = 0; n < counts.abstractions; ++n)
    element.SetAblaufModus(controlFile_.get(), ++i, abstractions, splitCount_, settings_.startDate);
  DescriptionStream reservoirs(text);
  for (std::int32_t n = 0; n < counts.reservoirs; ++n)
    element.SetSpeicherParams(controlFile_.get(), ++i, reservoirs, splitCount_);
}

// Runs three rounds, each finished for all elements before the next begins, so the lake registry
// and the connection table are filled by everyone before the second round starts. Elements count
// from 1.
void abflussmodellklasse::SetUpElements() {
  // Indexed by subbasin code, hence one slot more than the highest code. 0 means not connected; a
  // channel whose code has another value here is passed on unrouted.
  connections_.assign(static_cast<std::size_t>(maxZoneCode_) + 1, 0);
  std::FILE* const file = controlFile_.get();
  for (std::size_t k = 1; k < elements_.size(); ++k) {
    elements_[k]->ReadReservoirRules(file);
    elements_[k]->RegisterLakes(lakeRegistry_);
    elements_[k]->RegisterLastConnection(&connections_);
  }
  for (std::size_t k = 1; k < elements_.size(); ++k) {
    elements_[k]->InitReservoirOutflows();
    elements_[k]->ReadAbstractionRules(file);
  }
  for (std::size_t k = 1; k < elements_.size(); ++k) {
    elements_[k]->CheckSubbasinArea();
    elements_[k]->WriteWQTables();
    // These calls hand over raw pointers into the vectors; a pointer kept by an element would
    // dangle if a vector were resized afterwards.
    elements_[k]->SetIrrigationLimits(maxirrigRows_.data(), maxirrigFromReservoirsRows_.data());
    elements_[k]->SetRoutedZones(elementOfZone_.data());
  }
}
