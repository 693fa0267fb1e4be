/*
 * Hashes row snapshots and converts them to companions by walking the column list of each row
 * type. The list pairs a row member with its companion member, so one template serves all the row
 * types and the functions at the end just choose the type. A field left out of that list would be
 * neither hashed nor written.
 */
#include "data/db/db_rows.h"

#include "data/db/table_columns.h"

namespace zeltavo {

namespace {

// A present optional hashes its value, an empty one a marker of its own.
template <typename T> size_t hashOne(const T& value) {
    // The row overloads in zeltavo hide the global qHash, and integers bring no namespace to
    // search, so the call is qualified.
    return ::qHash(value, 0);
}
template <typename T> size_t hashOne(const std::optional<T>& value) {
    return value ? ::qHash(*value, 0) ^ 0x9e3779b9u : size_t(0x51ed270bu);
}

template <typename Row> size_t hashRow(const Row& row, size_t seed) {
    QtPrivate::QHashCombine combine;
    // The running seed goes into each step, so order counts: swapping the texts of two columns
    // normally changes the hash.
    forEachColumn<Row>([&](int, const auto& column) { seed = combine(seed, hashOne(row.*column.row)); });
    return seed;
}

// A row as a complete write: every field with a value present, every empty optional absent.
template <typename T> Field<T> present(const T& value) {
    return value;
}
template <typename T> Field<std::optional<T>> present(const std::optional<T>& value) {
    // An empty optional is left out instead of written as NULL, so an upsert of the result keeps a
    // stored value. To clear it, emplace() the companion field afterwards.
    return value ? Field<std::optional<T>>(value) : std::nullopt;
}

template <typename Row> typename TableColumns<Row>::Companion companionOf(const Row& row) {
    typename TableColumns<Row>::Companion c;
    // The row types have no rowid member, so the companion's rowid stays absent.
    forEachColumn<Row>([&](int, const auto& column) { c.*column.companion = present(row.*column.row); });
    return c;
}

} // namespace

size_t qHash(const Room& row, size_t seed) {
    return hashRow(row, seed);
}
size_t qHash(const Member& row, size_t seed) {
    return hashRow(row, seed);
}
size_t qHash(const Message& row, size_t seed) {
    return hashRow(row, seed);
}
size_t qHash(const PendingMessage& row, size_t seed) {
    return hashRow(row, seed);
}
size_t qHash(const MyInvite& row, size_t seed) {
    return hashRow(row, seed);
}
size_t qHash(const PendingJoin& row, size_t seed) {
    return hashRow(row, seed);
}
size_t qHash(const KeyPin& row, size_t seed) {
    return hashRow(row, seed);
}
size_t qHash(const UnverifiedLeave& row, size_t seed) {
    return hashRow(row, seed);
}
size_t qHash(const StagedOp& row, size_t seed) {
    return hashRow(row, seed);
}

RoomsCompanion Room::toCompanion() const {
    return companionOf(*this);
}
MembersCompanion Member::toCompanion() const {
    return companionOf(*this);
}
MessagesCompanion Message::toCompanion() const {
    return companionOf(*this);
}
PendingMessagesCompanion PendingMessage::toCompanion() const {
    return companionOf(*this);
}
MyInvitesCompanion MyInvite::toCompanion() const {
    return companionOf(*this);
}
PendingJoinsCompanion PendingJoin::toCompanion() const {
    return companionOf(*this);
}
KeyPinsCompanion KeyPin::toCompanion() const {
    return companionOf(*this);
}
UnverifiedLeavesCompanion UnverifiedLeave::toCompanion() const {
    return companionOf(*this);
}
// With both ids empty, only roomId and createdAt are present, columns 0 and 3, which is mask
// 0b1001.
StagedOpsCompanion StagedOp::toCompanion() const {
    return companionOf(*this);
}

} // namespace zeltavo
