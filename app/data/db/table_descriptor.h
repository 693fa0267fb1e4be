#pragma once

#include "data/db/db_error.h"
#include "data/db/row_source.h"
#include "data/db/table_info.h"

#include <QStringList>

#include <tuple>

namespace zeltavo {

// Calls `f(index, field)` for every field of a companion, in column order (rowid last).
template <typename Companion, typename F> void forEachField(const Companion& c, F&& f) {
    std::apply(
        [&](auto... members) {
            int index = 0;
            (f(index++, c.*members), ...);
        },
        Companion::fieldList());
}

// Bit k is set when the companion's field k is present; rowid is the bit after the columns.
template <typename Companion> unsigned presenceMask(const Companion& c) {
    unsigned mask = 0;
    forEachField(c, [&](int index, const auto& field) {
        if (field.has_value())
            mask |= 1u << unsigned(index);
    });
    return mask;
}

// A table with its row type and companion type.
template <typename Row, typename Companion> class TableDescriptor : public TableInfo {
public:
    using RowType = Row;
    using CompanionType = Companion;
    using TableInfo::TableInfo;

    // Reads one result row given as a map of column names to values.
    Row map(const SqlRowMap& row, const QString& prefix = {}) const {
        return Row::read(MapColumns(row, *this, prefix));
    }
    // Reads the current row of a statement whose columns, in table order, start at `offset`.
    Row read(const SqliteStatement& statement, int offset = 0, TextReuse* reuse = nullptr) const {
        return Row::read(StatementColumns(statement, *this, offset, reuse));
    }

    // Refuses a write before any SQL runs. An insert must carry every NOT NULL column that
    // has no default; the field types already keep NULL out of NOT NULL columns.
    void validateIntegrity(const Companion& c, bool isInserting = false) const {
        if (!isInserting)
            return;
        QStringList missing;
        forEachField(c, [&](int index, const auto& field) {
            if (std::size_t(index) < columns().size() && columns()[std::size_t(index)].requiredOnInsert() &&
                !field.has_value())
                missing << QString::fromUtf8(columns()[std::size_t(index)].field);
        });
        if (!missing.isEmpty())
            throw InvalidDataError(QString::fromStdString(name()), missing);
    }

    // The same table under another name, with the same columns.
    TableDescriptor createAlias(std::string alias) const {
        TableDescriptor copy = *this;
        copy.setAlias(std::move(alias));
        return copy;
    }
};

} // namespace zeltavo
