/*
 * Wraps the SQLite C calls so that failures come back as values and statements are finalized by
 * their owner. `prepare` compiles the SQL and has each `Value` bind itself through `Binder`;
 * `command` steps the result once, and `Row` reads columns from a statement standing on a row.
 */
#include "store/sqlite_statement.hpp"

namespace dartem::store {

namespace {

struct Binder {
    sqlite3_stmt* statement;
    int index;

    void operator()(std::monostate) const { sqlite3_bind_null(statement, index); }
    void operator()(std::int64_t number) const { sqlite3_bind_int64(statement, index, number); }
    void operator()(std::string_view text) const {
        // The length is passed explicitly, so the view needs no terminating zero.
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }
};

}  // namespace

void Value::bind(sqlite3_stmt* statement, int index) const {
    std::visit(Binder{statement, index}, value_);
}

std::string Row::text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    // The text is fetched before its byte count, so the count is that of the UTF-8 form just
    // produced. NULL reads as an empty string.
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::int64_t> Row::optional_integer(int column) const {
    // Reading NULL as an integer gives 0, so the type is checked first to keep the two apart.
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
}

StoreError error_of(sqlite3* connection) {
    // SQLite keeps only the latest message per connection, so call this before anything else uses
    // the connection.
    return StoreError{sqlite3_errmsg(connection)};
}

std::optional<StoreError> execute(sqlite3* connection, std::string_view sql) {
    // `sqlite3_exec` needs a terminated string, which a view does not promise.
    const std::string text(sql);
    if (sqlite3_exec(connection, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return error_of(connection);
    }
    return std::nullopt;
}

Result<Statement> prepare(sqlite3* connection, std::string_view sql,
                          std::initializer_list<Value> values) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        return error_of(connection);
    }
    Statement statement(raw);
    // SQLite numbers parameters from 1, so two values go to ?1 and ?2.
    int index = 1;
    for (const Value& value : values)
        value.bind(statement.get(), index++);
    return statement;
}

std::optional<StoreError> command(sqlite3* connection, std::string_view sql,
                                  std::initializer_list<Value> values) {
    Statement statement;
    if (auto error = assign(statement, prepare(connection, sql, values))) return error;
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return error_of(connection);
    return std::nullopt;
}

}  // namespace dartem::store
