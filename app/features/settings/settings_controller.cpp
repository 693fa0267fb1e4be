/*
 * Feeds the settings screen: state() gathers a new snapshot from the container's notifiers and
 * streams at each call, and the text getters word parts of it from the catalog. follow() links
 * those sources to changed(), so a setter only writes to its notifier and the view then reads the
 * rows again. Taps that need an answer open a sheet and go on in a coroutine, which has to check
 * its turn before it uses the controller after a wait. Once present() was called, the same getters
 * read the fixed state and texts instead.
 */
#include "features/settings/settings_controller.h"

#include "core/l10n/app_locale_notifier.h"
#include "core/l10n/locale_controller.h"
#include "core/push_service.h"
#include "core/settings/invite_quiz_notifier.h"
#include "core/settings/invite_ttl_days_notifier.h"
#include "core/settings/preview_mode_notifier.h"
#include "core/settings/theme_id_notifier.h"
#include "data/streams/future_value.h"
#include "features/account/recovery_email_controller.h"
#include "features/backups/cold_backup_label.h"
#include "features/room_details/invite_quiz_rules.h"
#include "features/settings/settings_rules.h"
#include "features/shared/shared_dialogs.h"
#include "features/shared/shared_views.h"
#include "features/shell/app_lifecycle.h"
#include "features/shell/navigator.h"
#include "providers.h"
#include "session_notifier.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace zeltavo {

QString settingsVersionText() {
    // The first call fixes the text, so a version the host sets after it does not show.
    static const QString version = QCoreApplication::applicationVersion();
    return version;
}

SettingsController::SettingsController(QObject* parent) : ScreenController(parent) {}

SettingsController::~SettingsController() {
    // Qt drops by itself the links whose receiver is this object, but the one from the lifecycle
    // has the push stream as its receiver and would outlive the screen.
    for (const QMetaObject::Connection& link : std::as_const(_links))
        disconnect(link);
}

void SettingsController::setDark(bool dark) {
    // The view binds this property, so an unchanged value must not send changed() and start
    // another round of reads.
    if (_dark == dark)
        return;
    _dark = dark;
    emit changed();
}

void SettingsController::rootReady() {
    follow();
}

void SettingsController::follow() {
    // The member is emptied before the old links are cut, so a second run starts from an empty
    // list and no source is linked twice.
    for (const QMetaObject::Connection& link : std::exchange(_links, {}))
        disconnect(link);
    Providers* p = providers();
    if (!p)
        return;
    // One signal serves all properties except the constant version, so whichever source changes,
    // the view reads all of them again.
    const auto refresh = [this] { emit changed(); };
    // The session has its own handler because its loss must also leave the screen.
    _links << connect(&p->sessionNotifier(), &NotifierBase::changed, this, &SettingsController::onSession);
    for (NotifierBase* notifier : std::initializer_list<NotifierBase*>{
             &p->themeId(), &p->themeMode(), &p->previewMode(), &p->inviteTtlDays(), &p->inviteQuiz()})
        _links << connect(notifier, &NotifierBase::changed, this, refresh);
    _links << connect(&p->appLocale(), &AppLocaleNotifier::changed, this, refresh);
    _links << connect(&p->locale(), &LocaleController::changed, this, refresh);

    // Both values are read afresh each time the screen opens, even when someone else held them.
    _recovery = p->recoveryEmailStatus();
    // The members share ownership of both values, which keeps them alive while the screen shows
    // them.
    _backup = p->coldBackupState();
    for (ValueStreamBase* value : std::initializer_list<ValueStreamBase*>{_recovery.get(), _backup.get()}) {
        _links << connect(value, &ValueStreamBase::stateChanged, this, refresh);
        _links << connect(value, &ValueStreamBase::valueChanged, this, refresh);
    }
    // The links are made before this point, so the state change of a reload is not missed. A value
    // that is already loading is left to finish instead of being asked twice.
    if (!_recovery->loading())
        _recovery->reload();
    if (!_backup->loading())
        _backup->reload();

    // Opening the screen does not reload this one: that happens when the app resumes or after a
    // permission request. It is a plain pointer, so the container keeps the ownership.
    FutureValue<QString>* push = p->pushPermission();
    _links << connect(push, &ValueStreamBase::stateChanged, this, refresh);
    _links << connect(push, &ValueStreamBase::valueChanged, this, refresh);
    // The user may have changed the permission in the system's settings meanwhile.
    if (AppLifecycle* lifecycle = root() ? root()->lifecycle() : nullptr)
        _links << connect(lifecycle, &AppLifecycle::resumed, push, [push] { push->reload(); });
    // Values read before the root was set came from an empty state; this makes the view read them
    // again.
    emit changed();
}

