#pragma once
// `routingclass`: one routing element, a routing subbasin with the channels
// that bring water to its outlet (single tributaries "OL", joined tributaries
// "SUMTRIB", inflows "ZL"), its abstractions and reservoirs. Elements route in
// the order of their descriptions; each reads what the elements above it left
// in the routing model's per-zone arrays.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobj.h"
#include "framework/teilmod.h"
#include "framework/timeseries.h"
#include "routing/abfluss.h"
#include "routing/abfluss_describe.h"
#include "routing/abfluss_wqtable.h"
#include "routing/ablauf.h"
#include "routing/speicher.h"
#include "unsatzone/riverflow.h"

// How many channels and entries a routing description holds.
struct RoutingElementCounts {
  std::int32_t singles = 0;     // nOL
  std::int32_t joined = 0;      // nSUM
  std::int32_t extraCodes = 0;  // further codes of all SUMTRIB channels together
  std::int32_t inflows = 0;     // nZL
  std::int32_t abstractions = 0;  // nAL
  std::int32_t reservoirs = 0;    // nSP
};

// The routing model's shared zone tables; every element reads and changes
// them, the routing model owns them.
struct RoutingZoneLinks {
  // [0][z]: relative area of zone z (entry 0: total model area, km2);
  // [1][z]: its share factor.
  double** zoneAreas = nullptr;
  const std::int32_t* zoneIndexByCode = nullptr;
  std::int32_t maxZoneCode = 0;
  std::int32_t zoneCount = 0;  // nzones; inflow k uses the pseudo index nzones + k
  ZoneRecord* zoneRecords = nullptr;
};

// One channel of the element (number 0: the routing subbasin itself).
struct RoutingChannel {
  std::int32_t code = 0;  // subbasin code, or the inflow number of a ZL channel
  std::vector<std::int32_t> extraCodes;  // further subbasins of a SUMTRIB channel
  double share = 0.0;
  ChannelValues values;
  WQTable table;
  // Per sub-channel 1..X (index 0 and X + 1 spare): last write position in the
  // delay line, flood-plain share of the last step, one value per tracer index.
  std::vector<std::int32_t> writePosition;
  std::vector<double> floodPlainShare;
  std::vector<std::vector<double>> tracerValues;  // [tracer 0..T][sub-channel]
  // Sub-step states, rows 0..X+1 of S + 2 columns.
  std::vector<std::vector<double>> states;
};

class routingclass : public modelobject {
 public:
  // domain: the model domain, process layout, grid pool, tracers and start
  // date of the routing model. dt in minutes; area in km2 and shareFactor are
  // the two values of the description; code the routing subbasin;
  // lakeGlacierShares the cells' shares under glaciers, which the lakes leave
  // out (null: none). Failures go to error (1: memory).
  routingclass(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& domain, double dt,
               double area, double shareFactor, const RoutingElementCounts& counts,
               std::int32_t code, const RoutingZoneLinks& zones, std::int32_t lakeSwitch,
               std::int32_t lakeStartSwitch, double** lakeGlacierShares = nullptr);

