#pragma once

#include "data/streams/row_list_model.h"
#include "data/streams/row_models.h"
#include "features/shell/screen_controller.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>

namespace zeltavo {

class MlsService;

// One agent bound to the account, as the list shows it.
struct AgentBinding {
    QString id;
    QString nickname; // "?" when the server gave none
    bool operator==(const AgentBinding&) const = default;
};
const std::vector<RowRole<AgentBinding>>& agentBindingRoles();
template <> struct RowTraits<AgentBinding> : RoleTable<AgentBinding, agentBindingRoles> {
    static const QString& key(const AgentBinding& row) { return row.id; }
};
using AgentBindingsModel = RowListModel<AgentBinding>;

// The server's list in its order; entries without a text id are left out (they cannot be
// unbound), and a repeated id keeps its first entry.
QList<AgentBinding> readAgentBindings(const QJsonArray& bindings);
// The agent's nickname of a resolved or listed binding, "?" when absent or empty.
QString agentNicknameOf(const QJsonObject& binding);
// What is sent for a typed code: trimmed and in lower case.
QString normalisedBindCode(const QString& typed);
// The bytes this device signs to accept a resolved binding (its "binding_id", "generation",
// base64 "challenge" and "agent"."id") for the owner `ownerUserId`. FormatError for a malformed
// binding.
QByteArray acceptedBindingBytes(const QJsonObject& binding, const QString& ownerUserId);
// The catalog key of a failed code lookup.
QString bindResolveFailureKey(const std::exception& failure);

// The agents screen: a bind code typed (or handed over by a bind link) is resolved, the agent's
// nickname confirmed in a sheet, and the binding signed with this device's MLS key; the agents
// already bound are listed, and a tap unbinds one after a confirmation.
class MyAgentsController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY codeTextChanged)
    Q_PROPERTY(QAbstractItemModel* bindings READ bindings CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Loaded (or failed) with nothing to list.
    Q_PROPERTY(bool showEmpty READ showEmpty NOTIFY changed)

public:
    struct Hooks {
        // The service that signs; not set: the container's.
        std::function<std::shared_ptr<MlsService>()> mls;
    };

    explicit MyAgentsController(QObject* parent = nullptr);
    explicit MyAgentsController(Hooks hooks, QObject* parent = nullptr);
    ~MyAgentsController() override;

    QString codeText() const { return _codeText; }
    void setCodeText(const QString& text);
    AgentBindingsModel* bindings() const { return _bindings; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool showEmpty() const { return !_loading && _bindings->count() == 0; }

    // The code of a bind link: put into the field and resolved once the first frame is drawn.
    Q_INVOKABLE void takeInitialCode(const QString& code);
    // Resolves the field's code; nothing when it is empty or while a lookup or its sheet is open.
    Q_INVOKABLE void resolve();
    // Unbinds the listed binding after a confirmation.
    Q_INVOKABLE void revoke(const QString& bindingId);
    Q_INVOKABLE void refresh();

    // Shows a list as if it had been loaded (screens on fixed data).
    void present(const QList<AgentBinding>& rows);

signals:
    void changed();
    void codeTextChanged();

protected:
    void rootReady() override;

private:
    QCoro::Task<> _resolve(QString code);
    QCoro::Task<> _accept(QJsonObject binding);
    QCoro::Task<> _revoke(QString bindingId);
    QCoro::Task<> _refresh();
    void _snack(QString text);
    std::shared_ptr<MlsService> _mls() const;

    Hooks _hooks;
    QString _codeText;
    AgentBindingsModel* _bindings;
    bool _loading = true;
    bool _busy = false;
    bool _started = false;
};

} // namespace zeltavo
