// Statement text -> compact dump of the parsed block: kind and options,
// sources, join expressions, items with their texts, trees written back as
// SQL, and nested blocks. Covers every statement kind, clause and option,
// the three cleanup statements of the console database byte for byte, and
// keywords used as table, column and correlation names.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/tests/sql_test_support.h"

namespace engine::testing {
namespace {

// Pins down what the parser builds for accepted statements, mainly by comparing a text dump of the
// parsed block with a stored one. A test walks the table of statements and dumps, and another
// repeats the comparison for texts that start at a given line and column and contain line breaks.
// The last test takes the first three table rows again and inspects the block objects directly,
// checking links and tree shape that a dump shows only indirectly. That test finds its rows by
// index, which ties it to the order of the table.
struct GoldenCase {
  // Written as a raw string, so quotes and backslashes, as in "C:\data\items.dat", reach the
  // parser unescaped. Blanks at either end count too: in the first row the leading blank is
  // missing from the dumped text, yet it still shifts positions, so computers is at column 15.
  const char* text;
  // Blanks, line breaks and the final newline all take part in the comparison, which is why the
  // closing delimiter stands on a line of its own at the left margin. The dump for DELIMITER #9
  // holds a real tab between its quotes, so an editor that turns tabs into blanks would break that
  // row.
  const char* dump;
};

// Rows 0, 1 and 2 must stay first, because CleanupStatementShapes reads them by index; new rows
// belong after them. The ~ in the raw string delimiters is needed, since dumps contain a
// parenthesis followed by a quote, as in item "COUNT(*)", which would end a plain raw string
// early. Numbers in a dump are the parser's own codes: the joins show 1 for inner, 2 for left and
// 3 for right, and UNION to EXCEPT ALL run from setop=1 to setop=6.
const GoldenCase kGolden[] = {
    {R"~( delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  (Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as char(100)) from 1 for 2) not in ('50', '67', '33')) )~",
     R"~(DELETE live=1 joins=1 where=1
  text: delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  (Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as char(100)) from 1 for 2) not in ('50', '67', '33'))
  source 1 computers @1:15
  source 2 computer_hardware @1:31
  join 1 computer_hardware: computer_hardware.computer_id = computers.id
  where: Computer_name = '' or MyVer = 0 or length(cast(myver,CHAR(0))) <> 8 or substring(cast(myver,CHAR(0)),1,2) not in ('50' , '67' , '33')
)~"},
    {R"~( delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) )~",
     R"~(DELETE live=1 where=1
  text: delete from computer_hardware where computer_hardware.computer_id not in (select id from computers)
  source 1 computer_hardware @1:14
  where: computer_hardware.computer_id not in (select id from computers)
  sub:
    SELECT live=1 role=2 orderby=1 suborder=1
      text: select id from computers
      source 1 computers @1:91
      item "id" name=id col=id
      order "1" pos=1
)~"},
    {R"~( delete from link_computer_software_registry where link_computer_software_registry.computer_id not in (select id from computers) )~",
     R"~(DELETE live=1 where=1
  text: delete from link_computer_software_registry where link_computer_software_registry.computer_id not in (select id from computers)
  source 1 link_computer_software_registry @1:14
  where: link_computer_software_registry.computer_id not in (select id from computers)
  sub:
    SELECT live=1 role=2 orderby=1 suborder=1
      text: select id from computers
      source 1 computers @1:119
      item "id" name=id col=id
      order "1" pos=1
)~"},
    {R"~(SELECT a, t.b AS bee, c cee, * FROM t)~",
     R"~(SELECT
  text: SELECT a, t.b AS bee, c cee, * FROM t
  source 1 t @1:37
  item "a" name=a col=a
  item "t.b" name=bee (alias) col=t.b
  item "c" name=cee (alias) col=c
  item "*" col=*
)~"},
    {R"~(SELECT * FROM t)~",
     R"~(SELECT star=1
  text: SELECT * FROM t
  source 1 t @1:15
  item "*" col=*
)~"},
    {R"~(SELECT ALL DISTINCT a FROM [my table] EXCLUSIVE WHERE a > ? ORDER BY a DESC, 2 NOCASE TOP 10 LOCALE CODE 1033 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS)~",
     R"~(SELECT distinct=1 nojoinopt=1 joincosts=1 where=1 orderby=1 ordernocase=1 top=10 locale=1033 localegiven=1 encrypted=1 password='pw' encgiven=1
  text: SELECT ALL DISTINCT a FROM [my table] EXCLUSIVE WHERE a > ? ORDER BY a DESC, 2 NOCASE TOP 10 LOCALE CODE 1033 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS
  source 1 my table EXCLUSIVE @1:28
  item "a" name=a col=a
  where: a > ?
  order "a" a DESC
  order "2" pos=2
)~"},
    {R"~(SELECT a FROM DB2\orders o, "C:\data\items.dat" i EXCLUSIVE LOCALE 'ANSI Standard')~",
     R"~(SELECT joins=1 localegiven=1
  text: SELECT a FROM DB2\orders o, "C:\data\items.dat" i EXCLUSIVE LOCALE 'ANSI Standard'
  source 1 orders db=DB2 as o @1:15
  source 2 items db=C:\data as i EXCLUSIVE @1:29
  item "a" name=a col=a
)~"},
    {R"~(SELECT a FROM t LEFT OUTER JOIN u ON t.x = u.x RIGHT JOIN v AS w ON w.y = u.y INNER JOIN z ON z.k = t.k LEFT JOIN q ON q.k = t.k)~",
     R"~(SELECT joins=1
  text: SELECT a FROM t LEFT OUTER JOIN u ON t.x = u.x RIGHT JOIN v AS w ON w.y = u.y INNER JOIN z ON z.k = t.k LEFT JOIN q ON q.k = t.k
  source 1 t @1:15
  source 2 u @1:33
  source 3 v as w @1:59
  source 4 z @1:90
  source 5 q @1:115
  join 2 u: t.x = u.x
  join 3 w: w.y = u.y
  join 1 z: z.k = t.k
  join 2 q: q.k = t.k
  item "a" name=a col=a
)~"},
    {R"~(SELECT a FROM ((t JOIN u ON t.x = u.x) JOIN v ON v.y = u.y))~",
     R"~(SELECT joins=1
  text: SELECT a FROM ((t JOIN u ON t.x = u.x) JOIN v ON v.y = u.y)
  source 1 t @1:17
  source 2 u @1:24
  source 3 v @1:45
  join 1 u: t.x = u.x
  join 1 v: v.y = u.y
  item "a" name=a col=a
)~"},
    {R"~(SELECT a INTO result FROM t)~",
     R"~(SELECT
  text: SELECT a INTO result FROM t
  target: result
  source 1 t @1:27
  item "a" name=a col=a
)~"},
    {R"~(SELECT SUM(a), RUNSUM(b), MIN(c), MAX(d), AVG(e), STDDEV(f), COUNT(*), COUNT(g + 1) FROM t GROUP BY h, 2 HAVING SUM(a) > 5)~",
     R"~(SELECT avg=1 stddev=1 runsum=1 computed=1 groupby=1 having=1
  text: SELECT SUM(a), RUNSUM(b), MIN(c), MAX(d), AVG(e), STDDEV(f), COUNT(*), COUNT(g + 1) FROM t GROUP BY h, 2 HAVING SUM(a) > 5
  source 1 t @1:90
  item "SUM(a)" col=a agg=1
  item "RUNSUM(b)" col=b agg=2
  item "MIN(c)" col=c agg=3
  item "MAX(d)" col=d agg=4
  item "AVG(e)" col=e agg=5
  item "STDDEV(f)" col=f agg=6
  item "COUNT(*)" col=* agg=8
  item "COUNT(g + 1)" agg=8 computed: COUNT(g + 1)
  group "h" h
  group "2" pos=2
  having: SUM(a) > 5
)~"},
    {R"~(SELECT SUM(a) * 2 + COUNT(*) AS total, UPPER(b) FROM t GROUP BY b)~",
     R"~(SELECT aggexpr=1 computed=1 groupby=1
  text: SELECT SUM(a) * 2 + COUNT(*) AS total, UPPER(b) FROM t GROUP BY b
  source 1 t @1:54
  item "SUM(a) * 2 + COUNT(*)" name=total (alias) computed overagg: SUM(a) * 2 + COUNT(*)
  item "UPPER(b)" computed: UPPER(b)
  hidden "SUM(a)" col=a agg=1
  hidden "COUNT(*)" col=* agg=8
  group "b" b
)~"},
    {R"~(SELECT @@IDENTITY)~",
     R"~(SELECT identity=1
  text: SELECT @@IDENTITY
)~"},
    {R"~(SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v INTERSECT SELECT d FROM w INTERSECT ALL SELECT e FROM x EXCEPT DISTINCT SELECT f FROM y EXCEPT ALL (SELECT g FROM z) ORDER BY 1 TOP 3)~",
     R"~(SELECT orderby=1 top=3
  text: SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v INTERSECT SELECT d FROM w INTERSECT ALL SELECT e FROM x EXCEPT DISTINCT SELECT f FROM y EXCEPT ALL (SELECT g FROM z) ORDER BY 1 TOP 3
  source 1 t @1:15
  item "a" name=a col=a
  order "1" pos=1
  member:
    SELECT live=1 setop=1
      text: SELECT b FROM u
      source 1 u @1:37
      item "b" name=b col=b
  member:
    SELECT live=1 setop=2
      text: SELECT c FROM v
      source 1 v @1:63
      item "c" name=c col=c
  member:
    SELECT live=1 setop=3
      text: SELECT d FROM w
      source 1 w @1:89
      item "d" name=d col=d
  member:
    SELECT live=1 setop=4
      text: SELECT e FROM x
      source 1 x @1:119
      item "e" name=e col=e
  member:
    SELECT live=1 setop=5
      text: SELECT f FROM y
      source 1 y @1:151
      item "f" name=f col=f
  member:
    SELECT live=1 setop=6 paren=1
      text: (SELECT g FROM z)
      source 1 z @1:179
      item "g" name=g col=g
)~"},
    {R"~((SELECT a FROM t) UNION (SELECT b FROM u))~",
     R"~(SELECT paren=1
  text: (SELECT a FROM t) UNION (SELECT b FROM u)
  source 1 t @1:16
  item "a" name=a col=a
  member:
    SELECT live=1 setop=1 paren=1
      text: (SELECT b FROM u)
      source 1 u @1:40
      item "b" name=b col=b
)~"},
    {R"~(SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b IN (SELECT c FROM v ORDER BY c)))~",
     R"~(SELECT where=1
  text: SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b IN (SELECT c FROM v ORDER BY c))
  source 1 t @1:15
  item "a" name=a col=a
  where: a IN (SELECT b FROM u WHERE b IN (SELECT c FROM v ORDER BY c))
  sub:
    SELECT live=1 role=2 where=1 orderby=1 suborder=1
      text: SELECT b FROM u WHERE b IN (SELECT c FROM v ORDER BY c)
      source 1 u @1:43
      item "b" name=b col=b
      where: b IN (SELECT c FROM v ORDER BY c)
      order "1" pos=1
      sub:
        SELECT live=1 role=2 orderby=1
          text: SELECT c FROM v ORDER BY c
          source 1 v @1:71
          item "c" name=c col=c
          order "c" c
)~"},
    {R"~(SELECT select, from FROM from AS where WHERE where.select = 1)~",
     R"~(SELECT where=1
  text: SELECT select, from FROM from AS where WHERE where.select = 1
  source 1 from as where @1:26
  item "select" name=select col=select
  item "from" name=from col=from
  where: where.select = 1
)~"},
    {R"~(SELECT a FROM ((t x)))~",
     R"~(SELECT
  text: SELECT a FROM ((t x))
  source 1 t as x @1:17
  item "a" name=a col=a
)~"},
    {R"~(INSERT INTO t VALUES (1, 'x', ?, NULL))~",
     R"~(INSERT live=1
  text: INSERT INTO t VALUES (1, 'x', ?, NULL)
  source 1 t @1:13
  target "*" *
  value "1": 1
  value "'x'": 'x'
  value "?": ?
  value "NULL": NULL
)~"},
    {R"~(INSERT INTO t AS tt EXCLUSIVE (a, b) VALUES (1 + 2, 'y') COMMIT INTERVAL 100 FLUSH)~",
     R"~(INSERT live=1 commit=100 commitgiven=1 flush=1
  text: INSERT INTO t AS tt EXCLUSIVE (a, b) VALUES (1 + 2, 'y') COMMIT INTERVAL 100 FLUSH
  source 1 t as tt EXCLUSIVE @1:13
  target "a" a
  target "b" b
  value "1 + 2": 1 + 2
  value "'y'": 'y'
)~"},
    {R"~(INSERT INTO t (SELECT a, b FROM u) COMMIT FLUSH)~",
     R"~(INSERT live=1 flush=1
  text: INSERT INTO t (SELECT a, b FROM u) COMMIT FLUSH
  source 1 t @1:13
  target "*" *
  sub:
    SELECT role=1 paren=1
      text: (SELECT a, b FROM u)
      source 1 u @1:33
      item "a" name=a col=a
      item "b" name=b col=b
)~"},
    {R"~(INSERT INTO t SELECT a FROM u COMMIT INTERVAL 9)~",
     R"~(INSERT live=1 commit=9 commitgiven=1
  text: INSERT INTO t SELECT a FROM u COMMIT INTERVAL 9
  source 1 t @1:13
  target "*" *
  sub:
    SELECT role=1
      text: SELECT a FROM u
      source 1 u @1:29
      item "a" name=a col=a
)~"},
    // The INSERT's COMMIT also follows the last table of a set member.
    {R"~(INSERT INTO t SELECT a FROM u UNION SELECT b FROM v COMMIT FLUSH)~",
     R"~(INSERT live=1 flush=1
  text: INSERT INTO t SELECT a FROM u UNION SELECT b FROM v COMMIT FLUSH
  source 1 t @1:13
  target "*" *
  sub:
    SELECT role=1
      text: SELECT a FROM u UNION SELECT b FROM v
      source 1 u @1:29
      item "a" name=a col=a
      member:
        SELECT live=1 setop=1
          text: SELECT b FROM v
          source 1 v @1:51
          item "b" name=b col=b
)~"},
    {R"~(INSERT INTO t (a) SELECT x FROM u u2 WHERE x > 1 COMMIT FLUSH)~",
     R"~(INSERT live=1 flush=1
  text: INSERT INTO t (a) SELECT x FROM u u2 WHERE x > 1 COMMIT FLUSH
  source 1 t @1:13
  target "a" a
  sub:
    SELECT role=1 where=1
      text: SELECT x FROM u u2 WHERE x > 1
      source 1 u as u2 @1:33
      item "x" name=x col=x
      where: x > 1
)~"},
    {R"~(UPDATE t SET a = 1, t.b = b + ? WHERE c = 2 COMMIT INTERVAL 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS)~",
     R"~(UPDATE live=1 nojoinopt=1 joincosts=1 where=1 commit=5 commitgiven=1
  text: UPDATE t SET a = 1, t.b = b + ? WHERE c = 2 COMMIT INTERVAL 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS
  source 1 t @1:8
  target "a" a
  target "t.b" t.b
  value "1": 1
  value "b + ?": b + ?
  where: c = 2
)~"},
    {R"~(UPDATE t x EXCLUSIVE SET a = u.b FROM t x JOIN u ON u.k = x.k, v WHERE v.z = x.z)~",
     R"~(UPDATE live=1 joins=1 where=1
  text: UPDATE t x EXCLUSIVE SET a = u.b FROM t x JOIN u ON u.k = x.k, v WHERE v.z = x.z
  source 1 t as x EXCLUSIVE @1:8
  source 2 u @1:48
  source 3 v @1:64
  join 1 u: u.k = x.k
  target "a" a
  value "u.b": u.b
  where: v.z = x.z
)~"},
    {R"~(DELETE FROM t; SELECT 'unclosed)~",
     R"~(DELETE live=1
  text: DELETE FROM t
  source 1 t @1:13
)~"},
    {R"~(DELETE FROM t a EXCLUSIVE, u WHERE a.k = u.k COMMIT FLUSH NOJOINOPTIMIZE)~",
     R"~(DELETE live=1 joins=1 nojoinopt=1 where=1 flush=1
  text: DELETE FROM t a EXCLUSIVE, u WHERE a.k = u.k COMMIT FLUSH NOJOINOPTIMIZE
  source 1 t as a EXCLUSIVE @1:13
  source 2 u @1:28
  where: a.k = u.k
)~"},
    {R"~(CREATE TABLE IF NOT EXISTS "orders" (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40) DESCRIPTION 'Name' NULLABLE DEFAULT 'none' CHARCASE UPPER, amount DECIMAL(10,2) DEFAULT 0 MIN -5 MAXIMUM +100.5, code CHAR(8) UNIQUE, stamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP, flag BOOLEAN DEFAULT TRUE, memo BLOB COMPRESS 6, raw BYTES(16)))~",
     R"~(CREATE TABLE ifnotexists=1
  text: CREATE TABLE IF NOT EXISTS "orders" (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40) DESCRIPTION 'Name' NULLABLE DEFAULT 'none' CHARCASE UPPER, amount DECIMAL(10,2) DEFAULT 0 MIN -5 MAXIMUM +100.5, code CHAR(8) UNIQUE, stamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP, flag BOOLEAN DEFAULT TRUE, memo BLOB COMPRESS 6, raw BYTES(16))
  target: orders
  column id type=6/0 size=0 required=1
  column name type=1/0 size=40 desc='Name' required=0 default=none charcase=2
  column amount type=8/0 size=0 scale=2 default=0 min=-5 max=+100.5
  column code type=1/31 size=8
  column stamp type=11/0 size=0 default=CURRENT_TIMESTAMP
  column flag type=4/0 size=0 default=TRUE
  column memo type=3/0 size=0 compress=6
  column raw type=9/0 size=16
  index (id) @1:58
  index code UNIQUE (code) @1:214
)~"},
    {R"~(CREATE TABLE t (a INTEGER, b VARCHAR(10), CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC, b ASC) COMPRESS FULL TEXT INDEX (b) STOP WORDS 'a an' + ' the' SPACE CHARS ' -' INCLUDE CHARS '_' DESCRIPTION 'Orders' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1031 ENCRYPTED WITH '' USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC 77))~",
     R"~(CREATE TABLE locale=1031 localegiven=1 encgiven=1 description='Orders' descgiven=1 pagesize=8192 pagegiven=1 blobsize=1024 blobgiven=1 major=2 majorgiven=1 minor=3 minorgiven=1 lastautoinc=77 tablechange=1
  text: CREATE TABLE t (a INTEGER, b VARCHAR(10), CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC, b ASC) COMPRESS FULL TEXT INDEX (b) STOP WORDS 'a an' + ' the' SPACE CHARS ' -' INCLUDE CHARS '_' DESCRIPTION 'Orders' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1031 ENCRYPTED WITH '' USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC 77)
  target: t
  column a type=6/0 size=0
  column b type=1/0 size=10
  index UNIQUE NOCASE compress=3 (a DESC, b) @1:43
  text index (b) @1:113
  stop words: [a] [an] [the]
  space chars: [ -]
  include chars: [_]
)~"},
    {R"~(CREATE INDEX ix ON t (a, b DESCENDING) COMPRESS DUPBYTE)~",
     R"~(CREATE INDEX
  text: CREATE INDEX ix ON t (a, b DESCENDING) COMPRESS DUPBYTE
  target: t
  index ix compress=1 (a, b DESC) @1:14
)~"},
    {R"~(CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ix2 ON db\t (a ASCENDING) COMPRESS TRAILBYTE)~",
     R"~(CREATE INDEX unique=1 nocase=1 ifnotexists=1
  text: CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ix2 ON db\t (a ASCENDING) COMPRESS TRAILBYTE
  target: db\t
  index ix2 UNIQUE NOCASE compress=2 (a) @1:42
)~"},
    {R"~(CREATE NOCASE INDEX ix3 ON t (a) COMPRESS NONE)~",
     R"~(CREATE INDEX nocase=1
  text: CREATE NOCASE INDEX ix3 ON t (a) COMPRESS NONE
  target: t
  index ix3 NOCASE (a) @1:21
)~"},
    {R"~(ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER AT 2 NOT NULL, REDEFINE b b2 VARCHAR(20) DEFAULT 'x', REDEFINE COLUMN IF EXISTS d SMALLINT, REDEFINE e, DROP COLUMN IF EXISTS f, DROP g, ADD CONSTRAINT pk PRIMARY KEY (c), DROP PRIMARY KEY DESCRIPTION 'new' NOBACKUP)~",
     R"~(ALTER TABLE ifexists=1 nobackup=1 description='new' descgiven=1
  text: ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER AT 2 NOT NULL, REDEFINE b b2 VARCHAR(20) DEFAULT 'x', REDEFINE COLUMN IF EXISTS d SMALLINT, REDEFINE e, DROP COLUMN IF EXISTS f, DROP g, ADD CONSTRAINT pk PRIMARY KEY (c), DROP PRIMARY KEY DESCRIPTION 'new' NOBACKUP
  target: t
  column c ADD type=6/0 size=0 at=2 required=1 ifnotexists
  column b REDEFINE -> b2 type=1/0 size=20 default=x
  column d REDEFINE type=5/0 size=0 ifexists
  column e REDEFINE
  column f DROP ifexists
  column g DROP
  index ADD (c) @1:201
  index DROP () @1:237
)~"},
    // A type before and after the new name: the later one stands, whole.
    {R"~(ALTER TABLE t REDEFINE a GUID b VARCHAR(20) NOT NULL, REDEFINE c CHAR(5) d, REDEFINE e DECIMAL(10,2) f CHAR(3))~",
     R"~(ALTER TABLE
  text: ALTER TABLE t REDEFINE a GUID b VARCHAR(20) NOT NULL, REDEFINE c CHAR(5) d, REDEFINE e DECIMAL(10,2) f CHAR(3)
  target: t
  column a REDEFINE -> b type=1/0 size=20 required=1
  column c REDEFINE -> d type=1/31 size=5
  column e REDEFINE -> f type=1/31 size=3
)~"},
    {R"~(ALTER TABLE t REDEFINE PRIMARY KEY (a) COMPRESS FULL, DROP CONSTRAINT pk PRIMARY KEY)~",
     R"~(ALTER TABLE
  text: ALTER TABLE t REDEFINE PRIMARY KEY (a) COMPRESS FULL, DROP CONSTRAINT pk PRIMARY KEY
  target: t
  index compress=3 REDEFINE (a) @1:24
  index DROP () @1:60
)~"},
    {R"~(EMPTY TABLE IF EXISTS t)~",
     R"~(EMPTY TABLE ifexists=1
  text: EMPTY TABLE IF EXISTS t
  target: t
)~"},
    {R"~(VERIFY TABLE t)~",
     R"~(VERIFY TABLE
  text: VERIFY TABLE t
  target: t
)~"},
    {R"~(UPGRADE TABLE t)~",
     R"~(UPGRADE TABLE
  text: UPGRADE TABLE t
  target: t
)~"},
    {R"~(DROP TABLE t)~",
     R"~(DROP TABLE
  text: DROP TABLE t
  target: t
)~"},
    {R"~(REPAIR TABLE IF EXISTS t FORCEINDEXREBUILD)~",
     R"~(REPAIR TABLE ifexists=1 forcerebuild=1
  text: REPAIR TABLE IF EXISTS t FORCEINDEXREBUILD
  target: t
)~"},
    {R"~(OPTIMIZE TABLE t ON ix NOBACKUP)~",
     R"~(OPTIMIZE TABLE nobackup=1
  text: OPTIMIZE TABLE t ON ix NOBACKUP
  target: t
  index name: ix
)~"},
    {R"~(OPTIMIZE TABLE t)~",
     R"~(OPTIMIZE TABLE
  text: OPTIMIZE TABLE t
  target: t
)~"},
    {R"~(EXPORT TABLE t EXCLUSIVE TO "out.csv" DELIMITER ';' WITH HEADERS COLUMNS (a, [b c]) DATE 'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ',')~",
     R"~(EXPORT TABLE exclusive=1 delimiter=';' headers=1 date='dd/mm/yyyy' time='hh:mm' decimal=','
  text: EXPORT TABLE t EXCLUSIVE TO "out.csv" DELIMITER ';' WITH HEADERS COLUMNS (a, [b c]) DATE 'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ','
  target: t
  file: out.csv
  columns: a b c
)~"},
    {R"~(IMPORT TABLE IF EXISTS t FROM [in.txt] DELIMITER #9)~",
     R"~(IMPORT TABLE ifexists=1 delimiter='	'
  text: IMPORT TABLE IF EXISTS t FROM [in.txt] DELIMITER #9
  target: t
  file: in.txt
)~"},
    {R"~(RENAME TABLE IF EXISTS t TO u)~",
     R"~(RENAME TABLE ifexists=1
  text: RENAME TABLE IF EXISTS t TO u
  target: t
  new name: u
)~"},
    {R"~(DROP INDEX IF EXISTS t.ix)~",
     R"~(DROP INDEX ifexists=1
  text: DROP INDEX IF EXISTS t.ix
  target: t
  index name: ix
)~"},
    {R"~(DROP INDEX t)~",
     R"~(DROP INDEX
  text: DROP INDEX t
  target: t
)~"},
    {R"~(START TRANSACTION WITH t, db\u)~",
     R"~(START TRANSACTION
  text: START TRANSACTION WITH t, db\u
  tables: t db\u
)~"},
    {R"~(START TRANSACTION)~",
     R"~(START TRANSACTION
  text: START TRANSACTION
)~"},
    {R"~(ROLLBACK WORK)~",
     R"~(ROLLBACK
  text: ROLLBACK WORK
)~"},
    {R"~(COMMIT WORK FLUSH)~",
     R"~(COMMIT flush=1
  text: COMMIT WORK FLUSH
)~"},
    {R"~(COMMIT)~",
     R"~(COMMIT
  text: COMMIT
)~"},
    // Option words end a table that has no correlation name.
    {R"~(SELECT a FROM t JOINOPTIMIZECOSTS)~",
     R"~(SELECT joincosts=1
  text: SELECT a FROM t JOINOPTIMIZECOSTS
  source 1 t @1:15
  item "a" name=a col=a
)~"},
    {R"~(DELETE FROM t JOINOPTIMIZECOSTS)~",
     R"~(DELETE live=1 joincosts=1
  text: DELETE FROM t JOINOPTIMIZECOSTS
  source 1 t @1:13
)~"},
    // A position no select list reaches stays one, never "no position".
    {R"~(SELECT a FROM t ORDER BY 70000)~",
     R"~(SELECT orderby=1
  text: SELECT a FROM t ORDER BY 70000
  source 1 t @1:15
  item "a" name=a col=a
  order "70000" pos=65535
)~"},
};