  // The element's block of the storage state file; false when a write
  // failed.
  virtual bool WriteStorageBlock(std::FILE* file);
  // mode 2: blocks with the stored channel structure, 1: the older layout
  // without it. Failures: 71.
  virtual void ReadStorageBlock(std::FILE* file, const std::string& path, std::int32_t mode, double storedStep);
  // Converts the values of storedCount stored sub-channels to the current
  // currentCount: current sub-channels floor((i-1)f)+1..floor(if), f =
  // currentCount / storedCount, take ratio times the mean of the stored
  // values that map onto them (several stored ones when the range of a
  // stored sub-channel is empty). read(i, value) gives stored sub-channel
  // i's value (false: unreadable); fill(k, value) sets current k's.
  virtual bool ResampleStorageBlock(std::int32_t storedCount, std::int32_t currentCount, double ratio,
                                    const std::function<bool(std::int32_t, double&)>& read,
                                    const std::function<void(std::int32_t, double)>& fill);
  // The irrigation's surface-water zone records; not owned.
  virtual void SetZoneTable(ZoneRecord* table);
  // Keeps the table (not owned) and fills the records of every subbasin that
  // an OL or SUMTRIB channel routes.
  virtual void SetRiverflowTable(riverflow_table* table, std::int32_t elementNumber);
  virtual void FillRiverflowTable();
  virtual std::int32_t MaxStorageElements(std::int32_t atLeast);
  // Row 1..n+1 of channel i's table for a discharge in mm per routing step.
  virtual std::int32_t WQTableRow(std::int32_t channel, double q_mm);
  // Largest of entries 1..S (entry 1 when S <= 1).
  virtual double MaxOfSubSteps(const double* values);
  virtual double GetStepAbstraction();
  virtual double MultiplyValues(double a, double b);
  // Mean of c1 and c2 weighted by |w1| and |w2|; 0 when both weights are 0.
  virtual double MixByWeights(double c1, double c2, double w1, double w2);
  virtual double ScaleByDifference(double a, double b, double c);
  // One row of every external inflow file into the routed values of its
  // pseudo index; the row's date must be the step's (36), the file must hold
  // it (39).
  virtual void ReadInflows(std::int64_t minute, std::int64_t hour, std::int64_t day,
                           std::int64_t month, std::int64_t year);
  virtual void FlushElementOutputs();
  // The "SP" after the description's position: reservoir i - nOL - nSUM -
  // nZL - nAL reads its values from there.
  virtual void SetSpeicherParams(std::FILE* controlFile, std::int32_t i, DescriptionStream& description,
                                 std::int32_t splitCount);
  virtual void ReadReservoirRules(std::FILE* controlFile);
  virtual void RegisterLakes(LakeRegistry& registry);
  // Keeps the table of hydraulic connections (not owned) and enters the
  // last reservoir's connection in it.
  virtual void RegisterLastConnection(HydraulicConnectionTable* table);
  // The first outflow of every reservoir, at most its volume in one step.
  virtual void InitReservoirOutflows();
  virtual void ReadAbstractionRules(std::FILE* controlFile);
  // The "AL" after the description's position: abstraction i - nOL - nSUM -
  // nZL reads its modus from there.
  virtual void SetAblaufModus(std::FILE* controlFile, std::int32_t i, DescriptionStream& description,
                              std::int32_t splitCount, const ModelDate& start);
  // Inflow channel i: modus 1 constant (m3/s), 3 intern, 4 extern (the file
  // positioned at the start date, searched from its line row on; column
  // only enters the check of the file's columns). Failures: 37, 38.
  virtual void SetZuflussModus(std::int32_t i, std::int32_t number, std::int32_t modus,
                               const std::string& fileName, std::int32_t row, double constant,
                               std::int32_t column, const ModelDate& start);
  // Channel i's values (<= 0: defaults) and water level-discharge table;
  // extraCodes: the further subbasins of a SUMTRIB channel; subbasinChannel:
  // 1 for OL and SUMTRIB, 0 for inflows. Returns E, the channel's storage
  // elements. qmin, qmax or n not positive end with 17.
  virtual std::int32_t SetChannelParams(std::int32_t channel, std::int32_t code,
                                        const std::vector<std::int32_t>& extraCodes,
                                        std::int32_t splitCount, std::int32_t comparisonFlag,
                                        double kh, double kv, double mainWidth, double floodWidth,
                                        double mainDepth, double mainManning, double floodManning,
                                        double slope, double length, double area, double qmin,
                                        double qmax, double rowCount, std::int32_t subbasinChannel);
  virtual void CheckSubbasinArea();
  // km2 of the cells whose water the zone's mm refer to: its relative area
  // (everything routed into it once its element is set up) over its share
  // factor, times the model's area.
  double ZoneAreaKm2(std::int32_t zoneIndex) const;
  // One table file per channel in the working directory.
  virtual void WriteWQTables();
  virtual double ManningVelocity(double discharge, double width, double& depth, double& radius,
                                 double& velocity, double manning, double rootOfSlope,
                                 double tolerance, std::int32_t limit);
  virtual void RouteChannels(std::int64_t year, std::int64_t month, std::int64_t day,
                             std::int64_t hour, std::int64_t minute);
  // routed [tracer][zone], input [tracer][sub-step][zone] and the delay-line
  // table [tracer][zone] are the routing model's; the element creates the
  // lines of its channels there and owns them. observedRow: the observed
  // values of the step by column (null: none); observedColumns: column per
  // subbasin code (0: none).
  virtual void InitChannelBuffers(double** routed, double*** input, double*** delayLines,
                                  const double* observedRow, const std::int32_t* observedColumns);
  virtual void InitSubChannelStates();
  // Per tracer index and zone index; not owned.
  virtual void SetIrrigationLimits(double** maxirrig, double** maxirrigFromReservoirs);
  // Element per zone index (0: no element routes the zone); not owned. A
  // zone without an element takes its irrigation water from the channel that
  // carries it. Without the table every tributary is such a zone.
  void SetRoutedZones(const std::int32_t* elementOfZone) { elementOfZone_ = elementOfZone; }
  // Enters into maxirrig the river water this element can give to
  // irrigation in the coming step, whatever runs off in it: the water its
  // channels already hold (mm per step over each irrigated subbasin).
  void OfferRiverWater();
  // Enters into each river record the water the soil may take from the
  // channel that carries the subbasin (riverflow_table::soil_offer).
  void OfferSoilWater();
  // Takes up to wanted mm (over the channel) of channel i's held water the
  // soil may take; returns what it took. wanted < 0: returns all of it and
  // takes nothing.
  double DrawHeldWater(int i, double wanted);
  // m3/s over area km2 during dt minutes -> mm per step.
  virtual double ConvertM3sToMM(double discharge, double area, double dt);
  // mm per step over area km2 during dt minutes -> m3/s.
  virtual double ConvertMMToM3s(double depth, double area, double dt);
  virtual void AppendReservoirs(ReservoirList& reservoirs);
  void Release() override;

