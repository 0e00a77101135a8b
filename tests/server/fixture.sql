-- Makes a PostgreSQL 15 cluster answer the catalog and session queries the
-- library sends to an OmbrixDB server. Run by pgserver.sh as superuser,
-- connected to template1, with psql variables db, user_md5, password_md5,
-- user_clear, password_clear and type_oids_file (where the ids of the
-- large-object types are written):
--   psql -v ON_ERROR_STOP=1 -d template1 -v db=TESTDB ... -f fixture.sql
-- Everything created in template1 is inherited by the test database.

SET client_min_messages = warning;
-- The library names the sys_* relations without a schema too, so copies live
-- in pg_catalog, which needs this (superuser only, this session only).
SET allow_system_table_mods = on;
SET password_encryption = md5;

-- Roles. The library salts its MD5 answer with the upper-cased user name, so
-- the roles are upper case. PostgreSQL cannot keep a clear-text password: the
-- clear-text role differs only by its pg_hba method.
CREATE ROLE :"user_md5" LOGIN PASSWORD :'password_md5';
CREATE ROLE :"user_clear" LOGIN PASSWORD :'password_clear';

-- OmbrixDB folds unquoted names to upper case; its default schema is PUBLIC.
ALTER SCHEMA public RENAME TO "PUBLIC";
GRANT ALL ON SCHEMA "PUBLIC" TO PUBLIC;

-- "WHERE 1 AND ..." needs int4 to bool without a cast.
UPDATE pg_catalog.pg_cast SET castcontext = 'i'
 WHERE castsource = 'int4'::regtype AND casttarget = 'bool'::regtype;

CREATE SCHEMA sys_catalog;

-- Each catalog view mirrors its pg_catalog relation column for column, names
-- that are all lower case shown upper-cased (as the server folds them), plus
-- the columns the server has and PostgreSQL lacks. Role and access-method
-- names stay as they are: ACL texts and the index-type test compare them
-- verbatim.
DO $fixture$
DECLARE
  v record;
  cols text;
  folded constant text :=
    'CASE WHEN s.%1$I = lower(s.%1$I) THEN upper(s.%1$I)::name ELSE s.%1$I END AS %1$I';
BEGIN
  FOR v IN
    SELECT * FROM (VALUES
      ('sys_namespace', 'pg_catalog.pg_namespace', '{}'::text[],
       $$CASE s.nspname WHEN 'pg_catalog' THEN 'SYS_CATALOG'
                        WHEN 'pg_toast' THEN 'SYS_TOAST'
                        WHEN 'sys_catalog' THEN 'SYS_CATALOG'
                        ELSE CASE WHEN s.nspname = lower(s.nspname)
                                  THEN upper(s.nspname) ELSE s.nspname END
        END::name AS nspname$$,
       $$0::oid AS nspparent$$),
      ('sys_class', 'pg_catalog.pg_class', '{relname}',
       NULL,
       $$'n'::"char" AS relparttyp, 'n'::"char" AS relisencrypted$$),
      ('sys_attribute', 'pg_catalog.pg_attribute', '{attname}',
       NULL,
       $$0::oid AS attseqoid, false AS attisencrypted$$),
      ('sys_type', 'pg_catalog.pg_type', '{typname}', NULL, NULL),
      ('sys_proc', 'pg_catalog.pg_proc', '{proname}',
       NULL,
       $$s.prokind AS protype, s.prorettype AS prorettypedef,
         array_fill(-1, ARRAY[s.pronargs::int4]) AS proargtypmods,
         0::oid AS propkgoid$$),
      ('sys_index', 'pg_catalog.pg_index', '{}', NULL, NULL),
      ('sys_constraint', 'pg_catalog.pg_constraint', '{conname}', NULL, NULL),
      ('sys_depend', 'pg_catalog.pg_depend', '{}', NULL, NULL),
      ('sys_am', 'pg_catalog.pg_am', '{}', NULL, NULL),
      ('sys_user', 'pg_catalog.pg_user', '{}', NULL, NULL),
      ('sys_group', 'pg_catalog.pg_group', '{}', NULL, NULL),
      ('sys_attrdef', 'pg_catalog.pg_attrdef', '{}',
       NULL,
       $$pg_catalog.pg_get_expr(s.adbin, s.adrelid) AS adsrc$$)
    ) AS t(view_name, source, folded_cols, nspname_expr, extra)
  LOOP
    SELECT string_agg(
             CASE
               WHEN a.attname = 'nspname' AND v.nspname_expr IS NOT NULL THEN v.nspname_expr
               WHEN a.attname = ANY (v.folded_cols) THEN format(folded, a.attname)
               ELSE format('s.%I', a.attname)
             END, ', ' ORDER BY a.attnum)
      INTO cols
      FROM pg_catalog.pg_attribute a
     WHERE a.attrelid = v.source::regclass AND a.attnum > 0 AND NOT a.attisdropped;
    EXECUTE format('CREATE VIEW sys_catalog.%I AS SELECT %s%s FROM %s s',
                   v.view_name, cols, coalesce(', ' || v.extra, ''), v.source);
  END LOOP;