void SettingsController::onSession() {
    emit changed();
    Providers* p = providers();
    // The flag is never reset: further session changes while signed out must not queue a second
    // return to the first route.
    if (!p || p->session() || _leaving)
        return;
    // Signed out (the account was deleted): back to the first route once this frame is drawn;
    // the root shows onboarding there.
    _leaving = true;
    if (Navigator* nav = navigator()) {
        // The screen can be destroyed before the next frame, so the callback holds a guarded
        // pointer and asks for the navigator again.
        const QPointer<SettingsController> self(this);
        nav->afterNextFrame([self] {
            if (self && self->navigator())
                self->navigator()->popToFirst();
        });
    }
}

SettingsController::State SettingsController::state() const {
    // Fixed data comes before any look at the container, so it also works without one.
    if (_presented)
        return *_presented;
    State s;
    // The version row is bound once (the property is constant), possibly before the root is set.
    s.version = settingsVersionText();
    Providers* p = providers();
    if (!p)
        return s;
    s.session = p->session();
    s.themeId = p->themeId().state();
    s.themeMode = p->themeMode().state();
    s.locale = p->appLocale().state();
    s.previewMode = p->previewMode().state();
    s.inviteTtlDays = p->inviteTtlDays().state();
    s.quiz = p->inviteQuiz().state();
    // These two rows are worded here, while the other rows are worded in their getters. A state
    // given to present() must therefore bring both texts ready to show.
    if (const AppLocalizations* texts = catalog()) {
        if (_recovery)
            s.recoveryValue = recoveryEmailLabel(*_recovery, *texts);
        if (_backup)
            s.backupValue = coldBackupLabel(*_backup, *texts);
    }
    const FutureValue<QString>* push = p->pushPermission();
    // After a failed read the status stays none even if a value is there. The row then shows
    // neither on nor off, and a tap on it goes to the system's notification settings.
    if (push->hasValue() && !push->failed())
        s.pushStatus = push->value();
    return s;
}

// Nothing here takes the fixed data back: from this call on, changes in the container still send
// changed(), but the getters keep answering from the presented state. The setters go on writing to
// the container.
void SettingsController::present(State state, AppLocalizations texts) {
    _presented = std::move(state);
    _presentedTexts = std::move(texts);
    emit changed();
}

namespace {

const AppLocalizations* textsOf(const std::optional<AppLocalizations>& presented,
                                const AppLocalizations* live) {
    // The result points into the presented texts or the live catalog and is null when there is
    // neither. Use it within the calling getter only, since another present() replaces the texts.
    return presented ? &*presented : live;
}

} // namespace

QString SettingsController::nickname() const {
    // state() returns a temporary, so the session is copied out; a reference into it would dangle
    // on the next line.
    const std::optional<Session> session = state().session;
    return session ? session->nickname() : QString();
}

QString SettingsController::bioText() const {
    const std::optional<Session> session = state().session;
    // A bio that is set but empty counts as no bio and gives the placeholder.
    if (session && session->bio() && !session->bio()->isEmpty())
        return *session->bio();
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    return texts ? texts->bioPlaceholder() : QString();
}

QString SettingsController::avatarUrl() const {
    const std::optional<Session> session = state().session;
    return session ? session->avatarUrl().value_or(QString()) : QString();
}

QString SettingsController::appearanceValue() const {
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    // The namespace is needed: the bare name would find this member function, which takes no
    // arguments.
    return texts ? zeltavo::appearanceValue(state().themeMode, _dark, *texts) : QString();
}

QString SettingsController::languageValue() const {
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    return texts ? zeltavo::languageValue(state().locale, *texts) : QString();
}

QVariantList SettingsController::languageChoices() const {
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    QVariantList rows;
    if (!texts)
        return rows;
    // The row that follows the system has no locale and gets the tag "", which setLanguage() turns
    // back into no choice. The other tags return through appLocaleFromTag().
    for (const LanguageChoice& choice : zeltavo::languageChoices(state().locale, *texts))
        rows.append(
            QVariantMap{{QStringLiteral("title"), choice.title},
                        {QStringLiteral("tag"), choice.locale ? choice.locale->languageTag() : QString()},
                        {QStringLiteral("ticked"), choice.ticked}});
    return rows;
}