  // What the routing model needs to bind intern inflows to abstractions and
  // to size its warm-up.
  std::int32_t Code() const { return code_; }
  double Area() const { return area_; }
  double ShareFactor() const { return shareFactor_; }
  std::int32_t InflowCount() const { return counts_.inflows; }
  std::int32_t InflowNumber(std::int32_t k) const { return inflowNumbers_[static_cast<std::size_t>(k)]; }
  std::int32_t InflowModus(std::int32_t k) const { return inflowModi_[static_cast<std::size_t>(k)]; }
  std::int32_t AbstractionCount() const { return counts_.abstractions; }
  std::int32_t AbstractionNumber(std::int32_t k) const { return abstractionNumbers_[static_cast<std::size_t>(k)]; }
  AL_class& Abstraction(std::int32_t k) { return *abstractions_[static_cast<std::size_t>(k)]; }
  // Zone index of the first OL tributary; 0 without one.
  std::int32_t FirstSingleTributaryZone() const {
    return counts_.singles > 0 ? ZoneIndex(channels_[1].code) : 0;
  }
  // Largest travel time (h) through any of the element's channels; 0
  // without channels.
  double LargestFlowTime() const;

 protected:
  std::int32_t ChannelCount() const { return counts_.singles + counts_.joined + counts_.inflows; }
  bool IsJoined(int i) const { return i > counts_.singles && i <= counts_.singles + counts_.joined; }
  bool IsInflow(int i) const { return i > counts_.singles + counts_.joined; }
  // Zone index of a subbasin code; 0 for a code outside the zone grid's.
  std::int32_t ZoneIndex(std::int32_t code) const;
  // Visits the subbasin codes of an OL or SUMTRIB channel: the extra codes
  // first, then its own.
  template <typename Visit>
  void ForEachSubbasin(int i, Visit visit) const {
    for (std::int32_t code : channels_[static_cast<std::size_t>(i)].extraCodes) visit(code);
    visit(channels_[static_cast<std::size_t>(i)].code);
  }
  // The own input of an element without channels, made by the first "AL" or
  // "SP" hand-over; operation ends the allocation message.
  void CreateOwnInput(std::int32_t splitCount, const char* operation);
  // Hands every reservoir the element's context and, with lakes, the lake
  // grids, which must hold every row here (33 otherwise).
  void InitReservoirs(const SubmodelSettings& domain);
  double** LakeGrid(const std::string& name, bool required);
  // Runs allocate(); running out of memory logs the array's number, throws 1.
  void AllocateNumbered(int number, const std::function<void()>& allocate);
  // The own input and the channel series for S sub-steps.
  void CreateStepSeries();
  // Observed water of a subbasin code in mm per step over areaKm2, when the
  // comparison flag asks for one and a value above -9999 exists.
  bool ObservedWater(std::int32_t code, double areaKm2, double& mm);
  // Creates the delay lines of zone z for a channel of E storage elements,
  // filled with value per tracer (water: water).
  void CreateDelayLines(std::int32_t z, std::int32_t storageElements, double water);
  // Channel i is hydraulically connected to a reservoir: not routed.
  bool IsConnected(int i) const;
  // Translation and retention of channel i's series through its sub-channels.
  void RouteSubChannels(int i);
  // Adds channel i's outflow series to the own input.
  void AddToOutlet(int i, double joinedWeight);
  // Channel i's outflow (series units) -> mm over the routing subbasin.
  double OutletFactor(int i, double joinedWeight) const;
  // Relative area / share factor of a zone: the weight of a joined member.
  double JoinedWeight(std::int32_t z) const { return zones_.zoneAreas[0][z] / zones_.zoneAreas[1][z]; }
  bool IsRoutedZone(std::int32_t z) const {
    return elementOfZone_ != nullptr ? elementOfZone_[z] > 0 : z == ZoneIndex(code_);
  }
  // Per sub-step 1..S (series units) the outflow channel i gives in the
  // coming step whatever enters it.
  void HeldOutflow(int i, std::vector<double>& held) const;
  // Irrigation of the tributaries without an element, from channel i's
  // outflow series.
  void IrrigateFromChannel(int i, double joinedWeight);
  // The river water the soil took from the subbasins channel i carries:
  // from their inflow, what it lacks from the channel's held water.
  void TakeSoilWater(int i);
  // Hands m3/s (concentrations of the routing subbasin) to the intern inflow
  // fed by abstraction number.
  void FeedInternInflow(std::int32_t number, double discharge);
  // Abstractions, then reservoirs, on the outlet; R: m3 the irrigation takes
  // from the reservoirs.
  void AbstractAndStore(const ModelDate& date, double reservoirIrrigation);