END
$fixture$;

-- Older servers read column defaults from SYS_CATALOG.pg_attrdef.adsrc and
-- relations from SYS_CATALOG.pg_class.
CREATE VIEW sys_catalog.pg_attrdef AS SELECT * FROM sys_catalog.sys_attrdef;
CREATE VIEW sys_catalog.pg_class AS SELECT * FROM sys_catalog.sys_class;

-- One row a declared parameter (all arguments, including OUT ones).
CREATE VIEW sys_catalog.sys_procparam AS
SELECT p.oid AS parproid,
       CASE WHEN p.proargnames[a.n] = lower(p.proargnames[a.n])
            THEN upper(p.proargnames[a.n]) ELSE p.proargnames[a.n] END::name AS parname,
       coalesce(p.proargmodes[a.n], 'i')::"char" AS parmode,
       a.typ AS partypid,
       -1 AS partypmod,
       a.n::int2 AS parnum,
       false AS parnotnull
  FROM pg_catalog.pg_proc p
 CROSS JOIN LATERAL unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]))
       WITH ORDINALITY AS a(typ, n);

-- PostgreSQL has no packages.
CREATE VIEW sys_catalog.sys_package AS
SELECT NULL::oid AS oid, NULL::name AS pkgname, NULL::oid AS pkgnamespace,
       NULL::oid AS pkgowner
 WHERE false;

-- Server settings, plus the server's own settings that a test (or the server
-- front) sets as custom parameters ombrix.<name>; those appear without the
-- prefix, and only while set.
CREATE VIEW sys_catalog.sys_settings AS
SELECT * FROM pg_catalog.pg_settings
UNION ALL
SELECT c.name, c.setting, NULL, 'Customized Options', NULL, NULL, 'user',
       'string', 'session', NULL, NULL, NULL, NULL, NULL, NULL, NULL, false
  FROM (SELECT n.name, current_setting('ombrix.' || n.name, true) AS setting
          FROM (VALUES ('case_sensitive'), ('char_default_type'),
                       ('comm_compress_encrypt'), ('enable_column_executor'),
                       ('enable_out_refcursor_holdable'), ('ora_date_style'),
                       ('server_features')
                UNION
                SELECT substr(s.name, 8) FROM pg_catalog.pg_settings s
                 WHERE s.name LIKE 'ombrix.%') AS n(name)) AS c
 WHERE c.setting IS NOT NULL AND c.setting <> '';

CREATE FUNCTION sys_catalog.sys_is_in_recovery() RETURNS boolean
  LANGUAGE sql STABLE AS 'SELECT pg_catalog.pg_is_in_recovery()';

GRANT USAGE ON SCHEMA sys_catalog TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA sys_catalog TO PUBLIC;

-- The same names in pg_catalog, found whatever the search_path.
DO $fixture$
DECLARE
  v name;
BEGIN
  FOR v IN
    SELECT c.relname FROM pg_catalog.pg_class c
     WHERE c.relnamespace = 'sys_catalog'::regnamespace AND c.relname LIKE 'sys\_%'
     ORDER BY c.relname
  LOOP
    EXECUTE format('CREATE VIEW pg_catalog.%1$I AS SELECT * FROM sys_catalog.%1$I', v);
    EXECUTE format('GRANT SELECT ON pg_catalog.%I TO PUBLIC', v);
  END LOOP;
END
$fixture$;
CREATE FUNCTION pg_catalog.sys_is_in_recovery() RETURNS boolean
  LANGUAGE sql STABLE AS 'SELECT pg_catalog.pg_is_in_recovery()';

-- Large-object column types: a BLOB or CLOB column holds the id of a large
-- object. Base types (not domains: a row description shows a domain's base
-- type) over the oid functions, in pg_catalog so every search_path finds them,
-- with implicit casts to and from oid and assignment casts from the integer
-- types an id may be bound as. The server front shows their type ids as the
-- server's own.
DO $fixture$
DECLARE
  k text;
