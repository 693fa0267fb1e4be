#pragma once

#include <QString>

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
class StandardDirectories final : public Directories {
public:
    QString applicationSupport() const override;
    QString documents() const override;
    QString temporary() const override;
};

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
