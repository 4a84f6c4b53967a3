-- A records database as tvane 1.1.0 made it (schema version 1): two units, one with its number and
-- steps, one that failed before it got one, and a number handed out.
BEGIN;
CREATE TABLE IF NOT EXISTS tvane_schema (version integer NOT NULL);
CREATE TABLE IF NOT EXISTS tvane_units ( id bigserial PRIMARY KEY, serial text NOT NULL DEFAULT '', station text NOT NULL DEFAULT '', port text NOT NULL DEFAULT '', identity_before text NOT NULL DEFAULT '', identity_after text NOT NULL DEFAULT '', firmware_before text NOT NULL DEFAULT '', firmware_after text NOT NULL DEFAULT '', config text NOT NULL DEFAULT '', result text NOT NULL DEFAULT 'running', error text NOT NULL DEFAULT '', start_ms bigint NOT NULL DEFAULT 0, end_ms bigint NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS tvane_units_serial ON tvane_units(serial);
CREATE TABLE IF NOT EXISTS tvane_steps ( unit_id bigint NOT NULL REFERENCES tvane_units(id) ON DELETE CASCADE, seq integer NOT NULL, name text NOT NULL, result text NOT NULL, detail text NOT NULL DEFAULT '', start_ms bigint NOT NULL DEFAULT 0, end_ms bigint NOT NULL DEFAULT 0, PRIMARY KEY (unit_id, seq));
CREATE TABLE IF NOT EXISTS tvane_serials ( serial text PRIMARY KEY, prefix text NOT NULL, number bigint NOT NULL, unit_id bigint, taken_ms bigint NOT NULL, UNIQUE (prefix, number));
INSERT INTO tvane_units (serial, station, port, identity_before, identity_after, firmware_before, firmware_after, config, result, error, start_ms, end_ms) VALUES ('TV1000', 'bench-1', 'COM3 (/dev/ttyUSB0)', '{"serial_number":""}', '{"serial_number":"TV1000"}', '1.2', '1.4', '{"ap_ssid":"T-Vane"}', 'passed', '', 1798956620123, 1798956630000);
INSERT INTO tvane_units (station, port, result, error, start_ms, end_ms) VALUES ('bench-1', 'COM4 (/dev/ttyUSB1)', 'failed', 'firmware: the device did not come back', 1798956640000, 1798956650000);
INSERT INTO tvane_steps VALUES (1, 0, 'firmware', 'ok', '1.2 -> 1.4', 1798956620200, 1798956625000);
INSERT INTO tvane_steps VALUES (1, 1, 'sn', 'ok', 'TV1000', 1798956626000, 1798956627000);
INSERT INTO tvane_steps VALUES (2, 0, 'firmware', 'failed', 'the device did not come back', 1798956640100, 1798956650000);
INSERT INTO tvane_serials VALUES ('TV1000', 'TV', 1000, 1, 1798956626000);
INSERT INTO tvane_schema (version) VALUES (1);
COMMIT;