// Several rows cover what the parser adds or ignores on its own. SUM(a) * 2 + COUNT(*) must yield
// a hidden item for each of the two aggregates besides the visible one. A sub-query after IN
// without ORDER BY gets order "1" and suborder=1, while one that has ORDER BY c keeps just its
// own. In "DELETE FROM t; SELECT 'unclosed" parsing ends at the semicolon, so the open quote
// behind it raises no error.
TEST(SqlParserGolden, EveryKindClauseAndOption) {
  // A mismatch does not end the loop, so one run shows every row that a parser change affects,
  // each with its statement. A row whose statement is rejected fails as well, as an error line
  // never equals a stored dump.
  for (const GoldenCase& c : kGolden) EXPECT_EQ(ParseToDump(c.text), c.dump) << c.text;
}

// Positions count from the line and column the text starts at; items and
// statement texts keep line breaks as written (MarkedText drops them from
// item texts only).
TEST(SqlParserGolden, TextsStartingElsewhereAndSpanningLines) {
  EXPECT_EQ(ParseToDump("SELECT a,\r\n  b c\nFROM t\n  WHERE a = 1;", 7, 5),
            "SELECT where=1\n"
            "  text: SELECT a,\r\n  b c\nFROM t\n  WHERE a = 1\n"
            "  source 1 t @9:6\n"
            "  item \"a\" name=a col=a\n"
            "  item \"b\" name=c (alias) col=b\n"
            "  where: a = 1\n");
  // Both tables follow a line break, so their columns restart: t is one line below the start at
  // 4:2, and u three lines below at 6:2. If the start column 10 carried over to later lines, t
  // would be reported at 4:11 instead.
  EXPECT_EQ(ParseToDump("DELETE FROM\n t\n JOIN\n u ON u.k = t.k", 3, 10),
            "DELETE live=1 joins=1\n"
            "  text: DELETE FROM\n t\n JOIN\n u ON u.k = t.k\n"
            "  source 1 t @4:2\n"
            "  source 2 u @6:2\n"
            "  join 1 u: u.k = t.k\n");
}