BEGIN
  FOREACH k IN ARRAY ARRAY['blob', 'clob'] LOOP
    EXECUTE format('CREATE TYPE pg_catalog.%I', k);
    EXECUTE format($f$CREATE FUNCTION pg_catalog.%1$s_in(cstring) RETURNS pg_catalog.%1$s
                     LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'oidin'$f$, k);
    EXECUTE format($f$CREATE FUNCTION pg_catalog.%1$s_out(pg_catalog.%1$s) RETURNS cstring
                     LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'oidout'$f$, k);
    EXECUTE format($f$CREATE FUNCTION pg_catalog.%1$s_recv(internal) RETURNS pg_catalog.%1$s
                     LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'oidrecv'$f$, k);
    EXECUTE format($f$CREATE FUNCTION pg_catalog.%1$s_send(pg_catalog.%1$s) RETURNS bytea
                     LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE AS 'oidsend'$f$, k);
    EXECUTE format($f$CREATE TYPE pg_catalog.%1$s (
                       INPUT = pg_catalog.%1$s_in, OUTPUT = pg_catalog.%1$s_out,
                       RECEIVE = pg_catalog.%1$s_recv, SEND = pg_catalog.%1$s_send,
                       LIKE = pg_catalog.oid, CATEGORY = 'U')$f$, k);
    EXECUTE format('CREATE CAST (pg_catalog.oid AS pg_catalog.%I) WITHOUT FUNCTION AS IMPLICIT', k);
    EXECUTE format('CREATE CAST (pg_catalog.%I AS pg_catalog.oid) WITHOUT FUNCTION AS IMPLICIT', k);
    EXECUTE format('CREATE CAST (pg_catalog.int4 AS pg_catalog.%I) WITHOUT FUNCTION AS ASSIGNMENT', k);
    EXECUTE format($f$CREATE CAST (pg_catalog.int8 AS pg_catalog.%I)
                     WITH FUNCTION pg_catalog.oid(pg_catalog.int8) AS ASSIGNMENT$f$, k);
  END LOOP;
END
$fixture$;

-- A table of large-object columns for tests that only read: row 1 holds
-- values, row 2 empty objects, row 3 NULLs. Tests that write make their own.
CREATE TABLE "PUBLIC".lob_fixture (id int PRIMARY KEY, c clob, b blob);
INSERT INTO "PUBLIC".lob_fixture VALUES
  (1, lo_from_bytea(0, convert_to('hello, large world', 'UTF8')), lo_from_bytea(0, '\x0001027f80feff')),
  (2, lo_from_bytea(0, ''), lo_from_bytea(0, '')),
  (3, NULL, NULL);
ALTER TABLE "PUBLIC".lob_fixture OWNER TO :"user_md5";
GRANT ALL ON "PUBLIC".lob_fixture TO :"user_clear";
SELECT format('ALTER LARGE OBJECT %s OWNER TO %I', o.id, :'user_md5'),
       format('GRANT SELECT, UPDATE ON LARGE OBJECT %s TO %I', o.id, :'user_clear')
  FROM (SELECT c::oid FROM "PUBLIC".lob_fixture UNION SELECT b::oid FROM "PUBLIC".lob_fixture) AS o(id)
 WHERE o.id IS NOT NULL \gexec

-- The type ids, for pgserver.sh to pass on in server.env.
\pset tuples_only on
\pset format unaligned
\o :type_oids_file
SELECT 'blob'::regtype::oid, 'clob'::regtype::oid;
\o
\pset tuples_only off
\pset format aligned

-- The test database, a copy of template1. CREATE DATABASE cannot copy the
-- template this session is connected to.
\connect postgres
SET client_min_messages = warning;
CREATE DATABASE :"db" OWNER :"user_md5" TEMPLATE template1 STRATEGY FILE_COPY;
GRANT ALL ON DATABASE :"db" TO :"user_clear";
ALTER DATABASE :"db" SET search_path = "$user", "PUBLIC";
ALTER ROLE :"user_md5" SET search_path = "$user", "PUBLIC";
ALTER ROLE :"user_clear" SET search_path = "$user", "PUBLIC";

-- column catalog
-- In the test database: an identity column names its sequence in
-- attseqoid, and a column whose comment is ENCRYPTED shows as encrypted,
-- as the server's own catalog does.
\connect :"db"
SET client_min_messages = warning;
DO $fixture$
DECLARE
  cols text;
