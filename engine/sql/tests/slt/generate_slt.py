#!/usr/bin/env python3
"""Writes the sqllogictest scripts of this folder, with SQLite as the oracle.

Run by hand from the top folder when the cases change (never by the tests):

    python3 engine/sql/tests/slt/generate_slt.py

Each script builds tables tab0..tab4 of the same random rows, tab0 without
secondary indexes and tab1..tab4 with different single, compound and
descending indexes, then asks every query of all five tables under one
label, so an index path that answers differently from a table scan fails
twice: against SQLite's rows and against its label.

  commute         WHERE clauses and their mirror images (operands of
                  comparisons, AND and OR swapped)
  between         BETWEEN and NOT BETWEEN beside their spelled-out ranges
  orderby         ORDER BY (ASC, DESC, several keys), LIMIT, rows sorted
  orderby_nosort  the same with a total order, compared in the given order
  delete          DELETE with those WHERE clauses, the rows left checked
  case            CASE, IF, IFNULL, COALESCE and NULLIF in every clause,
                  written by hand over a small table with NULLs (read only
                  by IS [NOT] NULL, COALESCE and IFNULL); where this engine
                  answers otherwise by its documented rules (docs/engine.md,
                  "Differences from common SQL"), its answer stands beside
                  SQLite's under onlyif / skipif qvdatfix

Only what both engines mean alike is generated: no NULL anywhere (NULL =
NULL is true in this engine's two-valued logic), no '' (NULL here), no
division (integer division differs: 7/2 is 3.5 here), texts of lower-case
ASCII letters (byte order on both sides), LIKE case-sensitive on both
sides, small integers far from overflow, LIMIT only where ORDER BY makes
the rows a total order. Left out as the dialect's own: OFFSET (TOP takes
none), ORDER BY of a column the select list does not hold (refused), and
INSERT of several rows in one VALUES list (one row per INSERT here).
"""

import hashlib
import os
import random
import re
import sqlite3

HERE = os.path.dirname(os.path.abspath(__file__))
HASH_THRESHOLD = 8
ROWS = 15  # rows inserted one by one; three self-inserts make eight times as many
# The self-inserts: each copies every row with new keys and columns
# shuffled or shifted by exact amounts: 120 rows (the indexes on the text
# columns still span more than one page of 4,096 bytes) for 18 INSERT
# records. Every query reads all five tables, so the rows and the query
# counts below set how long the scripts run (each query pays for its
# preparation and its result table besides its rows).
DOUBLINGS = [
    "pk + 200, col3, col4, col5, col0, col1, col2",
    "pk + 400, col0 + 3, col1 + 0.5, col5, col3 - 2, col4 + 0.25, col2",
    "pk + 800, 99 - col3, col4, col2, col0 + 1, col1, col5",
]
MAX_PK = 1600
# Queries (each asked of all five tables) per script, and rounds of five
# DELETEs for the delete script.
COMMUTE_QUERIES = 14
BETWEEN_QUERIES = 12
ORDERBY_QUERIES = 16
DELETE_ROUNDS = 5
# Conditions drawn for each commute query (the one kept brings most forms).
CANDIDATES = 100
TABLES = ["tab0", "tab1", "tab2", "tab3", "tab4"]
INT_COLUMNS = ["pk", "col0", "col3"]
FLOAT_COLUMNS = ["col1", "col4"]
TEXT_COLUMNS = ["col2", "col5"]
WORDS = ["ab", "abc", "b", "ba", "bca", "c", "cab", "d", "da", "e", "ea", "f"]
# Secondary indexes of tab1..tab4 (tab0 has only its primary key).
INDEXES = {
    "tab1": [["col0"], ["col1"], ["col3"], ["col4"], ["col2"]],
    "tab2": [["col0", "col1"], ["col3", "col4"], ["col5", "col0"]],
    "tab3": [["col0 DESC"], ["col1 DESC"], ["col3"], ["col4 DESC", "col3"]],
    "tab4": [["col4"], ["col3 DESC", "col0"], ["col1", "col0 DESC"], ["col2 DESC"], ["col5"]],
}


