-- The ODBC accounting table for PostgreSQL: psql -d vyrradius -f acct.pg.sql
-- VyrRadius.cfg: AcctODBCTable = acct, and one AFN- key per stored item:
--   AcctODBCAttributes = 1, 4, 5, 8, 31, 40, 41, 42, 43, 44, 46, 47, 48, 49, TS
--   AFN-1 = user_name          AFN-4 = nas_ip_address     AFN-5 = nas_port
--   AFN-8 = framed_ip_address  AFN-31 = calling_station_id AFN-40 = status_type
--   AFN-41 = delay_time        AFN-42 = input_octets      AFN-43 = output_octets
--   AFN-44 = session_id        AFN-46 = session_time      AFN-47 = input_packets
--   AFN-48 = output_packets    AFN-49 = terminate_cause   AFN-TS = stamp
-- Values arrive as text, numbers in unsigned decimal up to 4294967295 (so BIGINT columns);
-- stamp is the local time of the insert as MM/DD/YYYY HH:MM:SS.
CREATE TABLE acct (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  user_name VARCHAR(253),
  nas_ip_address VARCHAR(15),
  nas_port BIGINT,
  framed_ip_address VARCHAR(15),
  calling_station_id VARCHAR(253),
  status_type BIGINT,
  delay_time BIGINT,
  input_octets BIGINT,
  output_octets BIGINT,
  session_id VARCHAR(253),
  session_time BIGINT,
  input_packets BIGINT,
  output_packets BIGINT,
  terminate_cause BIGINT,
  stamp VARCHAR(19)
);
