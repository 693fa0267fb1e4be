#pragma once

#include "data/db/db_error.h"
#include "data/db/row_source.h"
#include "data/db/table_columns.h"
#include "data/db/table_info.h"

#include <QStringList>

#include <type_traits>

namespace zeltavo {

// Calls `f(index, field)` for every field of a companion, in column order (rowid last).
template <typename Companion, typename F> void forEachField(const Companion& c, F&& f) {
    using Row = typename Companion::Row;
    forEachColumn<Row>([&](int index, const auto& column) { f(index, c.*column.companion); });
    f(columnCount<Row>, c.rowid);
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

// Reads every column of a row from a column source (row_source.h), each by its index in the table.
template <typename Row, typename Source> Row readRow(const Source& s) {
    Row row;
    forEachColumn<Row>([&](int index, const auto& column) {
        using T = typename std::remove_cvref_t<decltype(column)>::Value;
        if constexpr (std::is_same_v<T, QString>)
            row.*column.row = s.text(index);
        else if constexpr (std::is_same_v<T, std::optional<QString>>)
            row.*column.row = s.optionalText(index);
        else if constexpr (std::is_same_v<T, bool>)
            row.*column.row = s.boolean(index);
        else if constexpr (std::is_same_v<T, qint64>)
            row.*column.row = s.integer(index);
        else
            row.*column.row = s.optionalInteger(index);
    });
    return row;
}

// A table with its row type and companion type.
template <typename Row, typename Companion> class TableDescriptor : public TableInfo {
    static_assert(std::is_same_v<Companion, typename TableColumns<Row>::Companion>);

public:
    using RowType = Row;
    using CompanionType = Companion;
    using TableInfo::TableInfo;

    // The table as its column list declares it.
    static TableDescriptor fromColumns() {
        using Columns = TableColumns<Row>;
        const auto key = primaryKeyIndices<Row>();
        return TableDescriptor(Columns::id, Columns::name, columnInfos<Row>(),
                               std::vector<int>(key.begin(), key.end()));
    }

    // Reads one result row given as a map of column names to values.
    Row map(const SqlRowMap& row, const QString& prefix = {}) const {
        return readRow<Row>(MapColumns(row, *this, prefix));
    }
    // Reads the current row of a statement whose columns, in table order, start at `offset`.
    Row read(const SqliteStatement& statement, int offset = 0, TextReuse* reuse = nullptr) const {
        return readRow<Row>(StatementColumns(statement, *this, offset, reuse));
    }

    // Refuses a write before any SQL runs. An insert must carry every NOT NULL column that
    // has no default; the field types already keep NULL out of NOT NULL columns.
    void validateIntegrity(const Companion& c, bool isInserting = false) const {
        if (!isInserting)
            return;
        QStringList missing;
        forEachField(c, [&](int index, const auto& field) {
            if (index < columnCount<Row> && columns()[std::size_t(index)].requiredOnInsert() &&
                !field.has_value())
                missing << QString::fromStdString(columns()[std::size_t(index)].field);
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
