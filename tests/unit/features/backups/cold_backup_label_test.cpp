// The settings row's value for the chat-backup state as it loads, fails or holds a value.
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "data/streams/future_value.h"
#include "features/backups/cold_backup_label.h"
#include "providers.h" // toVariant of the state

#include <gtest/gtest.h>

#include <stdexcept>

namespace zeltavo {
namespace {

TEST(ColdBackupLabel, ShowsTheStateOnlyOnceItIsRead) {
    const AppLocalizations texts = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    struct Case {
        const char* name;
        std::optional<ColdBackupState> answer; // none: reading it fails
        bool started;
        QString expected;
    };
    const Case cases[] = {
        {"off", ColdBackupState::off, true, texts.coldBackupOff()},
        {"on", ColdBackupState::on, true, texts.coldBackupOn()},
        {"dormant", ColdBackupState::dormant, true, texts.coldBackupDormant()},
        {"loading", ColdBackupState::on, false, QString()},
        {"failed", std::nullopt, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FutureValue<ColdBackupState> state([answer = c.answer]() -> QCoro::Task<ColdBackupState> {
            if (!answer)
                throw std::runtime_error("keychain locked");
            co_return *answer;
        });
        if (c.started)
            state.ensureLoaded();
        EXPECT_EQ(coldBackupLabel(state, texts), c.expected);
    }
}

TEST(ColdBackupLabel, AReloadShowsNothingUntilTheNewAnswer) {
    const AppLocalizations texts = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    bool fail = false;
    FutureValue<ColdBackupState> state([&fail]() -> QCoro::Task<ColdBackupState> {
        if (fail)
            throw std::runtime_error("offline");
        co_return ColdBackupState::on;
    });
    state.ensureLoaded();
    EXPECT_EQ(coldBackupLabel(state, texts), texts.coldBackupOn());
    // A failed read keeps the last value readable, yet the row shows none.
    fail = true;
    state.reload();
    EXPECT_TRUE(state.failed());
    EXPECT_EQ(coldBackupLabel(state, texts), QString());
}

} // namespace
} // namespace zeltavo