BEGIN
  SELECT string_agg(
           CASE WHEN a.attname = 'attname'
                THEN 'CASE WHEN s.attname = lower(s.attname) THEN upper(s.attname)::name'
                     ' ELSE s.attname END AS attname'
                ELSE format('s.%I', a.attname)
           END, ', ' ORDER BY a.attnum)
    INTO cols
    FROM pg_catalog.pg_attribute a
   WHERE a.attrelid = 'pg_catalog.pg_attribute'::regclass AND a.attnum > 0 AND NOT a.attisdropped;
  EXECUTE format($v$CREATE OR REPLACE VIEW sys_catalog.sys_attribute AS SELECT %s,
    coalesce((SELECT d.objid FROM pg_catalog.pg_depend d
               WHERE s.attidentity <> '' AND d.classid = 'pg_catalog.pg_class'::regclass
                 AND d.refclassid = 'pg_catalog.pg_class'::regclass
                 AND d.refobjid = s.attrelid AND d.refobjsubid = s.attnum AND d.deptype = 'i'
               LIMIT 1), 0::oid) AS attseqoid,
    coalesce(pg_catalog.col_description(s.attrelid, s.attnum) = 'ENCRYPTED', false) AS attisencrypted
    FROM pg_catalog.pg_attribute s$v$, cols);
END
$fixture$;