// The cleanup statements parse into the shapes their execution relies on.
TEST(SqlParserGolden, CleanupStatementShapes) {
  // One statement object serves all three parses. Everything read through the first result is
  // checked before the loop parses again, and each pass of the loop uses only its own result. Keep
  // to that when adding checks, so that the test never depends on an earlier block outliving a
  // later Parse.
  FakeStatement statement;
  // Row 0 is the DELETE with a JOIN and four conditions joined by OR. A row inserted above it in
  // the table would make the checks below look at another statement.
  TDataQuery& first = statement.Parse(kGolden[0].text);
  // The fatal form ends the test here, because the checks that follow mean nothing for another
  // kind of statement.
  ASSERT_EQ(first.StatementKind, kStatementDelete);
  // Both the table after FROM and the joined one count as sources, which gives two for a single
  // JOIN.
  ASSERT_EQ(first.SourceTables.size(), 2u);
  // The table written directly after FROM has to come first, ahead of the joined one. The name is
  // compared in the lower case in which the statement writes it.
  EXPECT_EQ(first.FirstSourceTable()->TableName(), "computers");
  // Must be fatal, since the next two checks index element 0 and reading it from an empty list is
  // undefined.
  ASSERT_EQ(first.JoinExpressions.size(), 1u);
  // The statement says just "join", without INNER, so this also fixes the default kind of join.
  EXPECT_EQ(first.JoinExpressions[0]->JoinType, kJoinInner);
  // The joined table is the one after JOIN, whatever the order of the ON condition. Here the
  // condition names computer_hardware first and computers second, and the link must still lead to
  // computer_hardware.
  EXPECT_EQ(first.JoinExpressions[0]->JoinedTable->TableName(), "computer_hardware");
  // Four parts joined by OR, the last a NOT IN list.
  const TExpToken* where = first.Where;
  // Starts at 1 because the leftmost condition is never the right side of an OR. Each OR passed on
  // the way down adds one more, so three of them make four parts.
  int parts = 1;
  // ORs group to the left: A or B or C or D is stored as ((A or B) or C) or D. Going down the left
  // side therefore meets D first, then C, then B, and stops at A, whose operator is a comparison.
  // The row has a WHERE clause, so there is a root to start from.
  while (where->Kind == kKindBinaryOperator && where->Code == kOpOr) {
    // Counted before the check below, so the value is already 2 while the topmost OR is being
    // looked at.
    ++parts;
    // Guards the read of the right side that follows. A fatal failure leaves the whole test
    // function, not just the loop.
    ASSERT_NE(where->Right, nullptr);
    // True only on the first pass, at the root, whose right side is the last condition as written:
    // substring(...) not in ('50', '67', '33').
    if (parts == 2) {
      // The operator must sit directly below the OR, so the parentheses written around the
      // condition may not leave a node of their own in the tree. The code is the one for a list of
      // values, as this NOT IN has constants and no sub-query.
      EXPECT_EQ(where->Right->Code, kOpNotInList);
    }
    where = where->Left;
  }
  // Catches a change in grouping as well as a lost condition. Were the ORs grouped to the right,
  // as A or (B or (C or D)), the left side of the root would be A and the walk would end with 2.
  EXPECT_EQ(parts, 4);
  // Rows 1 and 2 differ in the table they delete from but end in the same "not in (select id from
  // computers)", so one set of checks fits both.
  for (int i = 1; i <= 2; ++i) {
    // The reference is kept for the whole pass because the identity checks below compare addresses
    // with this very block.
    TDataQuery& block = statement.Parse(kGolden[i].text);
    // Fatal for the same reason as the join count above: the next line dereferences element 0.
    ASSERT_EQ(block.SubQueries.size(), 1u);
    const TDataQuery& sub = *block.SubQueries[0];
    // The role tells a sub-query in a condition from the SELECT that feeds an INSERT. In the dumps
    // the former appears as role=2 and the latter as role=1.
    EXPECT_EQ(sub.BlockRole, kBlockRoleSubQuery);
    // The text covers the inner SELECT alone, without the parentheses of the IN and with the
    // letter case as written.
    EXPECT_EQ(sub.Text, "select id from computers");
    // Compares addresses, so the link back must lead to the enclosing DELETE itself and not to an
    // equal copy of it.
    EXPECT_EQ(sub.ParentBlock, &block);
    // The statement has no ORDER BY, so this single entry was added by the parser. It matches the
    // order "1" line in the stored dumps of these rows.
    ASSERT_EQ(sub.OrderByFields.size(), 1u);
    // Positions count from 1, so this one selects the first and only item, id, by place and not by
    // name.
    EXPECT_EQ(sub.OrderByFields[0]->Position, 1);
    // The first argument of the NOT IN is the column on its left and the second stands for the
    // sub-query. Its Query must point to the same object as the entry in SubQueries, so that the
    // condition tree and the block's list lead to one block, not two.
    EXPECT_EQ(block.Where->Arguments.at(1)->Query, &sub);
  }
}

}  // namespace
}  // namespace engine::testing
