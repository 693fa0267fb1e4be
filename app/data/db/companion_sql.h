#pragma once

#include "data/db/sqlite_connection.h"
#include "data/db/table_descriptor.h"

#include <string>
#include <string_view>

namespace zeltavo::companion_sql {

// Statement texts for a companion's present fields. Only the schema's own identifiers go
// into the text; every value is a parameter, bound in column order.
std::string insertSql(const TableInfo& table, unsigned mask);
// Insert, and on a primary-key conflict set the columns of `updateMask` from "excluded".
std::string upsertSql(const TableInfo& table, unsigned mask, unsigned updateMask);
// UPDATE ... SET the present columns WHERE `where` (whose parameters follow the values).
std::string updateSql(const TableInfo& table, unsigned mask, std::string_view where);

enum class Op : quint64 { Insert = 1, Upsert = 2, Update = 3 };
// A cache key for one shape of statement; `variant` tells apart statements of one shape.
constexpr quint64 statementKey(TableId table, Op op, unsigned mask, unsigned variant) {
    return (quint64(op) << 60) | (quint64(table) << 56) | (quint64(variant & 0xfffffu) << 36) |
           quint64(mask & 0xfffffffu);
}

template <typename T> void bindValue(SqliteStatement& s, int index, const T& value) {
    s.bind(index, value);
}

// Binds every present field from parameter `first` on; gives the next free parameter.
template <typename Companion> int bindPresent(SqliteStatement& s, const Companion& c, int first = 1) {
    int next = first;
    forEachField(c, [&](int, const auto& field) {
        if (field.has_value())
            bindValue(s, next++, *field);
    });
    return next;
}

template <typename Table> unsigned keyMask(const Table& table) {
    unsigned mask = 0;
    for (int k : table.primaryKey())
        mask |= 1u << unsigned(k);
    return mask;
}

// A plain insert; a duplicate key fails with the engine's constraint error.
template <typename Table>
void insert(SqliteConnection& db, const Table& table, const typename Table::CompanionType& c) {
    table.validateIntegrity(c, true);
    const unsigned mask = presenceMask(c);
    auto s = db.prepareKeyed(statementKey(table.id(), Op::Insert, mask, 0),
                             [&] { return insertSql(table, mask); });
    bindPresent(*s, c);
    s->run();
}

// Insert, or on a primary-key conflict update the present fields that `updatable` allows
// (all of them by default).
template <typename Table>
void upsert(SqliteConnection& db, const Table& table, const typename Table::CompanionType& c,
            unsigned updatable = ~0u) {
    table.validateIntegrity(c, true);
    const unsigned mask = presenceMask(c);
    const unsigned update = mask & updatable & ~keyMask(table);
    auto s = db.prepareKeyed(statementKey(table.id(), Op::Upsert, mask, update),
                             [&] { return upsertSql(table, mask, update); });
    bindPresent(*s, c);
    s->run();
}

// Sets the present fields on the rows that `where` selects; `whereId` names the condition
// in the statement cache. Nothing happens when no field is present or no row matches.
template <typename Table, typename... Args>
void update(SqliteConnection& db, const Table& table, const typename Table::CompanionType& c,
            unsigned whereId, std::string_view where, const Args&... whereArgs) {
    table.validateIntegrity(c, false);
    const unsigned mask = presenceMask(c);
    if (mask == 0)
        return;
    auto s = db.prepareKeyed(statementKey(table.id(), Op::Update, mask, whereId),
                             [&] { return updateSql(table, mask, where); });
    int next = bindPresent(*s, c);
    (bindValue(*s, next++, whereArgs), ...);
    s->run();
}

} // namespace zeltavo::companion_sql