QString SettingsController::previewValue() const {
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    return texts ? previewLabel(state().previewMode, *texts) : QString();
}

QString SettingsController::pushSubtitle() const {
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    return texts ? notificationRow(state().pushStatus, *texts).subtitle : QString();
}

QString SettingsController::pushValue() const {
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    return texts ? notificationRow(state().pushStatus, *texts).value : QString();
}

QString SettingsController::ttlValue() const {
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    return texts ? inviteTtlLabel(state().inviteTtlDays, *texts) : QString();
}

QString SettingsController::quizValue() const {
    const AppLocalizations* texts = textsOf(_presentedTexts, catalog());
    return texts ? inviteQuizRowValue(state().quiz, *texts) : QString();
}

QString SettingsController::version() const {
    return state().version;
}

void SettingsController::openPage(const char* name) {
    if (Navigator* nav = navigator())
        nav->pushPage(QString::fromLatin1(name));
}

void SettingsController::editProfile() {
    if (Navigator* nav = navigator()) {
        auto opening = nav->openSheet(QStringLiteral("ProfileSheet"));
        Q_UNUSED(opening);
    }
}

void SettingsController::setThemeId(const QString& storage) {
    if (Providers* p = providers())
        p->themeId().set(themeIdFromStorage(storage));
}

void SettingsController::openPicker(const char* name) {
    // The picker reads and sets through this controller.
    if (Navigator* nav = navigator()) {
        // The variant carries a plain pointer and no ownership, so this controller has to outlive
        // the picker's use of it.
        auto opening = nav->openSheet(QString::fromLatin1(name),
                                      {{QStringLiteral("settings"), QVariant::fromValue<QObject*>(this)}});
        Q_UNUSED(opening);
    }
}

void SettingsController::pickThemeMode() {
    openPicker("SettingsThemeModePicker");
}

void SettingsController::setThemeMode(int mode) {
    Providers* p = providers();
    // The view passes a plain int, so the range is checked before the cast: 0 to 2 are taken, -1
    // or 3 change nothing.
    if (!p || mode < int(ThemeMode::system) || mode > int(ThemeMode::dark))
        return;
    p->themeMode().set(ThemeMode(mode));
}

void SettingsController::pickLanguage() {
    openPicker("SettingsLanguagePicker");
}

void SettingsController::setLanguage(const QString& tag) {
    Providers* p = providers();
    if (!p)
        return;
    if (tag.isEmpty()) {
        // No locale means following the system; it is stored as such and not as the language now
        // in effect.
        p->appLocale().set(std::nullopt);
        return;
    }
    // Only the picker's own locales.
    if (const std::optional<AppLocale> locale = appLocaleFromTag(tag))
        p->appLocale().set(locale);
}

void SettingsController::notificationTapped() {
    // The coroutine uses the container without a check of its own.
    if (!providers())
        return;
    // A QCoro task starts at once and runs on after its handle is dropped, so the tap returns at
    // the first wait.
    auto tapping = _notificationTapped();
    Q_UNUSED(tapping);
}

QCoro::Task<> SettingsController::_notificationTapped() {
    const Turn turn = lifeTurn();
    // The coroutine's own share keeps the service alive through the wait, even if the container
    // lets go of it.
    const std::shared_ptr<PushService> push = providers()->push();
    // The permission is requested only while the user has not decided. Every other status, none
    // included, leads to the system's settings.
    if (state().pushStatus == QLatin1String("notDetermined")) {
        auto asking = push->requestPermission();
        co_await std::move(asking);
        // The reload brings the user's answer into the row. The other branch needs none, as the
        // return from the settings resumes the app and follow() reloads then.
        if (turn.current())
            providers()->pushPermission()->reload();
    } else {
        auto opening = push->openNotificationSettings();
        co_await std::move(opening);
    }
}

void SettingsController::pickPreviewMode() {
    // The coroutine dereferences all three before its first wait, so they are checked here.
    if (!navigator() || !providers() || !catalog())
        return;
    auto picking = _pickPreviewMode();
    Q_UNUSED(picking);
}

