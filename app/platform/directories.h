#pragma once

#include <QString>

#include <mutex>

namespace zeltavo {

// The platform directories the app writes to. Each call gives an existing directory.
class Directories {
public:
    virtual ~Directories() = default;
    virtual QString applicationSupport() const = 0; // private app data (MLS store, media cache)
    virtual QString documents() const = 0;          // the app's documents (the database file)
    virtual QString temporary() const = 0;          // scratch files, removable at any time
};

// The standard locations of this platform. On Linux the documents directory is kept inside
// the app's own data folder, like a sandboxed container, rather than in the user's Documents.
//
// The temporary folder holds copies of received files and exports, so only this user may enter
// it: "zeltavo" in the user's runtime folder (XDG_RUNTIME_DIR) when that is the user's own and
// closed to others, else a folder of a unique name made in the system's temporary folder. A
// folder found there is used only when it is a real folder (no link) of this user with no
// access for anyone else.
class StandardDirectories final : public Directories {
public:
    QString applicationSupport() const override;
    QString documents() const override;
    QString temporary() const override;

private:
    mutable std::mutex _mutex;
    mutable QString _temporary; // chosen on first use; chosen again when it stops being private
};

// Whether `path` is a folder (not a link to one) owned by this user with no access for others.
bool isPrivateFolder(const QString& path);

// Everything under one root folder: for tests and for isolated development runs.
class RootedDirectories final : public Directories {
public:
    explicit RootedDirectories(QString root) : _root(std::move(root)) {}
    QString applicationSupport() const override;
    QString documents() const override;
    QString temporary() const override;
    const QString& root() const { return _root; }

private:
    QString _root;
};

} // namespace zeltavo
