/*
 * Runs chat exports for a screen and tells it when they are busy and finished. exportChats starts
 * the coroutine without waiting; it gathers texts, session and folders, hands them to
 * ChatExporter::exportVia and turns a failure into a snack bar. Overlapping runs share only the
 * _running count.
 */
#include "features/backups/chat_export_controller.h"

#include "core/l10n/app_localizations.h"
#include "features/backups/chat_exporter.h"
#include "platform/directories.h"
#include "platform/export_save_dialog.h"
#include "providers.h"

#include <QPointer>

#include <optional>

namespace zeltavo {

ChatExportController::ChatExportController(QObject* parent) : ChatExportController(Hooks{}, parent) {}

ChatExportController::ChatExportController(Hooks hooks, QObject* parent)
    : ScreenController(parent), _hooks(std::move(hooks)) {}

ChatExportController::~ChatExportController() = default;

void ChatExportController::exportChats() {
    auto exporting = _export();
    Q_UNUSED(exporting);
}

QCoro::Task<> ChatExportController::_export() {
    // What the snack bar needs is taken first: the export goes on when the screen goes.
    Providers* container = providers();
    const AppLocalizations* messages = catalog();
    QPointer<Navigator> nav = navigator();
    if (!container || !messages || !root()) {
        emit exportFinished();
        co_return;
    }
    const AppLocalizations texts = *messages;
    const std::optional<Session> session = container->session();
    if (!session) {
        emit exportFinished();
        co_return;
    }
    const Turn turn = lifeTurn();
    // A count, not a flag: with two exports running, the first to end leaves 1 and busy() stays
    // true.
    ++_running;
    emit busyChanged();
    try {
        const std::shared_ptr<Directories> dirs = container->directories();
        if (!dirs)
            throw Error(QStringLiteral("no directories"));
        ChatExporter::Job job{container->db(), session->nickname(), session->userId(),
                              texts,           _hooks.clock(),      dirs->temporary()};
        auto exporting = ChatExporter::exportVia(std::move(job), root()->exportSaveDialog());
        co_await std::move(exporting);
    } catch (...) {
        if (nav)
            nav->showSnack(texts.exportFailed());
    }
    // Once the turn has passed, the controller may be gone, so neither _running nor the signals
    // are touched. The snack bar above needs only locals.
    if (!turn.current())
        co_return;
    --_running;
    emit busyChanged();
    emit exportFinished();
}

} // namespace zeltavo
