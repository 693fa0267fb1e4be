/*
 * Builds one shared, read-only descriptor per table through its `fromColumns()` and hands it out
 * by reference, so that two callers asking for the same table compare and store the same address.
 */
#include "data/db/tables.h"

namespace zeltavo::schema {

// The columns, keys and names of every table are in table_columns.h.

const RoomsTable& rooms() {
    // The language runs this initialiser once even when several threads arrive together; if it
    // throws, the next call tries again.
    static const RoomsTable table = RoomsTable::fromColumns();
    return table;
}

const MembersTable& members() {
    static const MembersTable table = MembersTable::fromColumns();
    return table;
}

const MessagesTable& messages() {
    static const MessagesTable table = MessagesTable::fromColumns();
    return table;
}

const PendingMessagesTable& pendingMessages() {
    static const PendingMessagesTable table = PendingMessagesTable::fromColumns();
    return table;
}

const MyInvitesTable& myInvites() {
    static const MyInvitesTable table = MyInvitesTable::fromColumns();
    return table;
}

const PendingJoinsTable& pendingJoins() {
    static const PendingJoinsTable table = PendingJoinsTable::fromColumns();
    return table;
}

const KeyPinsTable& keyPins() {
    static const KeyPinsTable table = KeyPinsTable::fromColumns();
    return table;
}

const UnverifiedLeavesTable& unverifiedLeaves() {
    static const UnverifiedLeavesTable table = UnverifiedLeavesTable::fromColumns();
    return table;
}

const StagedOpsTable& stagedOps() {
    static const StagedOpsTable table = StagedOpsTable::fromColumns();
    return table;
}

const std::vector<const TableInfo*>& allSchemaEntities() {
    // Taking the addresses calls every accessor, so the first use of the list also builds any
    // descriptor not made yet. The pointers own nothing and stay valid because they point at
    // function statics. A table left out here still has its accessor but is missed by whoever
    // walks the list.
    static const std::vector<const TableInfo*> all = {
        &rooms(),        &members(), &messages(),         &pendingMessages(), &myInvites(),
        &pendingJoins(), &keyPins(), &unverifiedLeaves(), &stagedOps()};
    return all;
}

} // namespace zeltavo::schema
