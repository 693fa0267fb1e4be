#pragma once

#include <QString>

#include <string>
#include <vector>

namespace zeltavo {

// The nine tables, also the bits of a set of changed tables.
enum class TableId : int {
    Rooms = 0,
    Members,
    Messages,
    PendingMessages,
    MyInvites,
    PendingJoins,
    KeyPins,
    UnverifiedLeaves,
    StagedOps,
};

using TableSet = unsigned;
constexpr TableSet tableBit(TableId id) {
    return 1u << unsigned(id);
}
template <typename... Ids> constexpr TableSet tables(Ids... ids) {
    return (tableBit(ids) | ... | 0u);
}

enum class ColumnType { Text, Integer, Boolean, Time };

// One column as the schema declares it.
struct ColumnInfo {
    const char* name;
    std::string field; // the matching field of the row type and the companion
    ColumnType type;
    bool nullable;
    const char* defaultSql = nullptr; // SQL literal, or none

    bool requiredOnInsert() const { return !nullable && !defaultSql; }
    const char* sqlType() const { return type == ColumnType::Text ? "TEXT" : "INTEGER"; }
    // The full column definition: quoted name, type, NULL or NOT NULL, DEFAULT, CHECK.
    std::string definition() const;
    bool operator==(const ColumnInfo& other) const;
};

// The untyped part of a table descriptor: name (or alias), columns and primary key.
class TableInfo {
public:
    TableInfo(TableId id, const char* name, std::vector<ColumnInfo> columns, std::vector<int> primaryKey)
        : _id(id), _sqlName(name), _name(name), _columns(std::move(columns)),
          _primaryKey(std::move(primaryKey)) {}

    TableId id() const { return _id; }
    const std::string& name() const { return _name; }       // the alias when aliased
    const std::string& sqlName() const { return _sqlName; } // the table's own name
    const std::vector<ColumnInfo>& columns() const { return _columns; }
    const std::vector<int>& primaryKey() const { return _primaryKey; }
    int columnIndex(std::string_view name) const; // -1 when unknown

    // CREATE TABLE IF NOT EXISTS under this descriptor's name, in the current shape.
    std::string createSql() const;
    // ALTER TABLE ... ADD COLUMN with the column's full definition.
    std::string addColumnSql(std::string_view column) const;
    // The quoted column names joined by commas, each under `qualifier.` when given.
    std::string columnList(std::string_view qualifier = {}) const;

    bool operator==(const TableInfo& other) const { return _id == other._id && _name == other._name; }

protected:
    void setAlias(std::string alias) { _name = std::move(alias); }

private:
    TableId _id;
    std::string _sqlName;
    std::string _name;
    std::vector<ColumnInfo> _columns;
    std::vector<int> _primaryKey;
};

std::string quoted(std::string_view identifier);

} // namespace zeltavo
