-- Demo product: the texts of product 1 in shop 1, in English (language 1) and Polish (language 2).
-- The rich texts (description, description_short, usage) are well-formed XHTML fragments.
-- Loading it again changes nothing: rows that exist (perhaps edited since) are kept.
SET NAMES utf8mb4;

INSERT IGNORE INTO `ps_product_lang`
  (`id_product`, `id_shop`, `id_lang`, `description`, `description_short`, `link_rewrite`,
   `meta_description`, `meta_keywords`, `meta_title`, `name`, `available_now`, `available_later`,
   `delivery_in_stock`, `delivery_out_stock`, `usage`)
VALUES
  (1, 1, 1,
   '<p>A double-walled steel kettle that keeps water hot for hours.</p><ul><li>Capacity: 1.7&#160;l</li><li>Auto shut-off &amp; boil-dry protection</li></ul>',
   '<p>Insulated <strong>1.7&#160;l</strong> kettle.</p>',
   'thermo-kettle',
   'Insulated steel kettle, 1.7 l, with auto shut-off.',
   'kettle, steel, insulated',
   'Thermo kettle 1.7 l',
   'Thermo kettle',
   'In stock',
   'Available on back-order',
   'Ships within 24 hours',
   'Ships within 7 days',
   '<p>Fill up to the <em>MAX</em> mark, close the lid and press the switch.</p><p>Descale once a month.</p>'),
  (1, 1, 2,
   '<p>Stalowy czajnik o podwójnych ściankach, który godzinami utrzymuje temperaturę wody.</p><ul><li>Pojemność: 1,7&#160;l</li><li>Automatyczne wyłączanie i ochrona przed pracą bez wody</li></ul>',
   '<p>Izolowany czajnik <strong>1,7&#160;l</strong>.</p>',
   'czajnik-termiczny',
   'Izolowany stalowy czajnik 1,7 l z automatycznym wyłączaniem.',
   'czajnik, stal, izolowany',
   'Czajnik termiczny 1,7 l',
   'Czajnik termiczny',
   'Dostępny',
   'Dostępny na zamówienie',
   'Wysyłka w ciągu 24 godzin',
   'Wysyłka w ciągu 7 dni',
   '<p>Napełnij do znaku <em>MAX</em>, zamknij pokrywkę i naciśnij włącznik.</p><p>Odkamieniaj raz w miesiącu.</p>');
