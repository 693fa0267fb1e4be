#pragma once

#include <QCoroTask>
#include <QString>

namespace zeltavo {

// Lets the user keep a file the app made (a chat export) where they choose. The desktop's
// stand-in for a share sheet.
class ExportSaveDialog {
public:
    virtual ~ExportSaveDialog() = default;
    // Asks where to save, proposing `proposedName`, and copies the file at `stagedPath` there.
    // False when the user cancels; throws IoError when the copy fails.
    virtual QCoro::Task<bool> save(QString stagedPath, QString proposedName) = 0;
};

// Copies `from` to `to` so that `to` is either left as it was or holds the whole copy (a
// replaced file included). Blocking: run it on a worker. Throws IoError.
void copyFileAtomically(const QString& from, const QString& to);

// The app's file dialog for saving, opening in the user's documents folder (else home).
class DesktopExportSaveDialog final : public ExportSaveDialog {
public:
    QCoro::Task<bool> save(QString stagedPath, QString proposedName) override;
};

} // namespace zeltavo
