// The scheduled-event scan the server makes once a minute: over a store of
// N events none of which is due (the common case: each event's rule is
// tested and nothing starts), for a scan one minute after the previous one
// and for one that makes up the longest gap it looks back over. Events are
// read from the store one at a time under its lock, as the scan does while
// administrators may change them.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/values/calendar.h"
#include "engine/server/config/configuration.h"
#include "engine/server/config/scheduled_events.h"
#include "platform/testing/temp_dir.h"

namespace {

// Events of every kind whose windows lie outside the scanned hours.
void FillEvents(engine::TConfiguration& config, int count) {
  for (int e = 0; e < count; ++e) {
    engine::TConfigEvent event;
    event.ScheduleKind = static_cast<uint8_t>(e % 5);
    event.StartDate = 0;
    event.EndDate = 2958465;
    event.StartTime = 20.0 / 24;
    event.EndTime = 22.0 / 24;
    event.Interval = 1;
    event.DaysOfWeek.fill(true);
    event.Months.fill(true);
    event.DayOfMonth = static_cast<uint8_t>(1 + e % 36);
    event.DayOfWeek = static_cast<uint8_t>(1 + e % 7);
    event.LastRun = 46000;
    config.AddEvent("event" + std::to_string(e), event);
  }
}

// Scans at 10:00 on successive days, each `gap` minutes after a scan that
// only sets the previous minute.
void ScanBench(benchmark::State& state, int gap) {
  platform::testing::TempDir dir;
  engine::TDataEngine engine;
  // A file in a folder that does not exist: filling the store saves nothing.
  engine::TConfiguration config(engine, dir / "absent/bench.scf");
  FillEvents(config, static_cast<int>(state.range(0)));
  engine::TScheduledEvents events(config, {});
  int64_t day = engine::DayFromCivil(2027, 3, 1);
  for (auto _ : state) {
    state.PauseTiming();
    const double ten = static_cast<double>(day) + 10.0 / 24;
    events.ForgetPreviousScan();
    events.ScanAt(ten - gap / 1440.0);
    state.ResumeTiming();
    events.ScanAt(ten);
    ++day;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EventScan(benchmark::State& state) { ScanBench(state, 1); }
void BM_EventScanLongestCatchUp(benchmark::State& state) {
  ScanBench(state, static_cast<int>(engine::kMaxEventCatchUpMinutes));
}

}  // namespace

BENCHMARK(BM_EventScan)->Arg(100)->Arg(1000);
BENCHMARK(BM_EventScanLongestCatchUp)->Arg(100)->Arg(1000);
