-- Required data: the languages English and Polish and the server's own texts (scope Backend)
-- in both. Without it every answer shows raw keys such as message_ok. Load into a fresh
-- database after schema.sql; loading it again changes nothing (INSERT IGNORE for the fixed
-- rows, texts rewritten in place), so an upgrade loads it again.
-- The server passes its own texts (scope Backend) through printf-style formatting, so a
-- literal percent sign there is written %%; Frontend texts are served as stored.
SET NAMES utf8mb4;

INSERT IGNORE INTO `qel_language`
  (`id`, `created_at`, `name`, `iso_code`, `lang_code`, `date_format`, `date_format_short`, `rtl`, `is_default`, `active`, `flag`)
VALUES
  (1, '2025-01-01 00:00:00', 'English', 'en', 'en-us', 'm/d/Y H:i:s', 'm/d/Y', 0, 1, 1, 'gb'),
  (2, '2025-01-01 00:00:00', 'Polski', 'pl', 'pl-pl', 'd.m.Y H:i:s', 'd.m.Y', 0, 0, 1, 'pl');

INSERT IGNORE INTO `qel_scopes` (`id`, `name`) VALUES
  (1, 'Backend'),
  (2, 'Frontend');

INSERT IGNORE INTO `qel_components` (`id`, `name`) VALUES
  (1, 'be'),
  (2, 'error'),
  (3, 'auth'),
  (4, 'email'),
  (5, 'product_description');

