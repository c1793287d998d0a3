-- The ODBC accounting table for SQLite: sqlite3 vyrradius.db < acct.sqlite.sql
-- VyrRadius.cfg: AcctODBCTable = acct, and one AFN- key per stored item:
--   AcctODBCAttributes = 1, 4, 5, 8, 31, 40, 41, 42, 43, 44, 46, 47, 48, 49, TS, KEY
--   AFN-1 = user_name          AFN-4 = nas_ip_address     AFN-5 = nas_port
--   AFN-8 = framed_ip_address  AFN-31 = calling_station_id AFN-40 = status_type
--   AFN-41 = delay_time        AFN-42 = input_octets      AFN-43 = output_octets
--   AFN-44 = session_id        AFN-46 = session_time      AFN-47 = input_packets
--   AFN-48 = output_packets    AFN-49 = terminate_cause   AFN-TS = stamp
--   AFN-KEY = request_key
-- Values arrive as text, numbers in decimal; stamp is the local time of the insert as
-- MM/DD/YYYY HH:MM:SS.
-- request_key is the request's own key (the NAS's address and the Request Authenticator):
-- its unique index keeps one row of a request the NAS sends again, also after a restart
-- of the server or a connection lost before the commit's result came back.
CREATE TABLE acct (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_name VARCHAR(253),
  nas_ip_address VARCHAR(15),
  nas_port INTEGER,
  framed_ip_address VARCHAR(15),
  calling_station_id VARCHAR(253),
  status_type INTEGER,
  delay_time INTEGER,
  input_octets BIGINT,
  output_octets BIGINT,
  session_id VARCHAR(253),
  session_time BIGINT,
  input_packets BIGINT,
  output_packets BIGINT,
  terminate_cause INTEGER,
  stamp VARCHAR(19),
  request_key VARCHAR(48)
);
CREATE UNIQUE INDEX acct_request_key ON acct (request_key);
