-- The least privileges of the server's database account. The account itself is created
-- first, with a password of your own:
--   CREATE USER 'kelvo'@'localhost' IDENTIFIED BY '<a long random password>';
-- then: mariadb < grants.sql. The database is `kelvo` and the account 'kelvo'@'localhost';
-- change both names throughout when yours differ. Load schema.sql first: a grant on a table
-- needs the table, except where it includes CREATE: on qel_refresh_tokens, which the server
-- creates itself and whose columns and indexes it brings up to date at every start (CREATE,
-- ALTER, INDEX), and on the tables of the protections that are off by default, which it
-- creates at start when a protection is on and its table is missing, and on qel_sessions and
-- qel_audit_log (AUDIT_LOG), which it creates at start when missing.

-- Languages and translations: read into the cache.
GRANT SELECT ON `kelvo`.`qel_language` TO 'kelvo'@'localhost';
GRANT SELECT ON `kelvo`.`qel_translations` TO 'kelvo'@'localhost';
GRANT SELECT ON `kelvo`.`qel_scopes` TO 'kelvo'@'localhost';
GRANT SELECT ON `kelvo`.`qel_components` TO 'kelvo'@'localhost';

-- Accounts: registration, verification, sign-in times, password resets (deletion is a mark).
GRANT SELECT, INSERT, UPDATE ON `kelvo`.`qel_customers` TO 'kelvo'@'localhost';

-- Sessions: refresh tokens are issued, and deleted when rotated or revoked.
GRANT SELECT, INSERT, DELETE, CREATE, ALTER, INDEX ON `kelvo`.`qel_refresh_tokens` TO 'kelvo'@'localhost';
-- Sessions (the chains of refresh tokens): started at sign-in, moved on at each rotation, marked
-- when ended, deleted once expired; CREATE because the server creates the table at start when
-- missing.
GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `kelvo`.`qel_sessions` TO 'kelvo'@'localhost';
-- Rotated refresh tokens, remembered for reuse detection until they would have expired; the
-- server creates the table at start when reuse detection is on and it is missing (CREATE).
GRANT SELECT, INSERT, DELETE, CREATE ON `kelvo`.`qel_rotated_refresh_tokens` TO 'kelvo'@'localhost';
-- Counts of failed logins and of requests, for throttling; created like the one above.
GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `kelvo`.`qel_auth_attempts` TO 'kelvo'@'localhost';
-- Two-step sign-in (AUTH_MFA=true): secrets, recovery codes and sign-ins waiting for their code;
-- created like the ones above.
GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `kelvo`.`qel_mfa_totp` TO 'kelvo'@'localhost';
GRANT SELECT, INSERT, DELETE, CREATE ON `kelvo`.`qel_mfa_recovery_codes` TO 'kelvo'@'localhost';
GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `kelvo`.`qel_mfa_challenges` TO 'kelvo'@'localhost';

-- The audit trail (AUDIT_LOG): events are written, paged by administrators and purged when
-- older than the retention; CREATE because the server creates the table at start when missing.
GRANT SELECT, INSERT, DELETE, CREATE ON `kelvo`.`qel_audit_log` TO 'kelvo'@'localhost';

-- The shop's product texts: read, and saved (a save creates a missing row).
GRANT SELECT, INSERT, UPDATE ON `kelvo`.`ps_product_lang` TO 'kelvo'@'localhost';
-- Former values of product texts (PRODUCT_TEXT_HISTORY): recorded with each save, read for the
-- history, the oldest deleted beyond PRODUCT_TEXT_HISTORY_KEEP; CREATE lets the server create
-- the table itself when it is missing.
GRANT SELECT, INSERT, DELETE, CREATE ON `kelvo`.`qel_product_text_history` TO 'kelvo'@'localhost';
