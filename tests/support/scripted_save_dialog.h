#pragma once

// A double of the export's save dialog: it saves to the path the test queued (copying the staged
// file as the desktop dialog does), cancels when the queue is empty, and remembers each ask.

#include "platform/export_save_dialog.h"
#include "platform/on_worker.h"

#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <optional>

namespace zeltavo::test {

class ScriptedSaveDialog final : public ExportSaveDialog {
public:
    struct Ask {
        QString stagedPath;
        QString proposedName;
        bool stagedExisted = false;
    };
    void queue(QString target) { _answers.append(std::move(target)); }
    const QList<Ask>& asked() const { return _asked; }

    QCoro::Task<bool> save(QString stagedPath, QString proposedName) override {
        _asked.append({stagedPath, proposedName, QFileInfo(stagedPath).isFile()});
        if (_answers.isEmpty())
            co_return false;
        const QString target = _answers.takeFirst();
        auto copying = onWorker([stagedPath, target] {
            copyFileAtomically(stagedPath, target);
            return true;
        });
        co_await std::move(copying);
        co_return true;
    }

private:
    QStringList _answers;
    QList<Ask> _asked;
};

} // namespace zeltavo::test