-- procedure parameters
-- Procedures and functions for the procedure-parameter catalog, in schemas
-- of their own, and the catalog columns that show their parameters as the
-- server does. The server's pronargs and proargtypes count every argument
-- (OUT ones too; PostgreSQL leaves OUT arguments out); older servers keep
-- the names and modes of the arguments at the head of prosrc ("PROCEDURE A
-- 1; B 3; C 2;": 1 in, 2 out, 3 in-out); argument type modifiers and NOT
-- NULL flags come from sys_catalog.fixture_argattr (PostgreSQL keeps none).
-- A package is a schema of its own whose members the package view links to
-- their owning schema both ways servers do: from 7.0 the package's
-- namespace names its parent (nspparent), before that the members carry the
-- package's id (propkgoid).
\connect :"db"
SET client_min_messages = warning;

CREATE TABLE sys_catalog.fixture_argattr (
  proc regprocedure, argno int4, typmod int4, not_null bool, PRIMARY KEY (proc, argno));
CREATE TABLE sys_catalog.fixture_package (pkgname name PRIMARY KEY, parent name NOT NULL);

-- Replaces some columns of a catalog view by expressions over its former
-- columns (b.<name>), keeping every column's name, type and place.
CREATE FUNCTION pg_temp.replace_view_columns(v regclass, names text[], exprs text[])
  RETURNS void LANGUAGE plpgsql AS $f$
DECLARE
  cols text;
BEGIN
  SELECT string_agg(CASE WHEN a.attname = ANY (names)
                         THEN exprs[array_position(names, a.attname::text)] || ' AS ' || quote_ident(a.attname)
                         ELSE 'b.' || quote_ident(a.attname) END, ', ' ORDER BY a.attnum)
    INTO cols
    FROM pg_catalog.pg_attribute a
   WHERE a.attrelid = v AND a.attnum > 0 AND NOT a.attisdropped;
  EXECUTE format('CREATE OR REPLACE VIEW %s AS SELECT %s FROM (%s) b', v, cols,
                 rtrim(pg_catalog.pg_get_viewdef(v), E'; \n'));
END
$f$;

SELECT pg_temp.replace_view_columns('sys_catalog.sys_proc',
  ARRAY['pronargs', 'proargtypes', 'prosrc', 'proargtypmods', 'propkgoid'],
  ARRAY[$$coalesce(array_length(b.proallargtypes, 1), b.pronargs)::int2$$,
        $$coalesce(array_to_string(b.proallargtypes, ' ')::oidvector, b.proargtypes)$$,
        $$'PROCEDURE' || coalesce((SELECT string_agg(' ' || coalesce(nullif(b.proargnames[g.i], ''), '$' || g.i)
                                     || ' ' || CASE b.proargmodes[g.i] WHEN 'o' THEN '2' WHEN 'b' THEN '3' ELSE '1' END
                                     || ';', '' ORDER BY g.i)
                                     FROM generate_series(1, coalesce(array_length(b.proallargtypes, 1), b.pronargs)) AS g(i)), '')
          || E'\n' || b.prosrc$$,
        $$ARRAY(SELECT coalesce(t.typmod, -1)
                  FROM generate_series(1, coalesce(array_length(b.proallargtypes, 1), b.pronargs)) AS g(i)
                  LEFT JOIN sys_catalog.fixture_argattr t ON t.proc = b.oid AND t.argno = g.i
                 ORDER BY g.i)$$,
        $$coalesce((SELECT n.oid FROM pg_catalog.pg_namespace n
                      JOIN sys_catalog.fixture_package k ON k.pkgname = n.nspname
                     WHERE n.oid = b.pronamespace), 0)::oid$$]);
SELECT pg_temp.replace_view_columns('sys_catalog.sys_procparam',
  ARRAY['partypmod', 'parnotnull'],
  ARRAY[$$coalesce((SELECT t.typmod FROM sys_catalog.fixture_argattr t
                     WHERE t.proc = b.parproid AND t.argno = b.parnum), -1)$$,
        $$coalesce((SELECT t.not_null FROM sys_catalog.fixture_argattr t
                     WHERE t.proc = b.parproid AND t.argno = b.parnum), false)$$]);
SELECT pg_temp.replace_view_columns('sys_catalog.sys_namespace',
  ARRAY['nspparent'],
  ARRAY[$$coalesce((SELECT p.oid FROM sys_catalog.fixture_package k
                      JOIN pg_catalog.pg_namespace p ON p.nspname = k.parent
                     WHERE k.pkgname = b.nspname), 0)::oid$$]);
CREATE OR REPLACE VIEW sys_catalog.sys_package AS
SELECT NULL::oid AS oid, k.pkgname, p.oid AS pkgnamespace, NULL::oid AS pkgowner
  FROM sys_catalog.fixture_package k JOIN pg_catalog.pg_namespace p ON p.nspname = k.parent
UNION ALL
SELECT n.oid, k.pkgname, n.oid, NULL::oid
  FROM sys_catalog.fixture_package k JOIN pg_catalog.pg_namespace n ON n.nspname = k.pkgname;

CREATE SCHEMA "PROC_CAT" AUTHORIZATION :"user_md5";
CREATE SCHEMA "PROC_PKG" AUTHORIZATION :"user_md5";
CREATE SCHEMA "PROC_ODD" AUTHORIZATION :"user_md5";
INSERT INTO sys_catalog.fixture_package VALUES ('PROC_PKG', 'PROC_CAT');

CREATE FUNCTION "PROC_CAT"."F_ADD"("A" int4, "B" numeric) RETURNS numeric
  LANGUAGE sql AS 'SELECT $1 + $2';
CREATE PROCEDURE "PROC_CAT"."P_MODES"("A" int4, INOUT "B" varchar, OUT "C" timestamp)
  LANGUAGE plpgsql AS $$BEGIN "B" := "B" || "A"; "C" := timestamp '2001-02-03 04:05:06'; END$$;
CREATE FUNCTION "PROC_CAT"."F_CURSOR"("N" int4) RETURNS refcursor LANGUAGE plpgsql AS $$
DECLARE c refcursor := 'f_cursor_rows';
BEGIN OPEN c FOR SELECT g FROM generate_series(1, "N") AS g; RETURN c; END$$;
CREATE FUNCTION "PROC_CAT"."F_NOARGS"() RETURNS date LANGUAGE sql AS $$SELECT date '2001-02-03'$$;
CREATE PROCEDURE "PROC_CAT"."P_NOARGS"() LANGUAGE plpgsql AS $$BEGIN NULL; END$$;
CREATE FUNCTION "PROC_CAT"."F_OVER"("A" int4) RETURNS int4 LANGUAGE sql AS 'SELECT $1';
CREATE FUNCTION "PROC_CAT"."F_OVER"("A" text, "B" text) RETURNS text LANGUAGE sql AS 'SELECT $1 || $2';
CREATE FUNCTION "PROC_CAT"."MixedCase"("MixedArg" int4, "UPPERARG" text) RETURNS int4
  LANGUAGE sql AS 'SELECT $1';
CREATE FUNCTION "PROC_CAT"."O'NAME"("A'B" int4, "X""Y" int4) RETURNS int4 LANGUAGE sql AS 'SELECT $1';
CREATE PROCEDURE "PROC_CAT"."P_MODS"("N" numeric, INOUT "V" varchar, OUT "I" interval, OUT "T" timestamp)
  LANGUAGE plpgsql AS $$BEGIN "I" := interval '1 day'; "T" := timestamp '2001-02-03'; END$$;
INSERT INTO sys_catalog.fixture_argattr VALUES
  ('"PROC_CAT"."P_MODS"(numeric, varchar)', 1, (10 << 16 | 2) + 4, true),
  ('"PROC_CAT"."P_MODS"(numeric, varchar)', 2, 24, NULL),
  ('"PROC_CAT"."P_MODS"(numeric, varchar)', 3, (7176 << 16) | (5 << 8) | 3, NULL),
  ('"PROC_CAT"."P_MODS"(numeric, varchar)', 4, 3, NULL);
CREATE FUNCTION "PROC_PKG"."M_ONE"("A" int4) RETURNS int4 LANGUAGE sql AS 'SELECT $1';
CREATE PROCEDURE "PROC_PKG"."M_TWO"(INOUT "X" int4) LANGUAGE plpgsql AS $$BEGIN NULL; END$$;
-- Argument names the older servers' prosrc head cannot hold.
CREATE FUNCTION "PROC_ODD"."F_BLANK"("A B" int4, int4, "C" int4) RETURNS int4 LANGUAGE sql AS 'SELECT $1';
GRANT ALL ON ALL FUNCTIONS IN SCHEMA "PROC_CAT", "PROC_PKG", "PROC_ODD" TO PUBLIC;
GRANT ALL ON ALL PROCEDURES IN SCHEMA "PROC_CAT", "PROC_PKG", "PROC_ODD" TO PUBLIC;
GRANT USAGE ON SCHEMA "PROC_CAT", "PROC_PKG", "PROC_ODD" TO PUBLIC;

-- procedure calls
-- Procedures and functions the procedure-call tests call. Their names are
-- lower case, as an unquoted name in a call reaches PostgreSQL; the catalog
-- views show them upper-cased, as the server keeps unquoted names. A call
-- with a return value ("CALL f(...)") reaches a function through the server
-- front, which runs it as "SELECT * FROM f(...)". A function returning a ref
-- cursor opens it under a name of its own and returns that name; a procedure
-- given a cursor's name opens it under the name folded to lower case, as
-- "fetch all in NAME" reads it.
\connect :"db"
SET client_min_messages = warning;
CREATE PROCEDURE "PUBLIC".call_io(a int4, OUT b int4, INOUT c varchar)
  LANGUAGE plpgsql AS $$BEGIN b := a * 2; c := c || '!'; END$$;
CREATE PROCEDURE "PUBLIC".call_args(a text, b text)
  LANGUAGE plpgsql AS $$BEGIN END$$;
CREATE PROCEDURE "PUBLIC".call_none()
  LANGUAGE plpgsql AS $$BEGIN END$$;
CREATE FUNCTION "PUBLIC".call_ret(a int4) RETURNS int4 LANGUAGE sql AS 'SELECT a + 1';
CREATE FUNCTION "PUBLIC".call_answer() RETURNS int4 LANGUAGE sql AS 'SELECT 42';
CREATE FUNCTION "PUBLIC".call_cur(n int4) RETURNS refcursor LANGUAGE plpgsql AS
  $$DECLARE c refcursor := 'call_cur_rows';
    BEGIN OPEN c FOR SELECT g AS v FROM generate_series(1, n) AS g; RETURN c; END$$;
CREATE PROCEDURE "PUBLIC".call_cur_io(INOUT c refcursor) LANGUAGE plpgsql AS
  $$BEGIN c := lower(c::text); OPEN c FOR SELECT 'x'::text AS v UNION ALL SELECT 'y'; END$$;
-- 100 arguments and a value: 101 catalog rows, more than a call describes.
SELECT format('CREATE FUNCTION "PUBLIC".call_wide(%s) RETURNS int4 LANGUAGE sql AS ''SELECT 1''',
              string_agg('a' || g || ' int4', ', ' ORDER BY g))
  FROM generate_series(1, 100) AS g \gexec
-- returned ref-cursor names
-- A cursor opened without a name ("<unnamed portal N>"), and one whose
-- name keeps its case and holds a space and a double quote.
CREATE FUNCTION "PUBLIC".call_cur_unnamed(n int4) RETURNS refcursor LANGUAGE plpgsql AS
  $$DECLARE c refcursor;
    BEGIN OPEN c FOR SELECT g AS v FROM generate_series(1, n) AS g; RETURN c; END$$;
CREATE FUNCTION "PUBLIC".call_cur_mixed(n int4) RETURNS refcursor LANGUAGE plpgsql AS
  $$DECLARE c refcursor := 'Call Cur "Mixed"';
    BEGIN OPEN c FOR SELECT g AS v FROM generate_series(1, n) AS g; RETURN c; END$$;

-- table and procedure lists
\connect :"db"
SET client_min_messages = warning;
-- The procedure list orders by its result columns' names written without
-- quotes ("ORDER BY PROCEDURE_SCHEM, PROCEDURE_NAME"): the server folds them
-- to upper case and finds its output columns; PostgreSQL folds them to lower
-- case and finds none. The procedure view therefore also carries
-- procedure_schem and procedure_name (the schema's and the procedure's
-- names), which PostgreSQL then finds as input columns and orders by the
-- same values: the library's text runs unchanged on every road.
-- Servers from 6.1.3 keep a procedure's status (prostatus, here always
-- VALID) and whether it is encrypted (proisencrypted, here: a function whose
-- comment is ENCRYPTED).
-- The table list types the relations of the namespace with object id 11 as
-- system tables: that is pg_catalog, shown as SYS_CATALOG; the fixture's own
-- sys_catalog schema (another id, shown as SYS_CATALOG too) holds views.
-- The server keeps a partitioned table as a table (relkind r) marked
-- relparttyp t, and marks its partitions p; PostgreSQL's partitioned tables
-- (relkind p) and partitions are shown that way.
CREATE FUNCTION pg_temp.extend_view(v regclass, extra text) RETURNS void
  LANGUAGE plpgsql AS $f$
