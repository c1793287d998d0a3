-- The ODBC user table for SQLite: sqlite3 vyrradius.db < users.sqlite.sql
-- VyrRadius.cfg: Table = users, UsernameField = username, PasswordField = password,
-- AttributesField = attributes.
CREATE TABLE users (
  username VARCHAR(253) NOT NULL PRIMARY KEY,
  password VARCHAR(253),
  attributes TEXT
);

-- The defaults of every user, managed like any other user (user name "default"): reply
-- attributes a user's own row does not give; its password is the password of users whose
-- row has none, "accept" accepts every request, "update" stores the password a user types.
INSERT INTO users (username, password, attributes) VALUES ('default', '', 'service-type=framed-user;');
