#pragma once

#include "server_state.h"

#include <QByteArray>

#include <optional>

namespace zeltavo::testserver {

// The lasting part of the state as one JSON document, so that a development server can stop
// and start again without signing everybody out: accounts, devices and their tokens, rooms with
// members and messages, invites, media, link and cold backups, approvals and owner bindings.
// What lives only for minutes (join requests, link codes, presigned slots, rotations) and open
// sockets are not kept.
QByteArray saveState(const State& state);
// The state a saved document describes; none for a document this code did not write.
std::optional<State> loadState(const QByteArray& document);

} // namespace zeltavo::testserver
