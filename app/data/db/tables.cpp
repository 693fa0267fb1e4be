#include "data/db/tables.h"

namespace zeltavo::schema {

namespace {
constexpr ColumnType Text = ColumnType::Text;
constexpr ColumnType Integer = ColumnType::Integer;
constexpr ColumnType Boolean = ColumnType::Boolean;
constexpr ColumnType Time = ColumnType::Time;
constexpr bool Null = true;
constexpr bool NotNull = false;
} // namespace

const RoomsTable& rooms() {
    static const RoomsTable table(TableId::Rooms, "rooms",
                                  {
                                      {"id", "id", Text, NotNull},
                                      {"name", "name", Text, NotNull},
                                      {"avatar_url", "avatarUrl", Text, Null},
                                      {"last_seq", "lastSeq", Integer, NotNull, "0"},
                                      {"my_last_read_seq", "myLastReadSeq", Integer, NotNull, "0"},
                                      {"last_message_preview", "lastMessagePreview", Text, Null},
                                      {"last_activity_at", "lastActivityAt", Time, Null},
                                      {"encryption_mode", "encryptionMode", Text, NotNull, "'plain'"},
                                      {"membership_ended", "membershipEnded", Boolean, NotNull, "0"},
                                      {"local_alias", "localAlias", Text, Null},
                                      {"pinned_seq", "pinnedSeq", Integer, Null},
                                      {"pinned_message_json", "pinnedMessageJson", Text, Null},
                                  },
                                  {0});
    return table;
}

const MembersTable& members() {
    static const MembersTable table(TableId::Members, "members",
                                    {
                                        {"room_id", "roomId", Text, NotNull},
                                        {"user_id", "userId", Text, NotNull},
                                        {"nickname", "nickname", Text, NotNull},
                                        {"room_nickname", "roomNickname", Text, Null},
                                        {"local_alias", "localAlias", Text, Null},
                                        {"avatar_url", "avatarUrl", Text, Null},
                                        {"room_avatar_url", "roomAvatarUrl", Text, Null},
                                        {"bio", "bio", Text, Null},
                                        {"role", "role", Text, NotNull},
                                        {"last_read_seq", "lastReadSeq", Integer, NotNull, "0"},
                                        {"muted", "muted", Boolean, NotNull, "0"},
                                    },
                                    {0, 1});
    return table;
}

const MessagesTable& messages() {
    static const MessagesTable table(TableId::Messages, "messages",
                                     {
                                         {"room_id", "roomId", Text, NotNull},
                                         {"seq", "seq", Integer, NotNull},
                                         {"server_id", "serverId", Text, NotNull},
                                         {"sender_id", "senderId", Text, NotNull},
                                         {"client_msg_id", "clientMsgId", Text, NotNull},
                                         {"reply_to_seq", "replyToSeq", Integer, Null},
                                         {"content_json", "contentJson", Text, Null},
                                         {"deleted", "deleted", Boolean, NotNull, "0"},
                                         {"inserted_at", "insertedAt", Time, NotNull},
                                     },
                                     {0, 1});
    return table;
}

const PendingMessagesTable& pendingMessages() {
    static const PendingMessagesTable table(TableId::PendingMessages, "pending_messages",
                                            {
                                                {"client_msg_id", "clientMsgId", Text, NotNull},
                                                {"room_id", "roomId", Text, NotNull},
                                                {"content_json", "contentJson", Text, NotNull},
                                                {"reply_to_seq", "replyToSeq", Integer, Null},
                                                {"created_at", "createdAt", Time, NotNull},
                                            },
                                            {0});
    return table;
}

const MyInvitesTable& myInvites() {
    static const MyInvitesTable table(TableId::MyInvites, "my_invites",
                                      {
                                          {"id", "id", Text, NotNull},
                                          {"room_id", "roomId", Text, NotNull},
                                          {"code", "code", Text, NotNull},
                                          {"max_uses", "maxUses", Integer, NotNull},
                                          {"use_count", "useCount", Integer, NotNull, "0"},
                                          {"expires_at", "expiresAt", Time, NotNull},
                                          {"revoked", "revoked", Boolean, NotNull, "0"},
                                          {"created_at", "createdAt", Time, NotNull},
                                          {"quiz_question", "quizQuestion", Text, Null},
                                          {"quiz_answer", "quizAnswer", Text, Null},
                                          {"quiz_secret_key", "quizSecretKey", Text, Null},
                                          {"quiz_public_key", "quizPublicKey", Text, Null},
                                          {"quiz_locked", "quizLocked", Boolean, NotNull, "0"},
                                      },
                                      {0});
    return table;
}

const PendingJoinsTable& pendingJoins() {
    static const PendingJoinsTable table(TableId::PendingJoins, "pending_joins",
                                         {
                                             {"request_id", "requestId", Text, NotNull},
                                             {"room_id", "roomId", Text, NotNull},
                                             {"kind", "kind", Text, NotNull, "'invite'"},
                                             {"room_name", "roomName", Text, Null},
                                             {"created_at", "createdAt", Time, NotNull},
                                             {"status", "status", Text, NotNull, "'waiting'"},
                                             {"invite_code", "inviteCode", Text, Null},
                                         },
                                         {0});
    return table;
}

const KeyPinsTable& keyPins() {
    static const KeyPinsTable table(TableId::KeyPins, "key_pins",
                                    {
                                        {"device_id", "deviceId", Text, NotNull},
                                        {"user_id", "userId", Text, NotNull},
                                        {"public_key", "publicKey", Text, NotNull},
                                        {"first_seen_at", "firstSeenAt", Time, NotNull},
                                        {"mismatched_at", "mismatchedAt", Time, Null},
                                        {"verified_at", "verifiedAt", Time, Null},
                                    },
                                    {0});
    return table;
}

const UnverifiedLeavesTable& unverifiedLeaves() {
    static const UnverifiedLeavesTable table(TableId::UnverifiedLeaves, "unverified_leaves",
                                             {
                                                 {"room_id", "roomId", Text, NotNull},
                                                 {"device_id", "deviceId", Text, NotNull},
                                                 {"signature_key", "signatureKey", Text, NotNull},
                                                 {"observed_at", "observedAt", Time, NotNull},
                                             },
                                             {0, 1});
    return table;
}

const StagedOpsTable& stagedOps() {
    static const StagedOpsTable table(TableId::StagedOps, "staged_ops",
                                      {
                                          {"room_id", "roomId", Text, NotNull},
                                          {"request_id", "requestId", Text, Null},
                                          {"client_msg_id", "clientMsgId", Text, Null},
                                          {"created_at", "createdAt", Time, NotNull},
                                      },
                                      {0});
    return table;
}

const std::vector<const TableInfo*>& allSchemaEntities() {
    static const std::vector<const TableInfo*> all = {
        &rooms(),        &members(), &messages(),         &pendingMessages(), &myInvites(),
        &pendingJoins(), &keyPins(), &unverifiedLeaves(), &stagedOps()};
    return all;
}

} // namespace zeltavo::schema
