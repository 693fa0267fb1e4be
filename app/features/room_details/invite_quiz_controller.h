#pragma once

#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QStringList>

namespace zeltavo {

class InviteQuizNotifier;

// The invite-quiz page: the switch and the saved quizzes. Holds nothing of its own: every
// change goes through the quiz notifier.
class InviteQuizController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QStringList questions READ questions NOTIFY changed)

public:
    using ScreenController::ScreenController;
    ~InviteQuizController() override;

    // Screenshots: settings of their own instead of the container's.
    void useNotifier(InviteQuizNotifier* notifier);

    bool enabled() const;
    QStringList questions() const;

    // The switch's change: on with no quizzes opens the editor first, and stays off when the
    // editor saved none.
    Q_INVOKABLE void toggle(bool on);
    // -1: a new quiz.
    Q_INVOKABLE void editQuiz(int index);

    QCoro::Task<> toggleFlow(bool on);
    QCoro::Task<> editFlow(int index);

signals:
    void changed();

protected:
    void rootReady() override;

private:
    InviteQuizNotifier* notifier() const;
    QPointer<InviteQuizNotifier> _own;
    QMetaObject::Connection _link;
};

// The sheet that creates, edits or deletes one quiz.
class QuizEditController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    // -1: a new quiz.
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(QString initialQuestion READ initialQuestion NOTIFY changed)
    Q_PROPERTY(QString initialAnswer READ initialAnswer NOTIFY changed)

public:
    static constexpr int questionMax = 40;
    static constexpr int answerMax = 20;

    using ScreenController::ScreenController;

    // Screenshots: settings of their own instead of the container's.
    void useNotifier(InviteQuizNotifier* notifier);
    int index() const { return _index; }
    void setIndex(int index);
    bool editing() const;
    QString initialQuestion() const;
    QString initialAnswer() const;

    // Both trimmed and non-empty: stored, and true (the sheet closes); else false.
    Q_INVOKABLE bool save(const QString& question, const QString& answer);
    Q_INVOKABLE void remove();

signals:
    void changed();

protected:
    void rootReady() override { emit changed(); }

private:
    InviteQuizNotifier* notifier() const;
    QPointer<InviteQuizNotifier> _own;
    int _index = -1;
};

} // namespace zeltavo
