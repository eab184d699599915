// One SQLite statement in one call: prepared, its parameters bound to ?1, ?2, ... in order, and
// stepped to its end; a failure comes back as SQLite describes it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "store/database.hpp"
#include "store/result.hpp"

namespace dartem::store {

struct CloseConnection {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A parameter: a number, a text, or NULL (an absent number). A text is bound where it stands,
// not copied: it outlives the call that runs the statement.
class Value {
  public:
    Value(std::int64_t number) : value_(number) {}
    Value(std::optional<std::int64_t> number) {
        if (number) value_ = *number;
    }
    Value(const std::string& text) : value_(std::string_view(text)) {}
    Value(std::string_view text) : value_(text) {}

    void bind(sqlite3_stmt* statement, int index) const;

  private:
    std::variant<std::monostate, std::int64_t, std::string_view> value_;
};

// The row a query stands on, read by column.
class Row {
  public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    std::string text(int column) const;
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    // Nothing for NULL.
    std::optional<std::int64_t> optional_integer(int column) const;

  private:
    sqlite3_stmt* statement_;
};

StoreError error_of(sqlite3* connection);

// A script of statements without parameters (the migrations, a pragma).
std::optional<StoreError> execute(sqlite3* connection, std::string_view sql);

Result<Statement> prepare(sqlite3* connection, std::string_view sql,
                          std::initializer_list<Value> values);

// A statement that returns no rows.
std::optional<StoreError> command(sqlite3* connection, std::string_view sql,
                                  std::initializer_list<Value> values);

// Every row of a query, each made a record by `read`.
template <class Record, class Read>
Result<std::vector<Record>> query(sqlite3* connection, std::string_view sql,
                                  std::initializer_list<Value> values, Read read) {
    Statement statement;
    if (auto error = assign(statement, prepare(connection, sql, values))) return *error;
    std::vector<Record> records;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
        records.push_back(read(Row(statement.get())));
    if (step != SQLITE_DONE) return error_of(connection);
    return records;
}

// The first row of a query that always has one (a pragma's value), read by `read`.
template <class Read>
auto query_one(sqlite3* connection, std::string_view sql, Read read)
    -> Result<std::invoke_result_t<Read, const Row&>> {
    Statement statement;
    if (auto error = assign(statement, prepare(connection, sql, {}))) return *error;
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return error_of(connection);
    return read(Row(statement.get()));
}

}  // namespace dartem::store