BEGIN
  EXECUTE format('CREATE OR REPLACE VIEW %s AS SELECT b.*, %s FROM (%s) b', v, extra,
                 rtrim(pg_catalog.pg_get_viewdef(v), E'; \n'));
END
$f$;
SELECT pg_temp.extend_view('sys_catalog.sys_proc',
  $$(SELECT n.nspname FROM sys_catalog.sys_namespace n WHERE n.oid = b.pronamespace) AS procedure_schem,
    b.proname AS procedure_name,
    'VALID'::varchar AS prostatus,
    coalesce(pg_catalog.obj_description(b.oid, 'pg_proc') = 'ENCRYPTED', false) AS proisencrypted$$);

CREATE FUNCTION pg_temp.replace_view_columns(v regclass, names text[], exprs text[])
  RETURNS void LANGUAGE plpgsql AS $f$
DECLARE
  cols text;
BEGIN
  SELECT string_agg(CASE WHEN a.attname = ANY (names)
                         THEN exprs[array_position(names, a.attname::text)] || ' AS ' || quote_ident(a.attname)
                         ELSE 'b.' || quote_ident(a.attname) END, ', ' ORDER BY a.attnum)
    INTO cols
    FROM pg_catalog.pg_attribute a
   WHERE a.attrelid = v AND a.attnum > 0 AND NOT a.attisdropped;
  EXECUTE format('CREATE OR REPLACE VIEW %s AS SELECT %s FROM (%s) b', v, cols,
                 rtrim(pg_catalog.pg_get_viewdef(v), E'; \n'));
