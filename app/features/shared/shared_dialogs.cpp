/*
 * Opens modal sheets by name through the navigator, passing their inputs as a variant map, and
 * turns whatever a closed sheet returns into a typed answer. The awaiting functions share one
 * path: build the map, open, suspend until the sheet closes, then check the result's type, so a
 * dismissal reads as false or none. Helper objects lent to a sheet as raw pointers are owned by
 * the suspended coroutine, which outlasts the sheet. The lifetime picker returns no answer; its
 * helper writes to the notifier while the sheet is open.
 */
#include "features/shared/shared_dialogs.h"

#include "core/settings/invite_ttl_days_notifier.h"
#include "features/shared/qr_scan_controller.h"
#include "features/shell/navigator.h"
#include "platform/camera_qr_scanner.h"

#include <QVariantMap>

namespace zeltavo {

namespace {

// The view may still hold its helper object while it is being torn down after it closed.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// A sheet's text answer; anything else (null, nothing) is none.
std::optional<QString> textOf(const QVariant& result) {
    // The type is tested first because toString() would turn a null result into an empty string,
    // which a caller could not tell from a confirmed empty field.
    if (result.typeId() != QMetaType::QString)
        return std::nullopt;
    return result.toString();
}

} // namespace

QCoro::Task<bool> showZConfirmSheet(Navigator& navigator, QObject* catalog, QString title, QString body,
                                    QString confirmLabel, bool danger) {
    const QVariantMap args{{QStringLiteral("catalog"), QVariant::fromValue(catalog)},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("body"), body},
                           {QStringLiteral("confirmLabel"), confirmLabel},
                           {QStringLiteral("danger"), danger}};
    auto opening = navigator.openSheet(QStringLiteral("ZConfirmSheet"), args);
    const QVariant result = co_await std::move(opening);
    // toBool() alone would also accept other types, such as a non-zero number or the string
    // "true", so only a real bool counts as a confirmation.
    const bool confirmed = result.typeId() == QMetaType::Bool && result.toBool();
    co_return confirmed;
}

QCoro::Task<std::optional<QString>> showZTextPrompt(Navigator& navigator, QString title, QString hint,
                                                    std::optional<QString> initial, int maxLength,
                                                    QString confirmLabel) {
    const QVariantMap args{{QStringLiteral("title"), title},
                           {QStringLiteral("hint"), hint},
                           {QStringLiteral("initial"), initial.value_or(QString())},
                           {QStringLiteral("maxLength"), maxLength},
                           {QStringLiteral("confirmLabel"), confirmLabel}};
    auto opening = navigator.openSheet(QStringLiteral("ZTextPrompt"), args);
    const QVariant result = co_await std::move(opening);
    co_return textOf(result);
}

QCoro::Task<std::optional<QString>> scanQrCode(Navigator& navigator, std::shared_ptr<QrScanner> scanner,
                                               QObject* catalog, QString hint, QString title) {
    if (!scanner)
        scanner = std::make_shared<CameraQrScanner>();
    // Lives until the page has closed; the page only borrows it.
    const std::unique_ptr<QrScanController, DeleteLater> controller(new QrScanController(scanner));
    const QVariantMap args{{QStringLiteral("catalog"), QVariant::fromValue(catalog)},
                           {QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller.get())},
                           {QStringLiteral("hint"), hint},
                           {QStringLiteral("title"), title}};
    auto opening = navigator.openSheet(QStringLiteral("QrScanPage"), args);
    const QVariant result = co_await std::move(opening);
    std::optional<QString> value = textOf(result);
    // An empty string counts as no scan here, unlike in showZTextPrompt, where a confirmed empty
    // text is a valid answer.
    if (value && value->isEmpty())
        value.reset();
    co_return value;
}

namespace {

QCoro::Task<> runInviteTtlPicker(QPointer<Navigator> navigator, QPointer<InviteTtlDaysNotifier> notifier,
                                 QObject* catalog) {
    if (!navigator || !notifier)
        co_return;
    const std::unique_ptr<InviteTtlChoice, DeleteLater> choice(new InviteTtlChoice(*notifier));
    const QVariantMap args{{QStringLiteral("catalog"), QVariant::fromValue(catalog)},
                           {QStringLiteral("choice"), QVariant::fromValue<QObject*>(choice.get())}};
    auto opening = navigator->openSheet(QStringLiteral("InviteTtlPicker"), args);
    // The result is ignored, but the wait is needed: returning earlier would release the choice
    // object while the sheet still uses it.
    co_await std::move(opening);
}

} // namespace

void showInviteTtlPicker(Navigator& navigator, InviteTtlDaysNotifier& notifier, QObject* catalog) {
    // Dropping the task does not cancel the coroutine: it stays suspended on its own and frees its
    // frame, with the choice object, once the sheet closes.
    auto running = runInviteTtlPicker(QPointer<Navigator>(&navigator),
                                      QPointer<InviteTtlDaysNotifier>(&notifier), catalog);
    Q_UNUSED(running);
}

InviteTtlChoice::InviteTtlChoice(InviteTtlDaysNotifier& notifier, QObject* parent)
    : QObject(parent), _notifier(&notifier) {
    // Relays every change of the notifier, so a bound view reads days() again whether the change
    // came from choose() or from elsewhere.
    connect(&notifier, &NotifierBase::changed, this, &InviteTtlChoice::daysChanged);
}

int InviteTtlChoice::days() const {
    // The notifier is not owned and may be destroyed first; the view then shows 1 day and choose()
    // does nothing.
    return _notifier ? _notifier->state() : 1;
}

void InviteTtlChoice::choose(int days) {
    if (_notifier)
        _notifier->set(days);
}

} // namespace zeltavo