QCoro::Task<> SettingsController::_pickPreviewMode() {
    const Turn turn = lifeTurn();
    QVariantList rows;
    for (const PreviewChoice& choice : previewChoices(state().previewMode, *catalog()))
        rows.append(QVariantMap{{QStringLiteral("mode"), choice.mode},
                                {QStringLiteral("title"), choice.title},
                                {QStringLiteral("subtitle"), choice.subtitle},
                                {QStringLiteral("ticked"), choice.ticked}});
    // The change is sent even when the screen goes meanwhile; only its failure needs the screen.
    const QPointer<PreviewModeNotifier> notifier(&providers()->previewMode());
    // The rows go to the sheet as a snapshot, so the tick marks the mode in effect when the picker
    // opened.
    auto opening =
        navigator()->openSheet(QStringLiteral("SettingsPreviewPicker"), {{QStringLiteral("choices"), rows}});
    const QVariant picked = co_await std::move(opening);
    // Anything but a string counts as no choice. The notifier is a guarded pointer and is null if
    // it was destroyed while the sheet was open.
    if (picked.typeId() != QMetaType::QString || !notifier)
        co_return;
    bool failed = false;
    // Nobody waits for this task, so a failure has to be caught here to reach the user.
    try {
        auto setting = notifier->set(picked.toString());
        co_await std::move(setting);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed || !turn.current())
        co_return;
    // Navigator and catalog are fetched anew, as either may have gone during the waits.
    if (Navigator* nav = navigator(); nav && catalog())
        nav->showSnack(catalog()->settingChangeFailed());
}

void SettingsController::pickInviteTtl() {
    if (Navigator* nav = navigator(); nav && providers())
        showInviteTtlPicker(*nav, providers()->inviteTtlDays(), catalogObject());
}

void SettingsController::openInviteQuiz() {
    openPage("InviteQuizScreen");
}

// The sheet receives finished texts, taken from the catalog at the moment of the tap.
void SettingsController::showInfo(QString title, QString body) {
    if (Navigator* nav = navigator()) {
        auto opening = nav->openSheet(QStringLiteral("SettingsInfoSheet"),
                                      {{QStringLiteral("title"), title}, {QStringLiteral("body"), body}});
        Q_UNUSED(opening);
    }
}

void SettingsController::showAccountInfo() {
    if (const AppLocalizations* texts = catalog())
        showInfo(texts->accountOnPhoneTitle(), texts->accountSheetBody());
}

void SettingsController::showPromise() {
    if (const AppLocalizations* texts = catalog())
        showInfo(texts->promiseSheetTitle(), texts->promiseSheetBody());
}

void SettingsController::openDeviceLink() {
    openPage("DeviceLinkScreen");
}

void SettingsController::openRecoveryEmail() {
    if (Navigator* nav = navigator())
        showRecoveryEmailSheet(*nav);
}

void SettingsController::openColdBackup() {
    if (Navigator* nav = navigator()) {
        auto opening = nav->openSheet(QStringLiteral("ColdBackupSheet"));
        Q_UNUSED(opening);
    }
}

void SettingsController::exportChats() {
    emit exportRequested();
}

void SettingsController::openStorage() {
    openPage("StorageScreen");
}

void SettingsController::openDevices() {
    openPage("DevicesScreen");
}

void SettingsController::openAgents() {
    openPage("MyAgentsScreen");
}

void SettingsController::deleteAccount() {
    // signedIn() goes through state(), so a presented session counts as well. The other two checks
    // cover what the coroutine dereferences before its first wait.
    if (!navigator() || !catalog() || !signedIn())
        return;
    auto deleting = _deleteAccount();
    Q_UNUSED(deleting);
}

QCoro::Task<> SettingsController::_deleteAccount() {
    const Turn turn = beginTurn(1);
    // This reference is used only to build the first sheet. Do not read it after the wait, when
    // the catalog may have changed.
    const AppLocalizations& texts = *catalog();
    // Taken before either sheet opens, so the second one gets the nickname as it was at the tap,
    // whatever the session does meanwhile.
    const QString nick = nickname();
    auto asking =
        showZConfirmSheet(*navigator(), catalogObject(), texts.deleteAccountConfirmTitle(),
                          texts.deleteAccountConfirmBody(), texts.deleteAccountProceedButton(), true);
    const bool confirmed = co_await std::move(asking);
    // Both a refusal and a screen that has gone end the flow before the second sheet.
    if (!confirmed || !turn.current() || !navigator())
        co_return;
    auto opening =
        navigator()->openSheet(QStringLiteral("DeleteAccountSheet"), {{QStringLiteral("nickname"), nick}});
    // This flow deletes nothing itself. If the session ends, onSession() takes the user back to
    // the first route.
    co_await std::move(opening);
}

} // namespace zeltavo