END
$f$;
SELECT pg_temp.replace_view_columns('sys_catalog.sys_class',
  ARRAY['relkind', 'relparttyp'],
  ARRAY[$$CASE WHEN b.relkind = 'p' THEN 'r'::"char" ELSE b.relkind END$$,
        $$CASE WHEN b.relkind = 'p' THEN 't' WHEN b.relispartition THEN 'p' ELSE 'n' END::"char"$$]);

-- primary and foreign keys
\connect :"db"
SET client_min_messages = warning;
-- The key tests make their tables themselves. The foreign-key catalog's
-- "SELECT * FROM ( ... ) ORDER BY", a derived table without an alias, is a
-- syntax error to PostgreSQL 15 that no view can fix: the server front gives
-- it an alias (front/subalias.py, front/README.md).

-- special columns and index statistics
\connect :"db"
SET client_min_messages = warning;

-- table and column privileges
\connect :"db"
SET client_min_messages = warning;
-- Roles and tables whose access lists the privilege catalogs read: an owner,
-- grants with grant option, a grant passed on by a second grantor, grants to
-- PUBLIC, to a group role, to names holding a blank or a quote and a
-- backslash, a grant on one column, a table without an access list, and
-- table names for search patterns. Login roles are the catalog's users;
-- group roles (NOLOGIN) are not. PostgreSQL writes a grant to a group role
-- like any other ("NAME=d/OWNER"), never as "group NAME": the group road of
-- the table catalog is tested from canned access lists, and only its member
-- look-up against this server.
CREATE ROLE "PRIV_ALICE" LOGIN;
CREATE ROLE "PRIV_BOB" LOGIN;
CREATE ROLE "PRIV_CAROL" LOGIN;
CREATE ROLE "PRIV_a b" LOGIN;
CREATE ROLE "PRIV_O""Q\x" LOGIN;
CREATE ROLE "PRIV_STAFF" NOLOGIN;
CREATE ROLE "PRIV_G'RP" NOLOGIN;
GRANT "PRIV_STAFF" TO "PRIV_BOB", "PRIV_CAROL";
GRANT "PRIV_G'RP" TO "PRIV_a b";
CREATE SCHEMA "PRIV_S" AUTHORIZATION "PRIV_ALICE";
GRANT USAGE ON SCHEMA "PRIV_S" TO PUBLIC;
SET ROLE "PRIV_ALICE";
CREATE TABLE "PRIV_S"."GRANTS" ("ID" int4, "NOTE" text, "N_X" int4, "NAX" int4);
GRANT SELECT, UPDATE ON "PRIV_S"."GRANTS" TO "PRIV_BOB" WITH GRANT OPTION;
SET ROLE "PRIV_BOB";
GRANT SELECT ON "PRIV_S"."GRANTS" TO "PRIV_CAROL";
SET ROLE "PRIV_ALICE";
GRANT SELECT ON "PRIV_S"."GRANTS" TO "PRIV_CAROL";
GRANT INSERT ON "PRIV_S"."GRANTS" TO PUBLIC;
GRANT SELECT ON "PRIV_S"."GRANTS" TO "PRIV_a b";
GRANT REFERENCES ON "PRIV_S"."GRANTS" TO "PRIV_O""Q\x";
GRANT DELETE ON "PRIV_S"."GRANTS" TO "PRIV_STAFF";
GRANT UPDATE ("NOTE") ON "PRIV_S"."GRANTS" TO "PRIV_CAROL";
CREATE TABLE "PRIV_S"."PLAIN" ("ID" int4);
CREATE TABLE "PRIV_S"."A_B" ("ID" int4);
CREATE TABLE "PRIV_S"."AXB" ("ID" int4);
CREATE TABLE "PRIV_S"."A%B" ("ID" int4);
CREATE TABLE "PRIV_S"."Q'T\X" ("ID" int4);
GRANT SELECT ON "PRIV_S"."Q'T\X" TO "PRIV_BOB";
RESET ROLE;
-- An access list of thousands of characters: SELECT to 120 group roles.
DO $fixture$
BEGIN
  FOR i IN 1..120 LOOP
    EXECUTE format('CREATE ROLE %I NOLOGIN', 'PRIV_MEMBER_' || lpad(i::text, 3, '0'));
  END LOOP;
