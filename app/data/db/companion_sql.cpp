/*
 * Builds the text of INSERT, upsert and UPDATE statements from a bit mask of columns. Bit i stands
 * for column i, and the bit just past the last column for SQLite's rowid. Placeholders follow
 * ascending bit order, so the values must be bound in that order too.
 */
#include "data/db/companion_sql.h"

namespace zeltavo::companion_sql {

namespace {

std::string columnName(const TableInfo& table, unsigned index) {
    return index < table.columns().size() ? quoted(table.columns()[index].name) : std::string("\"rowid\"");
}

// With three columns, mask 0b1001 gives column 0 and "rowid", and count 2. The shift reaches bit
// columns().size(), so a table may have at most 31 columns.
std::string presentColumns(const TableInfo& table, unsigned mask, unsigned& count) {
    std::string out;
    count = 0;
    for (unsigned i = 0; i <= table.columns().size(); ++i) {
        if (!(mask & (1u << i)))
            continue;
        out += (count++ ? ", " : "") + columnName(table, i);
    }
    return out;
}

} // namespace

std::string insertSql(const TableInfo& table, unsigned mask) {
    unsigned count = 0;
    const std::string columns = presentColumns(table, mask, count);
    // SQLite rejects an empty column list, so a row with nothing present needs this form.
    if (count == 0)
        return "INSERT INTO " + quoted(table.name()) + " DEFAULT VALUES";
    std::string values;
    for (unsigned i = 0; i < count; ++i)
        values += i ? ", ?" : "?";
    return "INSERT INTO " + quoted(table.name()) + " (" + columns + ") VALUES (" + values + ")";
}

std::string upsertSql(const TableInfo& table, unsigned mask, unsigned updateMask) {
    std::string sql = insertSql(table, mask) + " ON CONFLICT (";
    for (std::size_t i = 0; i < table.primaryKey().size(); ++i)
        sql += (i ? ", " : "") + quoted(table.columns()[std::size_t(table.primaryKey()[i])].name);
    sql += ")";
    std::string set;
    for (unsigned i = 0; i <= table.columns().size(); ++i) {
        if (!(updateMask & (1u << i)))
            continue;
        const std::string name = columnName(table, i);
        // "excluded" is the row the insert proposed, so its values are reused and no parameters
        // are added.
        set += (set.empty() ? "" : ", ") + name + " = \"excluded\"." + name;
    }
    // With nothing to update, the existing row stays as it is.
    return sql + (set.empty() ? " DO NOTHING" : " DO UPDATE SET " + set);
}

// The mask must select something, or SET is left empty; update() returns early on mask 0.
std::string updateSql(const TableInfo& table, unsigned mask, std::string_view where) {
    std::string set;
    for (unsigned i = 0; i <= table.columns().size(); ++i) {
        if (!(mask & (1u << i)))
            continue;
        set += (set.empty() ? "" : ", ") + columnName(table, i) + " = ?";
    }
    return "UPDATE " + quoted(table.name()) + " SET " + set + " WHERE " + std::string(where);
}

} // namespace zeltavo::companion_sql
