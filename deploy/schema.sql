-- Tables the deployment creates before the server starts. The server itself creates and
-- migrates qel_refresh_tokens, and creates the last two tables when their protection is on and
-- they are missing; it never alters the tables below.
-- All tables: InnoDB, utf8mb4 with utf8mb4_unicode_ci (e-mail equality is therefore
-- case-insensitive). Date-times hold the server's local time, milliseconds kept.
-- Text columns the server may leave empty are nullable without a NOT NULL constraint:
-- they accept '' as written and NULL reads back as an empty text.

CREATE TABLE IF NOT EXISTS `qel_customers` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `email` VARCHAR(255) NOT NULL,
  `password` VARCHAR(255) NULL,
  `first_name` VARCHAR(100) NULL,
  `last_name` VARCHAR(100) NULL,
  `role` VARCHAR(20) NULL DEFAULT 'user',
  `provider` VARCHAR(20) NULL DEFAULT 'local',
  `provider_id` VARCHAR(255) NULL,
  `avatar_url` VARCHAR(500) NULL,
  `is_active` BOOLEAN NULL DEFAULT TRUE,
  `email_verified` BOOLEAN NULL DEFAULT FALSE,
  `email_verification_token` VARCHAR(255) NULL,
  `email_verification_expires` DATETIME(3) NULL,
  `password_reset_token` VARCHAR(255) NULL,
  `password_reset_expires` DATETIME(3) NULL,
  `last_password_reset_request` DATETIME(3) NULL,
  `last_login_at` DATETIME(3) NULL,
  `lang` VARCHAR(10) NULL DEFAULT 'en',
  `created_at` DATETIME(3) NULL,
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `idx_qel_customers_email` (`email`),
  KEY `idx_qel_customers_deleted_at` (`deleted_at`),
  -- Lookups by the digest of a presented token and by the Google account id.
  KEY `idx_qel_customers_email_verification_token` (`email_verification_token`),
  KEY `idx_qel_customers_password_reset_token` (`password_reset_token`),
  KEY `idx_qel_customers_provider` (`provider`, `provider_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `qel_language` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  `name` VARCHAR(128) NOT NULL,
  `iso_code` VARCHAR(2) NOT NULL,
  `lang_code` VARCHAR(5) NOT NULL,
  `date_format` VARCHAR(32) NOT NULL,
  `date_format_short` VARCHAR(32) NOT NULL,
  `rtl` BOOLEAN NOT NULL DEFAULT 0,
  `is_default` BOOLEAN NOT NULL DEFAULT 0 COMMENT 'there should be only one default language',
  `active` BOOLEAN NOT NULL DEFAULT 1,
  `flag` VARCHAR(16) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_language_deleted_at` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `qel_scopes` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(255) NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_scopes_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `qel_components` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(255) NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_components_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `qel_translations` (
  `lang_id` BIGINT UNSIGNED NOT NULL,
  `scope_id` BIGINT UNSIGNED NOT NULL,
  `component_id` BIGINT UNSIGNED NOT NULL,
  `key` VARCHAR(255) NOT NULL,
  `data` TEXT NULL,
  PRIMARY KEY (`lang_id`, `scope_id`, `component_id`, `key`),
  KEY `idx_translations_scope` (`scope_id`),
  KEY `idx_translations_component` (`component_id`),
  CONSTRAINT `fk_translations_language` FOREIGN KEY (`lang_id`) REFERENCES `qel_language` (`id`)
    ON UPDATE RESTRICT ON DELETE RESTRICT,
  CONSTRAINT `fk_translations_scope` FOREIGN KEY (`scope_id`) REFERENCES `qel_scopes` (`id`)
    ON UPDATE RESTRICT ON DELETE RESTRICT,
  CONSTRAINT `fk_translations_component` FOREIGN KEY (`component_id`) REFERENCES `qel_components` (`id`)
    ON UPDATE RESTRICT ON DELETE RESTRICT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The online shop's product texts (its own table, shared through this database). The
-- server reads and updates existing rows and inserts missing ones with empty texts.
CREATE TABLE IF NOT EXISTS `ps_product_lang` (
  `id_product` INT UNSIGNED NOT NULL,
  `id_shop` INT UNSIGNED NOT NULL DEFAULT 1,
  `id_lang` INT UNSIGNED NOT NULL,
  `description` TEXT NULL,
  `description_short` TEXT NULL,
  `link_rewrite` VARCHAR(128) NOT NULL DEFAULT '',
  `meta_description` VARCHAR(512) NULL,
  `meta_keywords` VARCHAR(255) NULL,
  `meta_title` VARCHAR(128) NULL,
  `name` VARCHAR(128) NOT NULL DEFAULT '',
  `available_now` VARCHAR(255) NULL,
  `available_later` VARCHAR(255) NULL,
  `delivery_in_stock` VARCHAR(255) NULL,
  `delivery_out_stock` VARCHAR(255) NULL,
  `usage` TEXT NULL,
  PRIMARY KEY (`id_product`, `id_shop`, `id_lang`),
  KEY `id_lang` (`id_lang`),
  KEY `name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Digests of rotated refresh tokens, written only with AUTH_REFRESH_REUSE_DETECTION=true: a
-- rotated token presented again is a copy of a spent one. A row lives as long as its token
-- would have (`expires_at`); rotations delete the expired ones.
CREATE TABLE IF NOT EXISTS `qel_rotated_refresh_tokens` (
  `token_hash` VARCHAR(64) NOT NULL,
  `customer_id` BIGINT UNSIGNED NOT NULL,
  `rotated_at` DATETIME(3) NOT NULL,
  `expires_at` DATETIME(3) NOT NULL,
  PRIMARY KEY (`token_hash`),
  KEY `idx_qel_rotated_refresh_tokens_expires_at` (`expires_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Counts of attempts, written only with AUTH_LOGIN_MAX_FAILURES set: failed logins per account
-- (or address without one) and per client address, forgot-password and registration requests
-- per client address. `subject` is the SHA-256 of the subject's weight under the collation of
-- qel_customers.email, so spellings that column takes as one are one subject; a window opens at
-- the first attempt, and attempts delete the rows whose window has passed.
CREATE TABLE IF NOT EXISTS `qel_auth_attempts` (
  `scope` VARCHAR(20) NOT NULL,
  `subject` VARCHAR(64) NOT NULL,
  `failures` INT UNSIGNED NOT NULL,
  `window_start` DATETIME(3) NOT NULL,
  PRIMARY KEY (`scope`, `subject`),
  KEY `idx_qel_auth_attempts_window_start` (`window_start`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The audit trail, written only with AUDIT_LOG=true (the server also creates it at start when
-- missing): one row per security event. `user_id` 0: no account known; `target` an account
-- ("user:42") or product ids ("product:1/1/2"); `detail` a small JSON object without secrets.
-- Rows older than AUDIT_LOG_RETENTION are deleted in batches.
CREATE TABLE IF NOT EXISTS `qel_audit_log` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL,
  `event` VARCHAR(40) NOT NULL,
  `user_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `target` VARCHAR(255) NOT NULL DEFAULT '',
  `ip` VARCHAR(45) NOT NULL DEFAULT '',
  `user_agent` VARCHAR(200) NOT NULL DEFAULT '',
  `detail` TEXT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_qel_audit_log_created_at` (`created_at`),
  KEY `idx_qel_audit_log_event` (`event`, `id`),
  KEY `idx_qel_audit_log_user_id` (`user_id`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Former values of product texts, written only with PRODUCT_TEXT_HISTORY=true (the server also
-- creates this table at start when it is missing): one row per save that changed a text of
-- ps_product_lang, with the changed columns' values before it as a JSON object
-- (`before_texts`, e.g. {"name":"Thermo kettle"}), who saved (`user_id`, qel_customers) and
-- when. PRODUCT_TEXT_HISTORY_KEEP bounds the rows per product, shop and language.
CREATE TABLE IF NOT EXISTS `qel_product_text_history` (
  `revision` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `id_product` BIGINT UNSIGNED NOT NULL,
  `id_shop` BIGINT UNSIGNED NOT NULL,
  `id_lang` BIGINT UNSIGNED NOT NULL,
  `saved_at` DATETIME(3) NOT NULL,
  `user_id` BIGINT UNSIGNED NOT NULL,
  `before_texts` MEDIUMTEXT NOT NULL,
  PRIMARY KEY (`revision`),
  KEY `idx_qel_product_text_history_row` (`id_product`, `id_shop`, `id_lang`, `revision`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Two-step sign-in, written only with AUTH_MFA=true. qel_mfa_totp: an account's secret for
-- time-based codes, sealed under AUTH_MFA_KEY (AES-256-GCM, hexadecimal), on once confirmed_at is
-- set; last_step is the time step of the last code accepted (a code is accepted once).
CREATE TABLE IF NOT EXISTS `qel_mfa_totp` (
  `customer_id` BIGINT UNSIGNED NOT NULL,
  `secret` VARCHAR(255) NOT NULL,
  `confirmed_at` DATETIME(3) NULL,
  `last_step` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `created_at` DATETIME(3) NOT NULL,
  PRIMARY KEY (`customer_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The SHA-256 digests of an account's unused recovery codes; a code used is deleted.
CREATE TABLE IF NOT EXISTS `qel_mfa_recovery_codes` (
  `customer_id` BIGINT UNSIGNED NOT NULL,
  `code_hash` VARCHAR(64) NOT NULL,
  PRIMARY KEY (`customer_id`, `code_hash`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Sign-ins whose password was right, waiting for their code: the digest of the mfa_token, for
-- five minutes and five codes; a completed one is deleted, sign-ins delete the expired ones.
CREATE TABLE IF NOT EXISTS `qel_mfa_challenges` (
  `token_hash` VARCHAR(64) NOT NULL,
  `customer_id` BIGINT UNSIGNED NOT NULL,
  `expires_at` DATETIME(3) NOT NULL,
  `attempts` INT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`token_hash`),
  KEY `idx_qel_mfa_challenges_expires_at` (`expires_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Sessions: one sign-in's chain of refresh tokens, kept across rotations beside
-- qel_refresh_tokens (the server also creates it at start when missing). `token_hash` is the
-- digest of the chain's live refresh token; a session is ended by setting `revoked_at` before
-- its refresh token is deleted. Sign-ins delete the rows that have expired.
CREATE TABLE IF NOT EXISTS `qel_sessions` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `customer_id` BIGINT UNSIGNED NOT NULL,
  `token_hash` VARCHAR(64) NOT NULL,
  `created_at` DATETIME(3) NOT NULL,
  `last_used_at` DATETIME(3) NOT NULL,
  `expires_at` DATETIME(3) NOT NULL,
  `user_agent` VARCHAR(200) NOT NULL DEFAULT '',
  `ip` VARCHAR(45) NOT NULL DEFAULT '',
  `revoked_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `idx_qel_sessions_token_hash` (`token_hash`),
  KEY `idx_qel_sessions_customer_id` (`customer_id`),
  KEY `idx_qel_sessions_expires_at` (`expires_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