END
$fixture$;
SET ROLE "PRIV_ALICE";
CREATE TABLE "PRIV_S"."MANY" ("ID" int4);
DO $fixture$
BEGIN
  FOR i IN 1..120 LOOP
    EXECUTE format('GRANT SELECT ON "PRIV_S"."MANY" TO %I', 'PRIV_MEMBER_' || lpad(i::text, 3, '0'));
  END LOOP;
END
$fixture$;
RESET ROLE;
-- An access list over the library's limit of 4096 entries, which no
-- table of PostgreSQL can hold (pg_class rows are not toasted): the view
-- shows OVERFULL granted to 4097 role ids (printed as numbers).
CREATE TABLE "PRIV_S"."OVERFULL" ("ID" int4);
CREATE FUNCTION pg_temp.replace_view_columns(v regclass, names text[], exprs text[])
  RETURNS void LANGUAGE plpgsql AS $f$
DECLARE
  cols text;
BEGIN
  SELECT string_agg(CASE WHEN a.attname = ANY (names)
                         THEN exprs[array_position(names, a.attname::text)] || ' AS ' || quote_ident(a.attname)
                         ELSE 'b.' || quote_ident(a.attname) END, ', ' ORDER BY a.attnum)
    INTO cols
    FROM pg_catalog.pg_attribute a
   WHERE a.attrelid = v AND a.attnum > 0 AND NOT a.attisdropped;
  EXECUTE format('CREATE OR REPLACE VIEW %s AS SELECT %s FROM (%s) b', v, cols,
                 rtrim(pg_catalog.pg_get_viewdef(v), E'; \n'));
END
$f$;
SELECT pg_temp.replace_view_columns('sys_catalog.sys_class',
  ARRAY['relacl'],
  ARRAY[$$CASE WHEN b.oid = '"PRIV_S"."OVERFULL"'::regclass
               THEN ARRAY(SELECT pg_catalog.makeaclitem((100000 + g)::oid, b.relowner, 'SELECT', false)
                            FROM generate_series(1, 4097) g)
               ELSE b.relacl END$$]);
