/*
 * Stores security events as rows of one table and reads them back in pages. Record cuts the
 * client's texts to the column widths, inserts the row and, when a purge is due, starts one in a
 * detached fiber. List filters by event and account and pages backwards by id. The times of the
 * last purge and of the last logged failure are atomics shared by concurrent requests, and Due
 * picks one caller to act on them.
 */
#include "app/service/auditService/audit.hpp"

#include <algorithm>

#include "app/db/db.hpp"
#include "platform/columns/columns.hpp"
#include "platform/fiber/fiber.hpp"
#include "platform/log/log.hpp"

namespace auditService {
namespace {

constexpr std::string_view kTable = "qel_audit_log";
// The widths of target, ip and user_agent must not fall below the limits that Record cuts to. The
// keys on event and user_id end in id, so a filtered List can read them in id order.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS `qel_audit_log` ("
    "`id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, "
    "`created_at` DATETIME(3) NOT NULL, "
    "`event` VARCHAR(40) NOT NULL, "
    "`user_id` BIGINT UNSIGNED NOT NULL DEFAULT 0, "
    "`target` VARCHAR(255) NOT NULL DEFAULT '', "
    "`ip` VARCHAR(45) NOT NULL DEFAULT '', "
    "`user_agent` VARCHAR(200) NOT NULL DEFAULT '', "
    "`detail` TEXT NULL, "
    "PRIMARY KEY (`id`), "
    "KEY `idx_qel_audit_log_created_at` (`created_at`), "
    "KEY `idx_qel_audit_log_event` (`event`, `id`), "
    "KEY `idx_qel_audit_log_user_id` (`user_id`, `id`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// The row of qel_audit_log, the key first; an insert writes all but the key.
const columns::Column<Entry> kColumns[] = {
    {"id", &Entry::ID},
    {"created_at", &Entry::At},
    {"event", &Entry::Name},
    {"user_id", &Entry::UserID},
    {"target", &Entry::Target},
    {"ip", &Entry::IP},
    {"user_agent", &Entry::UserAgent},
    {"detail", &Entry::Detail},
};
// Tail leaves out the key, which AUTO_INCREMENT assigns. Record must bind its values through the
// same Tail, or they would not line up with the placeholders. Both statements are built at
// start-up from kColumns, which therefore has to stay defined above them.
const std::string kInsert = columns::Insert(kTable, columns::Tail(kColumns));
const std::string kSelect = columns::Select(kTable, kColumns);
// Bounded, so that a purge never holds the table long; the next one takes the rest.
constexpr std::string_view kPurge =
    "DELETE FROM `qel_audit_log` WHERE `created_at` < ? ORDER BY `id` LIMIT 500";

constexpr int64_t kPurgeEverySeconds = 60;
constexpr int64_t kFailureLogEverySeconds = 60;
constexpr size_t kMaxLimit = 100;

// The steady clock keeps the intervals right when the wall clock is set. Its origin is arbitrary,
// so these numbers are good for differences and must not be stored.
int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True for the caller that moves `last` to `now` when `every` seconds have passed since it.
bool Due(std::atomic<int64_t>& last, int64_t every) {
  const int64_t now = SteadySeconds();
  int64_t seen = last.load(std::memory_order_relaxed);
  // A negative value means that it has not happened yet, so the caller is due at once. With last =
  // 100 and every = 60, a call at 159 is refused and one at 160 goes on to compete.
  if (seen >= 0 && now - seen < every) return false;
  // Of several callers that read the same value one succeeds in replacing it; the others get false
  // and leave the work to it.
  return last.compare_exchange_strong(seen, now, std::memory_order_relaxed);
}

}  // namespace

std::string Cut(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  // s[end] is the first byte left out. For "aé" (61 C3 A9) and limit 2 it is A9, a continuation
  // byte, so end drops to 1 and the result is "a".
  size_t end = limit;
  // Back to the start of the character that would be split (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

void to_json(json::Writer& w, const Entry& e) {
  w.BeginObject().Member("id", e.ID).Member("at", e.At).Member("event", e.Name).Key("user_id");
  if (e.UserID == 0) {
    w.Null();
  } else {
    w.Uint(e.UserID);
  }
  w.Member("target", e.Target).Member("ip", e.IP).Member("user_agent", e.UserAgent).Key("detail");
  // Written by the server itself as a JSON object; anything else is shown as no detail.
  if (e.Detail.size() >= 2 && e.Detail.front() == '{' && e.Detail.back() == '}') {
    // Raw adds the text without escaping, and the test above looks only at its length and outer
    // braces, so whoever fills Detail must supply valid JSON.
    w.Raw(e.Detail);
  } else {
    w.Null();
  }
  w.EndObject();
}

void to_json(json::Writer& w, const Page& p) {
  w.BeginObject().Member("items", p.Items).Key("next");
  if (p.Next == 0) {
    w.Null();
  } else {
    w.Uint(p.Next);
  }
  w.EndObject();
}

Trail::Trail(std::shared_ptr<sql::Pool> db, const config::AuthConfig& cfg)
    : db_(std::move(db)), on_(cfg.AuditLog && db_ != nullptr), retention_(cfg.AuditLogRetention) {
  lastPurge_ = SteadySeconds() - kPurgeEverySeconds;  // the first event purges
}

errors::Result<> Trail::Migrate() const {
  if (!db_) return errors::Fail(db::ErrNoConnection);
  return db::CreateMissingTable(*db_, kTable, kCreateTable, "AUDIT_LOG is on");
}

void Trail::Record(Event e) const {
  if (!on_) return;
  Entry row{.ID = 0,
            .At = std::chrono::system_clock::now(),
            .Name = std::move(e.Name),
            .UserID = e.UserID,
            .Target = Cut(e.Target, 255),
            .IP = Cut(e.IP, 45),
            .UserAgent = Cut(e.UserAgent, kUserAgentLimit),
            .Detail = std::move(e.Detail)};
  if (auto r = db_->Exec(kInsert, columns::Values(row, columns::Tail(kColumns))); !r) {
    if (Due(lastFailureLog_, kFailureLogEverySeconds)) {
      logging::Error("audit event not recorded (further failures within a minute are not logged)",
                     {{"event", row.Name}, {"error", r.error().Text()}});
    }
  }
  // A retention of 0 keeps the rows for good. The test comes first because PurgeExpired would then
  // compute a cutoff of now and match the rows already stored.
  if (retention_.count() > 0 && Due(lastPurge_, kPurgeEverySeconds)) {
    // Detached, so the request does not wait for the DELETE. The fiber uses this, so the trail
    // must outlive it; the one from AuditTrail lives until the process exits.
    fiber::Detach([this] { (void)PurgeExpired(std::chrono::system_clock::now()); });
  }
}

errors::Result<uint64_t> Trail::PurgeExpired(sql::Time now) const {
  if (!db_) return errors::Fail(db::ErrNoConnection);
  auto r = db_->Exec(kPurge, {now - std::chrono::duration_cast<sql::Time::duration>(retention_)});
  if (!r) return errors::Fail(r.error());
  return r->affected;
}

errors::Result<Page> Trail::List(const Filter& f) const {
  if (!db_) return errors::Fail(db::ErrNoConnection);
  // The constant condition lets each filter be appended with AND. Every appended placeholder needs
  // its parameter pushed in the same order.
  std::string q = kSelect + " WHERE 1 = 1";
  std::vector<sql::Value> params;
  if (f.After > 0) {
    q += " AND `id` < ?";
    params.emplace_back(f.After);
  }
  if (!f.Name.empty()) {
    q += " AND `event` = ?";
    params.emplace_back(f.Name);
  }
  if (f.UserID > 0) {
    q += " AND `user_id` = ?";
    params.emplace_back(f.UserID);
  }
  // A limit of 0 becomes 1 and one of 500 becomes 100.
  const size_t limit = std::clamp<size_t>(f.Limit, 1, kMaxLimit);
  // One more than asked tells whether there is a next page.
  q += " ORDER BY `id` DESC LIMIT " + std::to_string(limit + 1);
  auto rows = db_->Query(q, params);
  if (!rows) return errors::Fail(rows.error());
  Page page;
  for (const auto& r : *rows) page.Items.push_back(columns::Read(r, kColumns));
  if (page.Items.size() > limit) {
    page.Items.resize(limit);
    // With a limit of 50 and 51 rows read, the last row is dropped and Next is the id of the 50th;
    // the next page asks for ids below it and so starts with the dropped row.
    page.Next = page.Items.back().ID;
  }
  return page;
}

const Trail& AuditTrail() {
  // Built on the first call, so the database handle and the configuration must be ready by then; a
  // handle assigned later is not picked up.
  static const Trail trail(db::DB, config::Get().Auth);
  return trail;
}

}  // namespace auditService
