-- A records file as tvane 1.1.0 wrote it (schema version 1): two units, one with its number and
-- steps, one that failed before it got one, and a number handed out.
PRAGMA journal_mode=WAL;
BEGIN;
CREATE TABLE IF NOT EXISTS units ( id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT NOT NULL DEFAULT '', station TEXT NOT NULL DEFAULT '', port TEXT NOT NULL DEFAULT '', identity_before TEXT NOT NULL DEFAULT '', identity_after TEXT NOT NULL DEFAULT '', firmware_before TEXT NOT NULL DEFAULT '', firmware_after TEXT NOT NULL DEFAULT '', config TEXT NOT NULL DEFAULT '', result TEXT NOT NULL DEFAULT 'running', error TEXT NOT NULL DEFAULT '', start_ms INTEGER NOT NULL DEFAULT 0, end_ms INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS units_serial ON units(serial);
CREATE TABLE IF NOT EXISTS steps ( unit_id INTEGER NOT NULL REFERENCES units(id) ON DELETE CASCADE, seq INTEGER NOT NULL, name TEXT NOT NULL, result TEXT NOT NULL, detail TEXT NOT NULL DEFAULT '', start_ms INTEGER NOT NULL DEFAULT 0, end_ms INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (unit_id, seq));
CREATE TABLE IF NOT EXISTS serials ( serial TEXT PRIMARY KEY, prefix TEXT NOT NULL, number INTEGER NOT NULL, unit_id INTEGER, taken_ms INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS serials_number ON serials(prefix, number);
INSERT INTO units (serial, station, port, identity_before, identity_after, firmware_before, firmware_after, config, result, error, start_ms, end_ms) VALUES ('TV1000', 'bench-1', 'COM3 (/dev/ttyUSB0)', '{"serial_number":""}', '{"serial_number":"TV1000"}', '1.2', '1.4', '{"ap_ssid":"T-Vane"}', 'passed', '', 1798956620123, 1798956630000);
INSERT INTO units (station, port, result, error, start_ms, end_ms) VALUES ('bench-1', 'COM4 (/dev/ttyUSB1)', 'failed', 'firmware: the device did not come back', 1798956640000, 1798956650000);
INSERT INTO steps VALUES (1, 0, 'firmware', 'ok', '1.2 -> 1.4', 1798956620200, 1798956625000);
INSERT INTO steps VALUES (1, 1, 'sn', 'ok', 'TV1000', 1798956626000, 1798956627000);
INSERT INTO steps VALUES (2, 0, 'firmware', 'failed', 'the device did not come back', 1798956640100, 1798956650000);
INSERT INTO serials VALUES ('TV1000', 'TV', 1000, 1, 1798956626000);
PRAGMA user_version=1;
COMMIT;