def format_value(value, letter):
    """The printed form of a value, as the runner prints ours."""
    if value is None:
        return "NULL"
    if letter == "I":
        if isinstance(value, float):
            return str(int(value))
        if isinstance(value, str):
            digits = ""
            for i, c in enumerate(value.lstrip()):
                if c.isdigit() or (i == 0 and c in "+-"):
                    digits += c
                else:
                    break
            try:
                return str(int(digits))
            except ValueError:
                return "0"
        return str(value)
    if letter == "R":
        return "%.3f" % float(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        text = "%.15g" % value
        return text + ".0" if all(c in "-0123456789" for c in text) else text
    if value == "":
        return "(empty)"
    return "".join(c if 0x20 <= ord(c) <= 0x7E else "@" for c in value)


class Script:
    def __init__(self, name, seed, hash_threshold=HASH_THRESHOLD):
        self.name = name
        self.random = random.Random(seed)
        self.db = sqlite3.connect(":memory:")
        self.db.execute("PRAGMA case_sensitive_like = ON")
        self.hash_threshold = hash_threshold
        self.lines = ["# " + name + ": generated by generate_slt.py with SQLite as the oracle; do not edit", "",
                      "hash-threshold %d" % hash_threshold, ""]
        self.records = 0
        self.labels = 0

    def comment(self, text):
        self.lines += ["# " + line for line in text.split("\n")] + [""]

    def statement(self, sql, error=False, oracle=None):
        """`oracle`: the same statement in SQLite's words, when they differ."""
        failed = False
        try:
            self.db.execute(oracle or sql)
        except sqlite3.Error:
            failed = True
        assert failed == error, sql
        self.lines += ["statement error" if error else "statement ok", sql, ""]
        self.records += 1

    def own_statement(self, sql, error):
        """A statement only this engine runs ("onlyif qvdatfix"): SQLite
        would store what this engine refuses, so its tables stay as they
        are, as they must here."""
        self.lines += ["onlyif qvdatfix", "statement error" if error else "statement ok", sql, ""]
        self.records += 1

    def query(self, sql, types, sort, label=None, oracle=None, condition=None, values=None):
        """Asks `sql` (`oracle` on SQLite when the words differ). `values`:
        the answer given instead of SQLite's, for a record that only this
        engine runs (`condition` "onlyif qvdatfix")."""
        if values is None:
            rows = self.db.execute(oracle or sql).fetchall()
            assert all(len(row) == len(types) for row in rows), sql
            values = [format_value(v, types[i]) for row in rows for i, v in enumerate(row)]
        else:
            assert condition == "onlyif qvdatfix", sql
        if sort == "rowsort":
            n = len(types)
            grouped = sorted(values[i:i + n] for i in range(0, len(values), n))
            values = [v for row in grouped for v in row]
        elif sort == "valuesort":
            values.sort()
        head = "query %s %s" % (types, sort) + (" " + label if label else "")
        self.lines += ([condition] if condition else []) + [head, sql, "----"]
        if len(values) > self.hash_threshold:
            digest = hashlib.md5("".join(v + "\n" for v in values).encode()).hexdigest()
            self.lines.append("%d values hashing to %s" % (len(values), digest))
        else:
            self.lines += values
        self.lines.append("")
        self.records += 1
        return values

    def new_label(self):
        self.labels += 1
        return "label-%d" % self.labels

    # --- tables -------------------------------------------------------------------------------------
    def tables(self):
        r = self.random
        columns = "pk INTEGER PRIMARY KEY, col0 INTEGER, col1 FLOAT, col2 TEXT, col3 INTEGER, col4 FLOAT, col5 TEXT"
        self.statement("CREATE TABLE tab0(%s)" % columns)
        for pk in r.sample(range(0, 200), ROWS):
            row = [pk, r.randint(0, 99), round(r.uniform(0, 100), 2), "'%s'" % r.choice(WORDS), r.randint(0, 99),
                   round(r.uniform(0, 100), 2), "'%s'" % r.choice(WORDS)]
            self.statement("INSERT INTO tab0 VALUES(%s)" % ",".join(str(v) for v in row))
        for columns_copied in DOUBLINGS:
            self.statement("INSERT INTO tab0 SELECT %s FROM tab0" % columns_copied)
        for table in TABLES[1:]:
            self.statement("CREATE TABLE %s(%s)" % (table, columns))
            for n, keys in enumerate(INDEXES[table]):
                self.statement("CREATE INDEX idx_%s_%d ON %s (%s)" % (table, n, table, ", ".join(keys)))
            self.statement("INSERT INTO %s SELECT * FROM tab0" % table)
        # A repeated primary key is refused by both.
        pk = self.db.execute("SELECT pk FROM tab0 LIMIT 1").fetchone()[0]
        self.statement("INSERT INTO tab1 VALUES(%d,1,1.5,'a',1,1.5,'a')" % pk, error=True)

    # --- conditions ---------------------------------------------------------------------------------
    def literal(self, column):
        r = self.random
        if column in FLOAT_COLUMNS:
            return "%.2f" % r.uniform(-5, 105)
        if column in TEXT_COLUMNS:
            return "'%s'" % r.choice(WORDS)
        if column == "pk":
            return str(r.randint(-5, MAX_PK + 5))
        return str(r.randint(-5, 105))

    def column(self):
        return self.random.choice(INT_COLUMNS + FLOAT_COLUMNS + TEXT_COLUMNS)

    def atom(self, table):
        """A condition and its mirror image."""
        r = self.random
        c = self.column()
        form = r.randint(0, 9)
        if form <= 3:
            op = r.choice(["=", "<", "<=", ">", ">=", "<>", "!="])
            mirror = {"<": ">", "<=": ">=", ">": "<", ">=": "<="}.get(op, op)
            v = self.literal(c)
            return "%s %s %s" % (c, op, v), "%s %s %s" % (v, mirror, c)
        if form == 4:
            low, high = sorted([self.literal(c), self.literal(c)], key=lambda t: (t.startswith("'"), t if t.startswith("'") else float(t)))
            text = "%s %sBETWEEN %s AND %s" % (c, "NOT " if r.randint(0, 3) == 0 else "", low, high)
            return text, text
        if form == 5:
            items = [self.literal(c) for _ in range(r.randint(1, 4))]
            neg = "NOT " if r.randint(0, 3) == 0 else ""
            return "%s %sIN (%s)" % (c, neg, ",".join(items)), "%s %sIN (%s)" % (c, neg, ",".join(reversed(items)))
        if form == 6:
            # An uncorrelated sub-query over the same table.
            other = r.choice(INT_COLUMNS) if c in INT_COLUMNS else r.choice(FLOAT_COLUMNS) if c in FLOAT_COLUMNS else r.choice(TEXT_COLUMNS)
            inner_c = r.choice(INT_COLUMNS)
            op = r.choice(["<", ">", ">=", "<="])
            v = self.literal(inner_c)
            neg = "NOT " if r.randint(0, 2) == 0 else ""
            mirror = {"<": ">", "<=": ">=", ">": "<", ">=": "<="}[op]
            return ("%s %sIN (SELECT %s FROM %s WHERE %s %s %s)" % (c, neg, other, table, inner_c, op, v),
                    "%s %sIN (SELECT %s FROM %s WHERE %s %s %s)" % (c, neg, other, table, v, mirror, inner_c))
        if form == 7 and c in TEXT_COLUMNS:
            pattern = r.choice(["'a%'", "'%a'", "'_a%'", "'%b%'", "'c_'"])
            text = "%s %sLIKE %s" % (c, "NOT " if r.randint(0, 3) == 0 else "", pattern)
            return text, text
        if form == 8:
            # Integer arithmetic on a column (no division).
            ic = r.choice(INT_COLUMNS)
            op = r.choice(["+", "-", "*"])
            k = r.randint(1, 5)
            cmp_op = r.choice(["<", ">", "="])
            v = r.randint(-10, 300)
            mirror = {"<": ">", ">": "<", "=": "="}[cmp_op]
            return "(%s %s %d) %s %d" % (ic, op, k, cmp_op, v), "%d %s (%s %s %d)" % (v, mirror, ic, op, k)
        if form == 9 and c not in TEXT_COLUMNS:
            # A comparison of two columns of one kind.
            d = r.choice(INT_COLUMNS if c in INT_COLUMNS else FLOAT_COLUMNS)
            op = r.choice(["<", ">", "<=", ">=", "=", "<>"])
            mirror = {"<": ">", "<=": ">=", ">": "<", ">=": "<="}.get(op, op)
            return "%s %s %s" % (c, op, d), "%s %s %s" % (d, mirror, c)
        return self.atom(table)

    def condition(self, table, depth=0):
        r = self.random
        if depth < 3 and r.randint(0, 2) == 0:
            form = r.randint(0, 4)
            a, ma = self.condition(table, depth + 1)
            if form == 4:
                return "NOT (%s)" % a, "NOT (%s)" % ma
            b, mb = self.condition(table, depth + 1)
            op = "AND" if form <= 1 else "OR"
            return "(%s %s %s)" % (a, op, b), "(%s %s %s)" % (mb, op, ma)
        return self.atom(table)

    def condition_for(self, table, depth=0):
        """A condition whose sub-queries read `table`, and its mirror image."""
        return self.condition(table, depth)

    # --- per table queries --------------------------------------------------------------------------
    def over_tables(self, make, types, sort):
        """Asks make(table) of every table under one label; make gives a list of texts."""
        label = self.new_label()
        first = None
        for table in TABLES:
            for sql in make(table):
                values = self.query(sql, types, sort, label)
                assert first is None or values == first, sql
                first = values

    def write(self):
        text = "\n".join(self.lines)
        WRITTEN[self.name] = text
        with open(os.path.join(HERE, self.name + ".test"), "w") as out:
            out.write(text.rstrip("\n") + "\n")
        return self.records


def commute(seed):
    s = Script("commute", seed)
    s.tables()
    for _ in range(COMMUTE_QUERIES):
        # Of a few drawn conditions the one that brings the most forms not
        # asked yet, so that few queries still ask every form.
        best = None
        for _ in range(CANDIDATES):
            state = s.random.getstate()
            text, mirror = s.condition("tab0")
            gain = len(uncovered("commute", "\n".join(s.lines))) - len(
                uncovered("commute", "\n".join(s.lines) + "\nSELECT pk FROM tab0 WHERE %s\n%s" % (text, mirror)))
            if best is None or gain > best[0]:
                best = (gain, state)
        state = best[1]

        def make(table):
            s.random.setstate(state)
            text, mirror = s.condition(table)
            return ["SELECT pk FROM %s WHERE %s" % (table, text), "SELECT pk FROM %s WHERE %s" % (table, mirror)]

        s.over_tables(make, "I", "rowsort")
    return s.write()


def between(seed):
    s = Script("between", seed)
    s.tables()
    r = s.random
    for _ in range(BETWEEN_QUERIES):
        c = s.column()
        low, high = s.literal(c), s.literal(c)
        extra_state = r.getstate()
        negated = r.randint(0, 2) == 0

        def make(table):
            r.setstate(extra_state)
            r.randint(0, 2)
            extra, _ = s.condition(table, 2) if r.randint(0, 1) == 0 else ("", "")
            if negated:
                forms = ["%s NOT BETWEEN %s AND %s" % (c, low, high), "(%s < %s OR %s > %s)" % (c, low, c, high)]
            else:
                forms = ["%s BETWEEN %s AND %s" % (c, low, high), "(%s >= %s AND %s <= %s)" % (c, low, c, high)]
            tail = " AND " + extra if extra else ""
            return ["SELECT pk FROM %s WHERE %s%s" % (table, f, tail) for f in forms]

        s.over_tables(make, "I", "rowsort")
    return s.write()


SELECT_LISTS = [("pk", "I"), ("pk, col0", "II"), ("pk, col1", "IR"), ("pk, col2", "IT"), ("col0, pk", "II"),
                ("pk, col3, col4", "IIR"), ("col5, pk", "TI"), ("pk, col0, col1, col2", "IIRT")]


def ordered(seed, name, sort):
    s = Script(name, seed)
    s.tables()
    r = s.random
    for _ in range(ORDERBY_QUERIES):
        if r.randint(0, 5) == 0:
            # DISTINCT values are a total order by themselves.
            column = s.column()
            letter = "I" if column in INT_COLUMNS else "R" if column in FLOAT_COLUMNS else "T"
            order = column + (" DESC" if r.randint(0, 1) == 0 else "")
            limit = " LIMIT %d" % r.randint(1, 12) if r.randint(0, 2) == 0 else ""
            state = r.getstate()

            def make_distinct(table):
                r.setstate(state)
                return ["SELECT DISTINCT %s FROM %s WHERE %s ORDER BY %s%s" %
                        (column, table, s.condition(table, 2)[0], order, limit)]

            s.over_tables(make_distinct, letter, sort)
            continue
        columns, types = r.choice(SELECT_LISTS)
        selected = [c.strip() for c in columns.split(",")]
        keys = r.sample(selected, r.randint(1, len(selected)))
        order = ", ".join(k + (" DESC" if r.randint(0, 2) == 0 else "") for k in keys)
        if "pk" not in keys:
            # A total order: the unique key last.
            order += ", pk" + (" DESC" if r.randint(0, 1) == 0 else "")
        limit = " LIMIT %d" % r.randint(1, 12) if r.randint(0, 2) == 0 else ""
        state = r.getstate()
        where = r.randint(0, 3) != 0

        def make(table):
            r.setstate(state)
            text = " WHERE " + s.condition(table, 1)[0] if where else ""
            return ["SELECT %s FROM %s%s ORDER BY %s%s" % (columns, table, text, order, limit)]

        s.over_tables(make, types, sort)
    return s.write()


def delete(seed):
    s = Script("delete", seed)
    s.tables()
    # An untouched copy to fill the tables again from.
    s.statement("CREATE TABLE src(pk INTEGER, col0 INTEGER, col1 FLOAT, col2 TEXT, col3 INTEGER, col4 FLOAT, col5 TEXT)")
    s.statement("INSERT INTO src SELECT * FROM tab0")
    r = s.random
    for _ in range(DELETE_ROUNDS):
        state = r.getstate()
        for table in TABLES:
            r.setstate(state)
            text, _ = s.condition(table, 2)
            s.statement("DELETE FROM %s WHERE %s" % (table, text))
        label = s.new_label()
        for table in TABLES:
            s.query("SELECT pk, col0, col2 FROM %s" % table, "IIT", "rowsort", label)
        state = r.getstate()

        def make(table):
            r.setstate(state)
            return ["SELECT pk FROM %s WHERE %s" % (table, s.condition(table, 1)[0])]

        s.over_tables(make, "I", "rowsort")
        if s.db.execute("SELECT COUNT(*) FROM tab0").fetchone()[0] < ROWS * 2:
            for table in TABLES:
                s.statement("DELETE FROM %s" % table)
                s.statement("INSERT INTO %s SELECT * FROM src" % table)
    return s.write()


CASE_ROWS = [  # id, a, l, w, s, n
    (1, 5, 7, 2.5, "ab", None),
    (2, 7, 8, 3.25, "cd", 4),
    (3, 5, 2, 7.0, "ef", 5),
    (4, 9, 3, 0.5, "ab", None),
    (5, 2, 9, 9.75, "gh", 2),
    (6, 7, 4, 4.0, "cd", 7),
]


def case_forms():
    """CASE and the functions that choose among their arguments, by hand.

    n is the only nullable column and is read only by IS [NOT] NULL,
    COALESCE and IFNULL; every CASE compared in a condition has an ELSE
    or is asked IS NULL, so no comparison sees NULL. IF(c, x, y) is iif on
    SQLite and IFNULL(v, x, y) (x when v is NULL, else y) a CASE there.
    """
    s = Script("case", 0, hash_threshold=40)
    columns = "id INTEGER PRIMARY KEY, a INTEGER, l LARGEINT, w FLOAT, s TEXT, n INTEGER"
    for table in ["p", "q"]:
        s.statement("CREATE TABLE %s(%s)" % (table, columns))
    for row in CASE_ROWS:
        values = ",".join("NULL" if v is None else "'%s'" % v if isinstance(v, str) else str(v) for v in row)
        s.statement("INSERT INTO p VALUES(%s)" % values)
    s.statement("CREATE INDEX idx_p_a ON p (a)")

    s.comment("Conditions on CASE values whose results are constants, columns or both,\n"
              "beside the same CASE in the select list.")
    for condition in [
            "CASE WHEN a = 5 THEN 1 ELSE 0 END = 1",
            "CASE WHEN a = 5 THEN 1 ELSE 0 END = 0",
            "CASE WHEN a = 5 THEN 1 ELSE 0 END IS NULL",
            "CASE WHEN a = 5 THEN 1 END IS NULL",
            "CASE WHEN a = 5 THEN 1 END IS NOT NULL",
            "CASE a WHEN 5 THEN 'x' WHEN 7 THEN 'y' ELSE 'z' END = 'y'",
            "CASE WHEN a > 6 THEN 2.5 ELSE 1 END > 2",
            "CASE WHEN 1 = 1 THEN a ELSE 0 END = 5",
            "CASE WHEN 1 = 2 THEN 0 ELSE l END >= 7",
            "CASE WHEN a = 7 THEN l ELSE 0 END > 5",
            "CASE WHEN a > 4 THEN CASE WHEN l < 5 THEN 1 ELSE 2 END ELSE 3 END = 1",
            "a IN (CASE WHEN l > 5 THEN 5 ELSE 0 END, 9)",
            "a BETWEEN CASE WHEN s = 'cd' THEN 6 ELSE 0 END AND 7",
            "NOT (CASE WHEN s LIKE 'c%' THEN 1 ELSE 0 END = 1)",
            "id > 2 AND CASE WHEN s = 'cd' THEN 1 ELSE 0 END = 1",
            "a = 7 OR CASE WHEN l < 3 THEN 'low' ELSE 'high' END = 'low'",
            "CASE WHEN a = 5 THEN 1 ELSE 0 END + a > 5",
    ]:
        s.query("SELECT id FROM p WHERE %s" % condition, "I", "rowsort")
    s.query("SELECT id, CASE WHEN a = 5 THEN 1 ELSE 0 END FROM p", "II", "rowsort")
    s.query("SELECT a, CASE WHEN a = 5 THEN 1 ELSE 0 END FROM p GROUP BY a "
            "HAVING CASE WHEN a = 5 THEN 1 ELSE 0 END = 0", "II", "rowsort")

    s.comment("The other functions that choose among their arguments, in conditions.")
    for condition, oracle in [
            ("IF(a = 5, 1, 0) = 1", "iif(a = 5, 1, 0) = 1"),
            ("IF(a = 5, 'y', 'n') = 'n'", "iif(a = 5, 'y', 'n') = 'n'"),
            ("IFNULL(n, 1, 2) = 1", "CASE WHEN n IS NULL THEN 1 ELSE 2 END = 1"),
            ("COALESCE(n, 0) = 0", None),
            ("COALESCE(n, a) > 4", None),
            ("NULLIF(a, 5) IS NULL", None),
            ("NULLIF(a, 5) = 7", None),
    ]:
        s.query("SELECT id FROM p WHERE %s" % condition, "I", "rowsort",
                oracle=oracle and "SELECT id FROM p WHERE %s" % oracle)

    s.comment("NULL tests and NULL in IN lists inside CASE and IF, in select lists,\n"
              "sub-queries and conditions.")
    s.query("SELECT id, CASE WHEN n IS NULL THEN 'none' ELSE 'some' END FROM p", "IT", "rowsort")
    s.query("SELECT id, CASE WHEN n IS NOT NULL THEN n ELSE -1 END FROM p", "II", "rowsort")
    s.query("SELECT id, CASE WHEN a IN (NULL, 5, 9) THEN 1 ELSE 0 END FROM p", "II", "rowsort")
    s.query("SELECT id, CASE WHEN s IN ('ef', NULL) THEN 'e' WHEN n IS NULL THEN 'n' ELSE 'o' END FROM p",
            "IT", "rowsort")
    s.query("SELECT id, IF(n IS NULL, 0, n) FROM p", "II", "rowsort",
            oracle="SELECT id, iif(n IS NULL, 0, n) FROM p")
    s.query("SELECT id FROM p WHERE a IN (SELECT CASE WHEN n IS NULL THEN l ELSE 0 END FROM p)", "I", "rowsort")
    s.query("SELECT id FROM p WHERE a IN (SELECT IF(n IS NOT NULL, n, 0) FROM p)", "I", "rowsort",
            oracle="SELECT id FROM p WHERE a IN (SELECT iif(n IS NOT NULL, n, 0) FROM p)")
    s.query("SELECT id FROM p WHERE CASE WHEN n IS NULL THEN 1 ELSE 0 END = 1", "I", "rowsort")
    s.query("SELECT id FROM p WHERE CASE WHEN a IN (NULL, 7) THEN 1 ELSE 0 END = 1", "I", "rowsort")

    s.comment("CASE in join conditions: its conditions read one table, its results\n"
              "the other, or both.")
    s.statement("CREATE TABLE r(id INTEGER PRIMARY KEY, a INTEGER, k INTEGER)")
    for row in [(1, 5, 7), (2, 7, 2), (3, 9, 8), (4, 2, 3), (5, 5, 9)]:
        s.statement("INSERT INTO r VALUES(%d,%d,%d)" % row)
    for on in [
            "CASE WHEN p.a = 5 THEN r.a ELSE r.k END = p.l",
            "p.l = CASE WHEN p.a = 7 THEN r.k ELSE r.a END",
            "CASE WHEN r.a > 5 THEN p.a ELSE 0 END = r.a",
            "CASE WHEN p.s = 'cd' THEN r.id ELSE 0 END = p.id",
    ]:
        s.query("SELECT p.id, r.id FROM p JOIN r ON %s" % on, "II", "rowsort")
    s.query("SELECT p.id, r.id FROM p LEFT OUTER JOIN r ON CASE WHEN p.s = 'ab' THEN r.a ELSE r.k END = p.a",
            "II", "rowsort")

    s.comment("UPDATE and DELETE with such conditions, on a copy of p.")
    s.statement("INSERT INTO q SELECT * FROM p")
    s.statement("UPDATE q SET l = l + 10 WHERE CASE WHEN a = 7 THEN 1 ELSE 0 END = 1")
    s.statement("UPDATE q SET w = 0 WHERE CASE WHEN n IS NULL THEN 1 ELSE 0 END = 1")
    s.statement("UPDATE q SET s = 'zz' WHERE id IN (SELECT CASE WHEN n IS NOT NULL THEN id ELSE 0 END FROM p) "
                "AND CASE WHEN a = 5 THEN 1 ELSE 0 END = 1")
    s.query("SELECT id, l, w, s FROM q", "IIRT", "rowsort")
    s.statement("DELETE FROM q WHERE CASE WHEN s = 'ab' THEN 1 ELSE 0 END = 1")
    s.query("SELECT id FROM q", "I", "rowsort")
    s.statement("DELETE FROM q WHERE CASE a WHEN 7 THEN 'y' ELSE 'n' END = 'y'")
    s.query("SELECT id FROM q", "I", "rowsort")

    s.comment("The type of a CASE is that of its first result, unless a later one\n"
              "is wider in size or decimal places: an INTEGER and a FLOAT give a\n"
              "FLOAT, a FLOAT first keeps a later LARGEINT, but a LARGEINT first\n"
              "(both eight bytes) cuts a later FLOAT toward zero here.")
    s.query("SELECT id, CASE WHEN id = 1 THEN a ELSE w END FROM p", "IR", "rowsort")
    s.query("SELECT id, CASE WHEN id = 1 THEN w ELSE l END FROM p", "IR", "rowsort")
    s.query("SELECT id, CASE WHEN id = 1 THEN CAST(l AS FLOAT) ELSE w END FROM p", "IR", "rowsort")
    s.query("SELECT id FROM p WHERE w IN (SELECT CASE WHEN id = 1 THEN w ELSE l END FROM p)", "I", "rowsort")
    largeint_first = "SELECT id, CASE WHEN id = 1 THEN l ELSE w END FROM p"
    s.query(largeint_first, "IR", "rowsort", condition="skipif qvdatfix")
    s.query(largeint_first, "IR", "rowsort", condition="onlyif qvdatfix",
            values=[v for row in CASE_ROWS for v in (str(row[0]), "%.3f" % (row[2] if row[0] == 1 else int(row[3])))])

    s.comment("VARCHAR values lose their trailing blanks when stored here; CHAR\n"
              "values keep them.")
    s.statement("CREATE TABLE b(id INTEGER PRIMARY KEY, v TEXT, c CHAR(6))")
    s.statement("INSERT INTO b VALUES(1, 'ab  ', 'ab  ')")
    s.statement("INSERT INTO b VALUES(2, 'ab', 'ab')")
    s.query("SELECT id, LENGTH(c) FROM b", "II", "rowsort")
    s.query("SELECT id FROM b WHERE c = 'ab'", "I", "rowsort")
    s.query("SELECT id, LENGTH(v) FROM b", "II", "rowsort", condition="skipif qvdatfix")
    s.query("SELECT id, LENGTH(v) FROM b", "II", "rowsort", condition="onlyif qvdatfix",
            values=["1", "2", "2", "2"])
    s.query("SELECT id FROM b WHERE v = 'ab'", "I", "rowsort", condition="skipif qvdatfix")
    s.query("SELECT id FROM b WHERE v = 'ab'", "I", "rowsort", condition="onlyif qvdatfix", values=["1", "2"])
    return s.write()


def outer_join_nulls():
    """LEFT JOINs whose WHERE and select list read the NULL-extended side,
    after records were deleted (which changes the plan), and a DELETE over
    such a join.

    A NULL text reads as the empty text in this engine's comparisons
    (docs/engine.md, "Differences from common SQL"): SQLite's side reads
    COALESCE(s, ''). An integer NULL compares false both ways and is
    written alike (never under NOT or <>).
    """
    s = Script("outer_join_nulls", 0, hash_threshold=40)
    s.statement("CREATE TABLE t(id INTEGER, k INTEGER, a INTEGER, s TEXT)")
    for row in [(101, 1, 3, "a"), (102, 1, 5, "c"), (103, 2, 4, "a"), (104, 2, 1, "c"), (105, 1, 2, "c"),
                (106, 3, 7, "b")]:
        s.statement("INSERT INTO t VALUES(%d,%d,%d,'%s')" % row)
    s.statement("DELETE FROM t WHERE id >= 105")
    join = "FROM t AS x1 LEFT JOIN t AS x2 ON x1.k = x2.k AND x1.id = 102"
    text = "COALESCE(x2.s, '')"
    for where in ["x2.s <= 'b'", "x2.s >= 'c'", "x2.s < 'b'", "x2.s > 'a'", "x2.s BETWEEN 'a' AND 'b'",
                  "x2.s NOT BETWEEN 'a' AND 'b'", "CASE WHEN x2.s < 'b' THEN 1 ELSE 2 END = 1",
                  "x2.s >= 'c' OR x1.id = 103"]:
        s.query("SELECT x1.id, x2.id %s WHERE %s" % (join, where), "II", "rowsort",
                oracle="SELECT x1.id, x2.id %s WHERE %s" % (join, where.replace("x2.s", text)))
    for where in ["x2.a >= 2", "x2.a < 4", "x2.a BETWEEN 1 AND 4", "CASE WHEN x2.a > 3 THEN 1 ELSE 2 END = 2"]:
        s.query("SELECT x1.id, x2.id %s WHERE %s" % (join, where), "II", "rowsort")
    s.query("SELECT x1.id, CASE WHEN x2.s >= 'c' THEN 'y' ELSE 'n' END %s" % join, "IT", "rowsort",
            oracle="SELECT x1.id, CASE WHEN %s >= 'c' THEN 'y' ELSE 'n' END %s" % (text, join))
    s.statement("CREATE TABLE u(id INTEGER, k INTEGER, s TEXT)")
    for row in [(1, 1, "a"), (2, 2, "c"), (3, 9, "c")]:
        s.statement("INSERT INTO u VALUES(%d,%d,'%s')" % row)
    s.statement("DELETE FROM t LEFT JOIN u ON t.k = u.k AND t.id = 101 WHERE u.s <= 'b'",
                oracle="DELETE FROM t WHERE rowid IN (SELECT t.rowid FROM t LEFT JOIN u ON t.k = u.k AND t.id = 101 "
                       "WHERE COALESCE(u.s, '') <= 'b')")
    s.query("SELECT id FROM t", "I", "rowsort")
    return s.write()


def integer_widths():
    """Values at and past each integer width, stored by INSERT, UPDATE and
    INSERT ... SELECT.

    A value outside its column's range is refused here and nothing is
    stored (SQLite stores any of them: those statements run only here);
    a float stored into an integer column is cut toward zero here,
    CAST(... AS INTEGER) on SQLite. CAST to a narrower integer keeps the
    low bits of the value (docs/engine.md).
    """
    s = Script("integer_widths", 0, hash_threshold=40)
    s.statement("CREATE TABLE w(id INTEGER, sm SMALLINT, wd WORD, i INTEGER, l LARGEINT, f FLOAT)",
                oracle="CREATE TABLE w(id INTEGER, sm INTEGER, wd INTEGER, i INTEGER, l INTEGER, f REAL)")
    s.statement("INSERT INTO w VALUES(1, 32767, 65535, 2147483647, 9223372036854775807, 2.5)")
    s.statement("INSERT INTO w VALUES(2, -32768, 0, -2147483648, -9223372036854775807, -1000000000000.5)")
    s.statement("INSERT INTO w VALUES(3, 1, 2, 3, 1000000000000, 70000.75)")
    for sql in ["INSERT INTO w VALUES(4, 32768, 0, 0, 0, 0)",
                "INSERT INTO w VALUES(4, -32769, 0, 0, 0, 0)",
                "INSERT INTO w VALUES(4, 0, 65536, 0, 0, 0)",
                "INSERT INTO w VALUES(4, 0, -1, 0, 0, 0)",
                "INSERT INTO w VALUES(4, 0, 0, 3000000000, 0, 0)",
                "INSERT INTO w VALUES(4, 0, 0, -2147483649, 0, 0)",
                "INSERT INTO w VALUES(4, 70000, 0, 0, 0, 0)",
                "INSERT INTO w VALUES(4, 0, 0, 2147483648.5, 0, 0)",
                "INSERT INTO w VALUES(4, 0, 0, '3000000000', 0, 0)",
                "UPDATE w SET i = l WHERE id = 3",
                "UPDATE w SET sm = wd",
                "UPDATE w SET i = f WHERE id = 2",
                "UPDATE w SET sm = f WHERE id = 3",
                "UPDATE w SET wd = sm",
                "INSERT INTO w (id, sm, wd, i, l) SELECT id + 10, sm, wd, l, l FROM w",
                "INSERT INTO w (id, sm, wd, i, l) SELECT id + 10, wd, wd, i, l FROM w"]:
        s.own_statement(sql, error=True)
    s.query("SELECT id, sm, wd, i, l FROM w", "IIIII", "rowsort")
    s.comment("At the limits and inside them, values are stored as given.")
    s.statement("UPDATE w SET sm = f WHERE id = 1", oracle="UPDATE w SET sm = CAST(f AS INTEGER) WHERE id = 1")
    s.statement("UPDATE w SET l = i, i = sm WHERE id = 2")
    s.statement("INSERT INTO w (id, sm, wd, i, l) SELECT id + 10, sm, sm, sm, i FROM w WHERE sm >= 0")
    s.statement("INSERT INTO w VALUES(5, 0, 0, 2147483647.75, -1, 0)",
                oracle="INSERT INTO w VALUES(5, 0, 0, CAST(2147483647.75 AS INTEGER), -1, 0)")
    s.query("SELECT id, sm, wd, i, l FROM w", "IIIII", "rowsort")
    s.query("SELECT id, CAST(i AS LARGEINT) + 1 FROM w WHERE id = 1", "II", "rowsort",
            oracle="SELECT id, CAST(i AS INTEGER) + 1 FROM w WHERE id = 1")
    return s.write()


def null_operands():
    """NULL operands in HAVING, in arithmetic inside CASE, and a FLOAT
    stored into an INTEGER column by UPDATE (cut toward zero here,
    CAST(... AS INTEGER) on SQLite)."""
    s = Script("null_operands", 0, hash_threshold=40)
    s.statement("CREATE TABLE h(id INTEGER, g INTEGER, a INTEGER, f FLOAT)")
    for row in [(1, 1, None, 2.5), (2, 1, 4, -3.75), (3, 2, 5, 7.0), (4, 2, 6, None), (5, 3, None, 0.5)]:
        s.statement("INSERT INTO h VALUES(%s)" % ",".join("NULL" if v is None else str(v) for v in row))
    s.query("SELECT g, SUM(CASE WHEN a IS NULL THEN 1 ELSE 0 END) FROM h GROUP BY g "
            "HAVING SUM(CASE WHEN a IS NULL THEN 1 ELSE 0 END) = 0", "II", "rowsort")
    s.query("SELECT g, MAX(a) FROM h GROUP BY g HAVING MAX(a) IS NULL", "II", "rowsort")
    s.query("SELECT g, MAX(a) FROM h GROUP BY g HAVING MAX(a) IS NOT NULL", "II", "rowsort")
    s.query("SELECT g, COUNT(a) FROM h GROUP BY g HAVING COUNT(a) IN (1, 2)", "II", "rowsort")
    s.query("SELECT g, COUNT(*) FROM h GROUP BY g HAVING COUNT(*) BETWEEN 2 AND 5", "II", "rowsort")
    s.query("SELECT id, CASE WHEN 1 + NULL IS NULL THEN 1 ELSE 0 END FROM h", "II", "rowsort")
    s.query("SELECT id, CASE WHEN a * NULL IS NULL THEN 'n' ELSE 'v' END FROM h", "IT", "rowsort")
    s.query("SELECT id FROM h WHERE a - NULL IS NULL", "I", "rowsort")
    s.statement("UPDATE h SET a = f", oracle="UPDATE h SET a = CAST(f AS INTEGER)")
    s.query("SELECT id, a FROM h", "II", "rowsort")
    return s.write()


# The texts written, by script name.
WRITTEN = {}

# Every statement form the scripts stand for, with the scripts that must
# hold it: few queries per script leave some forms to chance, so a change
# of counts or seeds that drops one is refused.
COVERAGE = [
    (r"CREATE TABLE tab0\(pk INTEGER PRIMARY KEY", "commute between orderby orderby_nosort delete"),
    (r"CREATE INDEX idx_tab3_\d ON tab3 \(col0 DESC\)", "commute"),
    (r"CREATE INDEX idx_tab4_\d ON tab4 \(col3 DESC, col0\)", "commute"),
    (r"INSERT INTO tab0 VALUES\(", "commute"),
    (r"INSERT INTO tab0 SELECT pk \+ 200,", "commute"),
    (r"INSERT INTO tab0 SELECT pk \+ 400, col0 \+ 3, col1 \+ 0\.5", "commute"),
    (r"INSERT INTO tab0 SELECT pk \+ 800, 99 - col3", "commute"),
    (r"INSERT INTO tab4 SELECT \* FROM tab0", "commute"),
    (r"statement error\nINSERT INTO tab1 VALUES", "commute"),
    (r"WHERE [^\n]*\b\w+ = [-'\d]", "commute"),
    (r"WHERE [^\n]*\b\w+ < [-'\d]", "commute"),
    (r"WHERE [^\n]*\b\w+ <= [-'\d]", "commute"),
    (r"WHERE [^\n]*\b\w+ > [-'\d]", "commute"),
    (r"WHERE [^\n]*\b\w+ >= [-'\d]", "commute"),
    (r"WHERE [^\n]*\b\w+ <> [-'\d]", "commute"),
    (r"WHERE [^\n]*\b\w+ != [-'\d]", "commute"),
    (r"WHERE [^\n]*[-'\d] [<>]=? (pk|col\d)\b", "commute"),
    (r"\bcol[1-5] [^\n]*BETWEEN '?[-\w.]+'? AND", "commute between"),
    (r" NOT BETWEEN ", "commute between"),
    (r"\(col\d (<|>=) [-\d.]+ (OR|AND) col\d (>|<=) [-\d.]+\)", "between"),
    (r" IN \([-'\w.,]+\)", "commute"),
    (r" NOT IN \([-'\w.,]+\)", "commute"),
    (r" IN \(SELECT ", "commute"),
    (r" NOT IN \(SELECT ", "commute"),
    (r" LIKE '", "commute"),
    (r" NOT LIKE '", "commute"),
    (r"\((pk|col0|col3) \+ \d\) ", "commute"),
    (r"\((pk|col0|col3) - \d\) ", "commute"),
    (r"\((pk|col0|col3) \* \d\) ", "commute"),
    (r"WHERE [^\n]*\b(pk|col\d) [<>=]=? (pk|col\d)\b", "commute"),
    (r"NOT \(", "commute"),
    (r" AND ", "commute between"),
    (r" OR ", "commute between"),
    (r"query I rowsort label-", "commute between"),
    (r"SELECT DISTINCT \w+ FROM tab\d WHERE [^\n]* ORDER BY \w+ DESC", "orderby orderby_nosort"),
    (r"SELECT DISTINCT \w+ FROM tab\d WHERE [^\n]* ORDER BY \w+( LIMIT \d+)?\n", "orderby orderby_nosort"),
    (r"ORDER BY \w+( DESC)?, \w+( DESC)?", "orderby orderby_nosort"),
    (r"ORDER BY [^\n]* LIMIT \d+\n", "orderby orderby_nosort"),
    (r"SELECT [\w, ]+ FROM tab\d ORDER BY", "orderby orderby_nosort"),
    (r"SELECT [\w, ]+ FROM tab\d WHERE [^\n]* ORDER BY", "orderby orderby_nosort"),
    (r"query \w+ nosort label-", "orderby_nosort"),
    (r"query IR[A-Z]* rowsort", "orderby"),
    (r"query [A-Z]*T[A-Z]* rowsort", "orderby"),
    (r"query IIRT rowsort", "orderby"),
    (r"query I+R+ nosort", "orderby_nosort"),
    (r"query [A-Z]*T[A-Z]* nosort", "orderby_nosort"),
    (r"\d+ values hashing to [0-9a-f]{32}", "commute between orderby orderby_nosort delete"),
    (r"----\n\n", "commute between orderby orderby_nosort delete"),
    (r"CREATE TABLE src\(pk INTEGER, col0", "delete"),
    (r"DELETE FROM tab\d WHERE ", "delete"),
    (r"DELETE FROM tab\d\n", "delete"),
    (r"INSERT INTO tab\d SELECT \* FROM src", "delete"),
    (r"query IIT rowsort label-", "delete"),
]


def uncovered(name, text):
    """The COVERAGE patterns of script `name` that `text` does not hold."""
    return [pattern for pattern, scripts in COVERAGE if name in scripts.split() and not re.search(pattern, text)]


def check_coverage():
    missing = ["%s.test lacks %s" % (name, pattern) for name in WRITTEN for pattern in uncovered(name, WRITTEN[name])]
    assert not missing, "\n".join(missing)


def main():
    total = commute(26001) + between(26002) + ordered(26003, "orderby", "rowsort")
    total += ordered(26004, "orderby_nosort", "nosort") + delete(26005) + case_forms()
    total += outer_join_nulls() + integer_widths() + null_operands()
    check_coverage()
    assert total <= 5000, total
    print("%d records" % total)


if __name__ == "__main__":
    main()