INSERT INTO `qel_translations` (`lang_id`, `scope_id`, `component_id`, `key`, `data`) VALUES
  -- Backend / be: envelope messages
  (1, 1, 1, 'message_ok', 'OK'),
  (2, 1, 1, 'message_ok', 'OK'),
  (1, 1, 1, 'message_nok', 'The request could not be completed'),
  (2, 1, 1, 'message_nok', 'Nie udało się wykonać żądania'),
  (1, 1, 1, 'translations_loaded', 'Translations loaded'),
  (2, 1, 1, 'translations_loaded', 'Tłumaczenia wczytane'),
  (1, 1, 1, 'translations_not_loaded', 'Translations could not be loaded'),
  (2, 1, 1, 'translations_not_loaded', 'Nie udało się wczytać tłumaczeń'),
  (1, 1, 1, 'langs_loaded', 'Translations reloaded'),
  (2, 1, 1, 'langs_loaded', 'Tłumaczenia zostały przeładowane'),
  (1, 1, 1, 'langs_not_loaded', 'Translations could not be reloaded'),
  (2, 1, 1, 'langs_not_loaded', 'Nie udało się przeładować tłumaczeń'),

  -- Backend / error: the error catalogue
  (1, 1, 2, 'err_invalid_body', 'Invalid request body'),
  (2, 1, 2, 'err_invalid_body', 'Nieprawidłowa treść żądania'),
  (1, 1, 2, 'err_not_authenticated', 'You are not signed in'),
  (2, 1, 2, 'err_not_authenticated', 'Nie jesteś zalogowany'),
  (1, 1, 2, 'err_user_not_found', 'User not found'),
  (2, 1, 2, 'err_user_not_found', 'Nie znaleziono użytkownika'),
  (1, 1, 2, 'err_user_inactive', 'This account is inactive'),
  (2, 1, 2, 'err_user_inactive', 'To konto jest nieaktywne'),
  (1, 1, 2, 'err_invalid_token', 'Invalid token'),
  (2, 1, 2, 'err_invalid_token', 'Nieprawidłowy token'),
  (1, 1, 2, 'err_token_expired', 'The token has expired'),
  (2, 1, 2, 'err_token_expired', 'Token wygasł'),
  (1, 1, 2, 'err_token_required', 'A token is required'),
  (2, 1, 2, 'err_token_required', 'Token jest wymagany'),
  (1, 1, 2, 'err_invalid_credentials', 'Invalid e-mail or password'),
  (2, 1, 2, 'err_invalid_credentials', 'Nieprawidłowy e-mail lub hasło'),
  (1, 1, 2, 'err_email_not_verified', 'The e-mail address has not been verified'),
  (2, 1, 2, 'err_email_not_verified', 'Adres e-mail nie został zweryfikowany'),
  (1, 1, 2, 'err_email_exists', 'An account with this e-mail address already exists'),
  (2, 1, 2, 'err_email_exists', 'Konto z tym adresem e-mail już istnieje'),
  (1, 1, 2, 'err_first_last_name_required', 'First and last name are required'),
  (2, 1, 2, 'err_first_last_name_required', 'Imię i nazwisko są wymagane'),
  (1, 1, 2, 'err_email_required', 'An e-mail address is required'),
  (2, 1, 2, 'err_email_required', 'Adres e-mail jest wymagany'),
  (1, 1, 2, 'err_email_password_required', 'E-mail and password are required'),
  (2, 1, 2, 'err_email_password_required', 'E-mail i hasło są wymagane'),
  (1, 1, 2, 'err_refresh_token_required', 'A refresh token is required'),
  (2, 1, 2, 'err_refresh_token_required', 'Token odświeżania jest wymagany'),
  (1, 1, 2, 'err_invalid_reset_token', 'Invalid password reset token'),
  (2, 1, 2, 'err_invalid_reset_token', 'Nieprawidłowy token resetowania hasła'),
  (1, 1, 2, 'err_reset_token_expired', 'The password reset token has expired'),
  (2, 1, 2, 'err_reset_token_expired', 'Token resetowania hasła wygasł'),
  (1, 1, 2, 'err_passwords_do_not_match', 'The passwords do not match'),
  (2, 1, 2, 'err_passwords_do_not_match', 'Hasła nie są zgodne'),
  (1, 1, 2, 'err_invalid_password', 'The password must be at least 10 characters long and contain at least one lowercase letter, one uppercase letter and one digit'),
  (2, 1, 2, 'err_invalid_password', 'Hasło musi mieć co najmniej 10 znaków i zawierać co najmniej jedną małą literę, jedną wielką literę i jedną cyfrę'),
  (1, 1, 2, 'err_token_password_required', 'Token and password are required'),
  (2, 1, 2, 'err_token_password_required', 'Token i hasło są wymagane'),
  (1, 1, 2, 'err_invalid_verification_token', 'Invalid verification token'),
  (2, 1, 2, 'err_invalid_verification_token', 'Nieprawidłowy token weryfikacyjny'),
  (1, 1, 2, 'err_verification_token_expired', 'The verification token has expired'),
  (2, 1, 2, 'err_verification_token_expired', 'Token weryfikacyjny wygasł'),
  (1, 1, 2, 'err_bad_attribute', 'Invalid parameter'),
  (2, 1, 2, 'err_bad_attribute', 'Nieprawidłowy parametr'),
  (1, 1, 2, 'err_bad_field', 'This field cannot be updated'),
  (2, 1, 2, 'err_bad_field', 'Tego pola nie można zmienić'),
  (1, 1, 2, 'err_invalid_html', 'The text is not valid HTML'),
  (2, 1, 2, 'err_invalid_html', 'Tekst nie jest poprawnym kodem HTML'),
  (1, 1, 2, 'err_too_many_attempts', 'Too many attempts; please try again later'),
  (2, 1, 2, 'err_too_many_attempts', 'Zbyt wiele prób; spróbuj ponownie później'),
  (1, 1, 2, 'err_forbidden', 'You are not allowed to do this'),
  (2, 1, 2, 'err_forbidden', 'Nie masz uprawnień do tej operacji'),
  (1, 1, 2, 'err_registration_closed', 'Registration is closed'),
  (2, 1, 2, 'err_registration_closed', 'Rejestracja jest zamknięta'),
  (1, 1, 2, 'err_last_admin', 'The last active administrator cannot be demoted or deactivated'),
  (2, 1, 2, 'err_last_admin', 'Nie można odebrać uprawnień ani dezaktywować ostatniego aktywnego administratora'),
  (1, 1, 2, 'err_invalid_role', 'The role must be user, editor or admin'),
  (2, 1, 2, 'err_invalid_role', 'Rola musi mieć wartość user, editor lub admin'),
  (1, 1, 2, 'err_edit_conflict', 'Someone else saved this product since you opened it'),
  (2, 1, 2, 'err_edit_conflict', 'Ktoś inny zapisał ten produkt, odkąd go otworzyłeś'),
  (1, 1, 2, 'err_text_too_long', 'The text is longer than the field allows'),
  (2, 1, 2, 'err_text_too_long', 'Tekst jest dłuższy, niż pozwala to pole'),
  (1, 1, 2, 'err_invalid_parameter', 'Invalid parameter'),
  (2, 1, 2, 'err_invalid_parameter', 'Nieprawidłowa wartość parametru'),
  (1, 1, 2, 'err_internal_server_error', 'Internal server error, please try again later'),
  (2, 1, 2, 'err_internal_server_error', 'Wewnętrzny błąd serwera, spróbuj ponownie później'),

  -- Backend / auth: answers of the authentication endpoints
  (1, 1, 3, 'auth_registration_successful', 'Registration successful. Check your e-mail to verify your account.'),
  (2, 1, 3, 'auth_registration_successful', 'Rejestracja zakończona. Sprawdź skrzynkę e-mail, aby zweryfikować konto.'),
  (1, 1, 3, 'auth_if_account_exists', 'If an account with this e-mail address exists, a password reset link has been sent to it.'),
  (2, 1, 3, 'auth_if_account_exists', 'Jeśli konto z tym adresem e-mail istnieje, wysłaliśmy na nie link do zresetowania hasła.'),
  (1, 1, 3, 'auth_password_reset_successfully', 'Your password has been reset. You can now sign in.'),
  (2, 1, 3, 'auth_password_reset_successfully', 'Hasło zostało zresetowane. Możesz się teraz zalogować.'),
  (1, 1, 3, 'auth_logged_out_successfully', 'You have been signed out.'),
  (2, 1, 3, 'auth_logged_out_successfully', 'Wylogowano pomyślnie.'),

  -- Backend / email: subjects and texts of the mails
  (1, 1, 4, 'email_verification_subject', 'Verify your e-mail address'),
  (2, 1, 4, 'email_verification_subject', 'Potwierdź swój adres e-mail'),
  (1, 1, 4, 'email_password_reset_subject', 'Reset your password'),
  (2, 1, 4, 'email_password_reset_subject', 'Zresetuj swoje hasło'),
  (1, 1, 4, 'email_verification_title', 'Confirm your e-mail address'),
  (2, 1, 4, 'email_verification_title', 'Potwierdź adres e-mail'),
  (1, 1, 4, 'email_password_reset_title', 'Password reset'),
  (2, 1, 4, 'email_password_reset_title', 'Resetowanie hasła'),
  (1, 1, 4, 'email_admin_notification_title', 'New user registration'),
  (2, 1, 4, 'email_admin_notification_title', 'Rejestracja nowego użytkownika'),
  (1, 1, 4, 'email_greeting', 'Hello,'),
  (2, 1, 4, 'email_greeting', 'Dzień dobry,'),
  (1, 1, 4, 'email_verification_message1', 'Thank you for registering. Please confirm your e-mail address by clicking the button below.'),
  (2, 1, 4, 'email_verification_message1', 'Dziękujemy za rejestrację. Potwierdź swój adres e-mail, klikając poniższy przycisk.'),
  (1, 1, 4, 'email_password_reset_message1', 'We received a request to reset the password of your account. Click the button below to choose a new password.'),
  (2, 1, 4, 'email_password_reset_message1', 'Otrzymaliśmy prośbę o zresetowanie hasła do Twojego konta. Kliknij poniższy przycisk, aby ustawić nowe hasło.'),
  (1, 1, 4, 'email_verify_button', 'Verify e-mail address'),
  (2, 1, 4, 'email_verify_button', 'Potwierdź adres e-mail'),
  (1, 1, 4, 'email_reset_button', 'Reset password'),
  (2, 1, 4, 'email_reset_button', 'Zresetuj hasło'),
  (1, 1, 4, 'email_or_copy', 'If the button does not work, copy this link into your browser:'),
  (2, 1, 4, 'email_or_copy', 'Jeśli przycisk nie działa, skopiuj ten link do przeglądarki:'),
  (1, 1, 4, 'email_verification_note', 'The link is valid for 24 hours.'),
  (2, 1, 4, 'email_verification_note', 'Link jest ważny przez 24 godziny.'),
  (1, 1, 4, 'email_warning_title', 'Important:'),
  (2, 1, 4, 'email_warning_title', 'Ważne:'),
  (1, 1, 4, 'email_password_reset_warning', 'The link is valid for one hour and can be used only once.'),
  (2, 1, 4, 'email_password_reset_warning', 'Link jest ważny przez godzinę i można go użyć tylko raz.'),
  (1, 1, 4, 'email_ignore', 'If you did not create an account, you can ignore this message.'),
  (2, 1, 4, 'email_ignore', 'Jeśli nie zakładałeś konta, zignoruj tę wiadomość.'),
  (1, 1, 4, 'email_ignore_reset', 'If you did not ask for a password reset, you can ignore this message; your password stays unchanged.'),
  (2, 1, 4, 'email_ignore_reset', 'Jeśli nie prosiłeś o zresetowanie hasła, zignoruj tę wiadomość; Twoje hasło pozostanie bez zmian.'),
  (1, 1, 4, 'email_footer', 'This message was sent automatically, please do not reply to it.'),
  (2, 1, 4, 'email_footer', 'Ta wiadomość została wysłana automatycznie, prosimy na nią nie odpowiadać.'),

  -- Backend / product_description
  (1, 1, 5, 'successfully_updated_fields', 'The product description has been updated'),
  (2, 1, 5, 'successfully_updated_fields', 'Opis produktu został zaktualizowany')
ON DUPLICATE KEY UPDATE `data` = VALUES(`data`);
