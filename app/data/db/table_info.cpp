/*
 * Writes the schema's SQL text from column descriptions: a table asks its columns for their
 * definitions and joins them into CREATE and ALTER statements, with identifiers quoted by one
 * shared helper.
 */
#include "data/db/table_info.h"

#include <cstring>

namespace zeltavo {

std::string quoted(std::string_view identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        // A quote inside a name is doubled, as SQL requires, so `a"b` becomes `"a""b"`.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string ColumnInfo::definition() const {
    std::string out = quoted(name) + ' ' + sqlType() + (nullable ? " NULL" : " NOT NULL");
    if (defaultSql)
        out += std::string(" DEFAULT ") + defaultSql;
    // SQLite stores booleans as integers, so the check confines them to 0 and 1. NULL still passes
    // in a nullable column, since a CHECK fails only when false.
    if (type == ColumnType::Boolean)
        out += " CHECK (" + quoted(name) + " IN (0, 1))";
    return out;
}

bool ColumnInfo::operator==(const ColumnInfo& other) const {
    return std::strcmp(name, other.name) == 0 && type == other.type && nullable == other.nullable &&
           ((!defaultSql && !other.defaultSql) ||
            (defaultSql && other.defaultSql && std::strcmp(defaultSql, other.defaultSql) == 0));
}

int TableInfo::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < _columns.size(); ++i)
        if (name == _columns[i].name)
            return int(i);
    return -1;
}

std::string TableInfo::createSql() const {
    std::string out = "CREATE TABLE IF NOT EXISTS " + quoted(_name) + " (";
    for (const ColumnInfo& column : _columns)
        out += column.definition() + ", ";
    out += "PRIMARY KEY (";
    for (std::size_t i = 0; i < _primaryKey.size(); ++i)
        out += (i ? ", " : "") + quoted(_columns[std::size_t(_primaryKey[i])].name);
    out += "))";
    return out;
}

std::string TableInfo::addColumnSql(std::string_view column) const {
    const int index = columnIndex(column);
    // An unknown column gives -1, which converts to a huge index, so `at` throws
    // `std::out_of_range`.
    return "ALTER TABLE " + quoted(_name) + " ADD COLUMN " + _columns.at(std::size_t(index)).definition();
}

std::string TableInfo::columnList(std::string_view qualifier) const {
    std::string out;
    for (std::size_t i = 0; i < _columns.size(); ++i) {
        if (i)
            out += ", ";
        // The qualifier is used as given, without quotes: `r` gives `r."id", r."name"`.
        if (!qualifier.empty())
            out += std::string(qualifier) + '.';
        out += quoted(_columns[i].name);
    }
    return out;
}

} // namespace zeltavo
