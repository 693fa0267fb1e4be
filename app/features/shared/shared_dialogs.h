#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace zeltavo {

class InviteTtlDaysNotifier;
class Navigator;
class QrScanner;

// The shared modal views, opened through the navigator. `catalog` is the catalog object the
// views read their texts from (LocaleController::catalogObject). Each answers as soon as its
// view closes, however it was closed.

// True only when the confirm button was pressed.
QCoro::Task<bool> showZConfirmSheet(Navigator& navigator, QObject* catalog, QString title, QString body,
                                    QString confirmLabel, bool danger = false);

// The field's text without surrounding white space (maybe empty) when confirmed by the button or
// by Enter; none when dismissed.
QCoro::Task<std::optional<QString>> showZTextPrompt(Navigator& navigator, QString title, QString hint,
                                                    std::optional<QString> initial, int maxLength,
                                                    QString confirmLabel);

// The full-screen scanner: the first non-empty value scanned, or none when the user leaves.
// `scanner` none: the desktop scanner.
QCoro::Task<std::optional<QString>> scanQrCode(Navigator& navigator, std::shared_ptr<QrScanner> scanner,
                                               QObject* catalog, QString hint, QString title);

// Opens the invite-lifetime picker and returns at once: a pick is stored by the picker itself.
void showInviteTtlPicker(Navigator& navigator, InviteTtlDaysNotifier& notifier, QObject* catalog);

// The picker's view of the stored lifetime.
class InviteTtlChoice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by showInviteTtlPicker")
    Q_PROPERTY(int days READ days NOTIFY daysChanged)

public:
    explicit InviteTtlChoice(InviteTtlDaysNotifier& notifier, QObject* parent = nullptr);

    int days() const;
    Q_INVOKABLE void choose(int days);

signals:
    void daysChanged();

private:
    QPointer<InviteTtlDaysNotifier> _notifier;
};

} // namespace zeltavo
