#pragma once

#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QString>

namespace zeltavo {

// The join sheet: an invite code, link or whole invite message (typed, pasted, scanned or handed
// over by an invite link opened meanwhile), the quiz answer when the text carries a quiz, and
// the join with its outcome. Errors are catalog keys.
class JoinRoomController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString prefill READ prefill WRITE setPrefill NOTIFY prefillChanged)
    Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY codeTextChanged)
    Q_PROPERTY(QString answerText READ answerText WRITE setAnswerText NOTIFY answerTextChanged)
    Q_PROPERTY(bool quizPresent READ quizPresent NOTIFY codeTextChanged)
    Q_PROPERTY(QString quizQuestion READ quizQuestion NOTIFY codeTextChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY errorsChanged)
    Q_PROPERTY(QString answerError READ answerError NOTIFY errorsChanged)

public:
    using ScreenController::ScreenController;
    ~JoinRoomController() override;

    QString prefill() const { return _prefill; }
    // The text the sheet opened with; it becomes the code text.
    void setPrefill(const QString& prefill);
    QString codeText() const { return _code; }
    void setCodeText(const QString& text);
    QString answerText() const { return _answer; }
    void setAnswerText(const QString& text);
    bool quizPresent() const { return _quizPresent; }
    QString quizQuestion() const { return _question; }
    bool busy() const { return _busy; }
    QString codeError() const { return _codeError; }
    QString answerError() const { return _answerError; }

    // The button and Enter in either field: only while no join runs.
    Q_INVOKABLE void join();
    Q_INVOKABLE void scanAndJoin();

    QCoro::Task<> runJoin();

signals:
    void prefillChanged();
    void codeTextChanged();
    void answerTextChanged();
    void busyChanged();
    void errorsChanged();
    // The answer field takes the focus (after the frame).
    void focusAnswer();
    // The sheet closes.
    void closeRequested();

protected:
    void rootReady() override;

private:
    // Sets the code text and the quiz it holds; true when a quiz just appeared.
    bool takeCode(const QString& text);
    void setBusy(bool busy);
    void setErrors(QString code, QString answer);
    void onPendingInvite();
    QCoro::Task<> runScan();

    QString _prefill;
    QString _code;
    QString _answer;
    bool _quizPresent = false;
    QString _question;
    bool _busy = false;
    QString _codeError;
    QString _answerError;
    QMetaObject::Connection _pendingLink;
};

// The create sheet: the room's mode (open unless switched, secret only where allowed) and its
// explanation and switch.
class CreateRoomController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool secretAllowed READ secretAllowed WRITE setSecretAllowed NOTIFY modeChanged)
    Q_PROPERTY(bool secret READ secret NOTIFY modeChanged)

public:
    using ScreenController::ScreenController;

    bool secretAllowed() const { return _secretAllowed; }
    void setSecretAllowed(bool allowed);
    bool secret() const { return _secret; }

    // The sheet's result for `name`: {aiFriendly, name} with the trimmed name; undefined when blank.
    Q_INVOKABLE QVariant resultFor(const QString& name) const;
    Q_INVOKABLE void showModeInfo();
    QCoro::Task<> runModeInfo();

signals:
    void modeChanged();

private:
    bool _secretAllowed = false;
    bool _secret = false;
};

} // namespace zeltavo
