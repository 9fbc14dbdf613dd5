#pragma once
// DATETIME values as the process's local time: the conversions between an instant and the
// broken-down MYSQL_TIME that the client library binds. Not part of the public interface.
#include <mysql.h>

#include "platform/sql/sql.hpp"

namespace sql {

MYSQL_TIME ToMysqlTime(Time t);
// The zero date (0000-00-00) has no instant: NULL.
Value FromMysqlTime(const MYSQL_TIME& m);

}  // namespace sql
