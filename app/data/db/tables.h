#pragma once

#include "data/db/db_rows.h"
#include "data/db/table_descriptor.h"

#include <vector>

namespace zeltavo {

using RoomsTable = TableDescriptor<Room, RoomsCompanion>;
using MembersTable = TableDescriptor<Member, MembersCompanion>;
using MessagesTable = TableDescriptor<Message, MessagesCompanion>;
using PendingMessagesTable = TableDescriptor<PendingMessage, PendingMessagesCompanion>;
using MyInvitesTable = TableDescriptor<MyInvite, MyInvitesCompanion>;
using PendingJoinsTable = TableDescriptor<PendingJoin, PendingJoinsCompanion>;
using KeyPinsTable = TableDescriptor<KeyPin, KeyPinsCompanion>;
using UnverifiedLeavesTable = TableDescriptor<UnverifiedLeave, UnverifiedLeavesCompanion>;
using StagedOpsTable = TableDescriptor<StagedOp, StagedOpsCompanion>;

// The descriptors of the schema, each made on first use and kept for the life of the process.
namespace schema {
const RoomsTable& rooms();
const MembersTable& members();
const MessagesTable& messages();
const PendingMessagesTable& pendingMessages();
const MyInvitesTable& myInvites();
const PendingJoinsTable& pendingJoins();
const KeyPinsTable& keyPins();
const UnverifiedLeavesTable& unverifiedLeaves();
const StagedOpsTable& stagedOps();

// The nine tables in creation order, and nothing else: no indexes, triggers or views.
const std::vector<const TableInfo*>& allSchemaEntities();

constexpr int version = 16;
} // namespace schema

} // namespace zeltavo
