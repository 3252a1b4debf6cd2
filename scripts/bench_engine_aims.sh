#!/usr/bin/env bash
# Runs the benchmarks that measure the engine's hot paths against their aims
# (each our time over SQLite's in the same run, both at default settings,
# durability matched) and prints one table of ratios.
#
#   scripts/bench_engine_aims.sh [REPETITIONS]
#
# With REPETITIONS > 1 every benchmark runs that many times in the one
# process (the large tables are built once) and the table shows medians.
# The heavy sizes (joins and the cleanup without an index, which took
# minutes) run only with QVD_BENCH_HEAVY=1 in the environment; the table
# shows them as skipped otherwise. QVD_BENCH names the program (default build/release/bench/qvd_bench, built
# with `cmake --build build/release --target qvd_bench`); QVD_BENCH_JSON,
# when set, keeps Google Benchmark's JSON report there.
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions="${1:-1}"
program="${QVD_BENCH:-build/release/bench/qvd_bench}"
if [ -n "${QVD_BENCH_JSON:-}" ]; then
  json="$QVD_BENCH_JSON"
else
  json="$(mktemp)"
  trap 'rm -f "$json"' EXIT
fi

# The workloads, one benchmark each (the scan at three data cache limits).
filter='^(BM_Cleanup/1/|BM_CleanupExecSQL/0/|BM_CleanupSqlite/1/|BM_SelectLookupPrepared/between:0/|'
filter+='BM_FindKeyUnique/|BM_IndexWalk/|'
filter+='BM_SelectWhereUnindexed/rows:1000000/|BM_NaturalScan/|BM_DeleteUnindexed/|'
filter+='BM_SqlInsertValues/rows:1000000/|BM_SqlUpdate/|'
filter+='BM_Cleanup/0/|BM_JoinUnindexed/|BM_JoinSmallTables/|BM_JoinChain/)'

"$program" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_out="$json" --benchmark_out_format=json >&2

python3 - "$json" "$repetitions" <<'PY'
import json, re, sys

path, repetitions = sys.argv[1], int(sys.argv[2])
runs = json.load(open(path))["benchmarks"]
wanted = "median" if repetitions > 1 else None
rows = {}
for run in runs:
    if wanted and run.get("aggregate_name") != wanted:
        continue
    if not wanted and run.get("run_type") == "aggregate":
        continue
    rows[run["run_name"]] = run

# (pattern on the run name, workload, aim as our time over SQLite's)
table = [
    (r"BM_Cleanup/1/", "cleanup's three DELETEs, computer_id indexed (10,000/100,000/500,000 rows)", "1.5"),
    (r"BM_CleanupExecSQL/0/", "the same through the query component's ExecSQL, as the tool runs it", "1.5"),
    (r"LookupPrepared/between:0/rows:1000000/", "prepared SELECT by primary key, 1,000,000 rows", "1.5"),
    (r"LookupPrepared/between:0/rows:100000/", "prepared SELECT by primary key, 100,000 rows", "1.5"),
    (r"FindKeyUnique/rows:1000000$", "FindKey through a cursor vs SELECT by rowid, 1,000,000 rows", "1.0"),
    (r"FindKeyUnique/rows:100000$", "FindKey through a cursor vs SELECT by rowid, 100,000 rows", "1.0"),
    (r"IndexWalk/rows:100000/index:1/", "walk of 100,000 records in index order (scattered index)", "3"),
    (r"IndexWalk/rows:100000/index:0/", "walk of 100,000 records in index order (primary index)", "3"),
    (r"SelectWhereUnindexed/rows:1000000/", "SELECT with a WHERE on an unindexed column, 1,000,000 rows", "2"),
    (r"NaturalScan/rows:1000000/cache_x:1/", "natural-order scan of 1,000,000 records", "2"),
    (r"DeleteUnindexed/rows:1000000/", "DELETE of 10,000 of 1,000,000 rows by an unindexed WHERE", "3"),
    (r"SqlInsertValues/rows:1000000/", "INSERT of 1,000,000 rows in one transaction", "2"),
    (r"SqlUpdate/10/", "UPDATE of 10 % of 100,000 rows (unindexed WHERE)", "3"),
    (r"SqlUpdate/100/", "UPDATE of 100 % of 100,000 rows (unindexed WHERE)", "3"),
    (r"BM_Cleanup/0/", "cleanup's three DELETEs, computer_id not indexed", "2"),
    (r"JoinUnindexed/rows:10000/", "equi-join on unindexed columns, 10,000 x 10,000 rows", "3"),
    (r"JoinUnindexed/rows:2000/", "equi-join on unindexed columns, 2,000 x 2,000 rows", "3"),
    (r"JoinSmallTables/tables:2/", "150 2-table joins of ~115 unindexed rows, conditions and ORs", "5"),
    (r"JoinSmallTables/tables:3/", "150 3-table joins of ~115 unindexed rows, conditions and ORs", "5"),
]

def find(pattern):
    for name, run in rows.items():
        if re.search(pattern, name):
            return run
    return None

# The cleanup as the tool runs it (the query component's ExecSQL, connecting
# per statement) and SQLite's form of it are two benchmarks on the same
# tables: their ratio is made here.
tool, peer = find(r"BM_CleanupExecSQL/0/"), find(r"BM_CleanupSqlite/1/")
if tool and peer:
    tool["ratio"] = tool["real_time"] / peer["real_time"]

print(f"{'workload':<80} {'ratio':>8} {'aim':>6}  notes")
for pattern, label, aim in table:
    run = find(pattern)
    if run is None:
        print(f"{label:<80} {'-':>8} {'<=' + aim:>6}  not run")
        continue
    if run.get("error_occurred"):
        print(f"{label:<80} {'-':>8} {'<=' + aim:>6}  {run.get('error_message', 'skipped')}")
        continue
    notes = ""
    if "ms_per_query" in run:
        notes = f"{run['ms_per_query']:.2f} ms per query, SQLite {run['sqlite_ms_per_query']:.2f}"
    if "floor_ratio" in run:
        notes = f"{run['floor_ratio']:.1f}x the pread floor"
    print(f"{label:<80} {run.get('ratio', 0):>8.2f} {'<=' + aim:>6}  {notes}")

print()
print("natural scan of 1,000,000 records, data cache limit times its default (aim: within 20 % of each other)")
base = find(r"NaturalScan/rows:1000000/cache_x:1/")
for factor in (1, 10, 100):
    run = find(rf"NaturalScan/rows:1000000/cache_x:{factor}/")
    if run is None:
        print(f"  {factor:>3}x: not run")
        continue
    per = run["ns_per_record"]
    against = f"{per / base['ns_per_record']:.2f}x the 1x time" if base else ""
    print(f"  {factor:>3}x: {per:8.1f} ns per record, ratio {run.get('ratio', 0):.2f}  {against}")

print()
print("chain joins of 10-row tables by equalities, preparation included (aim: each under 50 ms)")
previous = None
for tables in (16, 32, 64):
    run = find(rf"JoinChain/tables:{tables}/")
    if run is None or run.get("error_occurred"):
        print(f"  {tables:>3} tables: {run.get('error_message', 'skipped') if run else 'not run'}")
        continue
    ms = run["ms_per_query"]
    growth = f", {ms / previous:.1f}x the previous size" if previous else ""
    print(f"  {tables:>3} tables: {ms:10.2f} ms (SQLite {run['sqlite_ms_per_query']:.2f} ms){growth}")
    previous = ms
PY