  std::int32_t code_ = 0;     // routing subbasin
  double area_ = 0.0;         // km2
  double shareFactor_ = 1.0;  // F
  double dt_ = 0.0;           // minutes of the routing step
  RoutingElementCounts counts_;
  RoutingZoneLinks zones_;
  std::int32_t tracerCount_ = 0;
  TracerDescriptor* tracers_ = nullptr;  // rows 0..tracerCount_, not owned
  std::int32_t lakeSwitch_ = 0, lakeStartSwitch_ = 0;
  double** lakeGlacierShares_ = nullptr;

  std::vector<RoutingChannel> channels_;  // 0..nOL+nSUM+nZL
  std::int32_t splitCount_ = 1;           // S, sub-steps per routing step
  std::int32_t comparisonFlag_ = 0;       // 0, 1 observed mm, 2 observed m3/s
  // Own input and channel series, [tracer 0..T][sub-step 0..S].
  std::vector<std::vector<double>> ownInput_, series_;
  // Per-tracer work values (hand-overs of abstractions and reservoirs).
  std::vector<double> work1_, work2_, work3_, work4_;

  std::vector<std::int32_t> inflowNumbers_, inflowModi_;  // 1..nZL
  std::vector<std::unique_ptr<TimeSeriesReader>> inflowReaders_;
  std::vector<std::vector<double>> inflowValues_;  // [tracer][inflow]
  ModelDate lastInflowDate_;
  std::vector<std::int32_t> abstractionNumbers_;
  std::vector<std::unique_ptr<AL_class>> abstractions_;  // 1..nAL
  double stepAbstraction_ = 0.0;
  std::vector<std::int32_t> reservoirNumbers_;
  std::vector<std::unique_ptr<SP_class>> reservoirs_;  // 1..nSP

  // The routing model's working copy [tracer 0..T][zone or pseudo index],
  // its sub-step buffers [tracer][sub-step 1..S][zone] and delay lines
  // [tracer][zone]; handed over by InitChannelBuffers, not owned.
  double** routed_ = nullptr;
  double*** input_ = nullptr;
  double*** delayLines_ = nullptr;
  std::vector<std::vector<double>> lineStorage_;  // the lines this element created
  std::vector<std::pair<std::int32_t, std::int32_t>> lineSlots_;  // their [tracer][zone]
  const double* observedRow_ = nullptr;
  const std::int32_t* observedColumns_ = nullptr;
  const HydraulicConnectionTable* connections_ = nullptr;
  ZoneRecord* irrigationZones_ = nullptr;
  const std::int32_t* elementOfZone_ = nullptr;
  // Per sub-step: one channel's and the outlet's held outflow.
  std::vector<double> heldChannel_, heldOutlet_;
  std::vector<double> soilFlow_;  // a subbasin's inflow per sub-step while the soil's water is taken
  double** maxirrig_ = nullptr;
  double** maxirrigFromReservoirs_ = nullptr;
  riverflow_table* riverflowTable_ = nullptr;
};
