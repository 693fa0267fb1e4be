#pragma once

#include "core/settings/invite_quiz_settings.h"
#include "features/room_details/invite_rules.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>

namespace zeltavo {

// The sheet that sets up a new link: the head count (with step buttons that repeat while held),
// the lifetime and, in a secret room, the quiz. `finished` carries the sheet's result:
// {maxUses, quizIndex} to create, {nudge, text} to visit the quiz screen first.
class InviteIssueController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int memberCount READ memberCount NOTIFY changed)
    Q_PROPERTY(bool quizAllowed READ quizAllowed NOTIFY changed)
    // The field's text; writing it drops leading zeros.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(int quizIndex READ quizIndex WRITE setQuizIndex NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool canMinus READ canMinus NOTIFY changed)
    Q_PROPERTY(bool canPlus READ canPlus NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(QString ttlLine READ ttlLine NOTIFY changed)
    // The quiz line's text before its accent action, and the action; empty without a quiz line.
    Q_PROPERTY(QString quizLine READ quizLine NOTIFY changed)
    Q_PROPERTY(QString quizAction READ quizAction NOTIFY changed)

public:
    using RepeatTimer =
        std::function<std::unique_ptr<QObject>(std::chrono::milliseconds, std::function<void()>)>;
    static RepeatTimer qtTimer();
    static constexpr std::chrono::milliseconds repeatInterval{110};

    struct Hooks {
        RepeatTimer repeatTimer = qtTimer();
        // Screenshots: fixed texts and settings instead of the container's.
        const AppLocalizations* catalog = nullptr;
        std::function<int()> ttlDays;
        std::function<InviteQuizSettings()> quizSettings;
    };

    explicit InviteIssueController(QObject* parent = nullptr);
    explicit InviteIssueController(Hooks hooks, QObject* parent = nullptr);
    ~InviteIssueController() override;

    // Once, as the sheet opens: the room's member count, whether a quiz may guard the link, and
    // (coming back from the quiz screen) the text and quiz chosen before; empty text and -1: none.
    Q_INVOKABLE void setup(int memberCount, bool quizAllowed, const QString& text = {}, int quizIndex = -1);
    int memberCount() const { return _count.members(); }
    bool quizAllowed() const { return _quizAllowed; }
    QString text() const { return _count.text(); }
    void setText(const QString& text);
    int quizIndex() const;
    void setQuizIndex(int index);
    QString caption() const;
    bool canMinus() const { return _count.canStep(-1); }
    bool canPlus() const { return _count.canStep(+1); }
    bool canCreate() const { return _count.peopleValue().has_value(); }
    QString ttlLine() const;
    QString quizLine() const;
    QString quizAction() const;
    bool repeating() const { return _repeat != nullptr; }

    Q_INVOKABLE void step(int delta);
    // A step button held: one step now, then one every 110 ms while it can step; released: stops.
    Q_INVOKABLE void holdStep(int delta);
    Q_INVOKABLE void releaseStep();
    Q_INVOKABLE void openTtl();
    Q_INVOKABLE void quizLineTapped();
    Q_INVOKABLE void create();

signals:
    void changed();
    void finished(const QVariant& result);

protected:
    void rootReady() override;

private:
    std::optional<QuizPreset> selectedQuiz() const;
    QList<QuizPreset> quizzes() const;
    InviteQuizSettings settings() const;
    const AppLocalizations* l10n() const;
    QCoro::Task<> pickQuiz();
    void nudgeQuiz();

    Hooks _hooks;
    HeadCount _count{0};
    bool _quizAllowed = false;
    int _selected = -1;
    std::unique_ptr<QObject> _repeat;
    QList<QMetaObject::Connection> _links;
};

} // namespace zeltavo
