// The program as a person starts it: a new account, then a profile photo picked through the
// program's file dialog by a typed name (relative to the folder it opens in) and uploaded.

#include "picture_samples.h"
#include "run_task.h"
#include "test_server.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

using namespace std::chrono_literals;

// The program's window, found and driven with xdotool the way a person's pointer and keyboard
// would: a click lands on whatever is drawn there.
class ProgramWindow {
public:
    explicit ProgramWindow(QString xdotool) : _xdotool(std::move(xdotool)) {}

    bool find(std::chrono::milliseconds limit) {
        return waitUntil(
            [&] {
                const QStringList ids =
                    run({"search", "--onlyvisible", "--name", "^Zeltavo$"}).split('\n', Qt::SkipEmptyParts);
                _id = ids.isEmpty() ? QString() : ids.first();
                return !_id.isEmpty();
            },
            limit);
    }
    QImage grab() const {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(_id.toULongLong()).toImage() : QImage();
    }
    // Until the window shows more than one colour (its first frame has been drawn), then settled.
    bool drawn(std::chrono::milliseconds limit = 90s) const {
        const bool some = waitUntil(
            [&] {
                const QImage now = grab();
                if (now.isNull())
                    return false;
                const QRgb first = now.pixel(0, 0);
                for (int y = 0; y < now.height(); y += 7)
                    for (int x = 0; x < now.width(); x += 7)
                        if (now.pixel(x, y) != first)
                            return true;
                return false;
            },
            limit);
        return some && settle();
    }
    // Until the window looks the same for a while (an animation or a page push has ended); false
    // when it keeps changing.
    bool settle(std::chrono::milliseconds limit = 15s) const {
        QImage last = grab();
        int still = 0;
        waitUntil(
            [&] {
                if (still >= 4)
                    return true;
                QThread::msleep(100);
                const QImage now = grab();
                still = now == last ? still + 1 : 0;
                last = now;
                return still >= 4;
            },
            limit);
        return still >= 4;
    }
    // Until the window looks different from `before`, then settled.
    bool changedFrom(const QImage& before, std::chrono::milliseconds limit = 15s) const {
        return waitUntil([&] { return grab() != before; }, limit) && settle();
    }
    void click(QPoint at) const {
        run({"mousemove", "--window", _id, QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    void type(const QString& text) const { run({"type", "--delay", "20", text}); }
    void key(const QString& name) const { run({"key", name}); }

private:
    QString run(const QStringList& arguments) const {
        QProcess tool;
        tool.start(_xdotool, arguments);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    QString _xdotool;
    QString _id;
};

} // namespace

TEST(Program, PicksAProfilePhotoThroughItsFileDialog) {
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xdotool.isEmpty()) << "xdotool (Debian package xdotool) drives the program";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs on a (virtual) X display";

    TestServer server;
    ASSERT_NE(server.listen(0), 0);
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString pictures = home + QStringLiteral("/Pictures");
    const QString data = root.filePath(QStringLiteral("data"));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(writePicture(pictures + QStringLiteral("/portrait.jpg"), photo48Mp, Qt::darkCyan));

    // As scripts/run starts it, with a home of its own whose pictures the dialog opens in.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("XDG_PICTURES_DIR"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("ZELTAVO_API_HOST"), server.hostAndPort());
    env.insert(QStringLiteral("ZELTAVO_DATA_DIR"), data);
    env.insert(QStringLiteral("ZELTAVO_MEMORY_KEYCHAIN"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ZELTAVO_PROGRAM_EXE), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.terminate();
            if (!p.waitForFinished(10000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } stop{program};

    ProgramWindow window(xdotool);
    ASSERT_TRUE(window.find(90s)) << "the program's window did not show";
    ASSERT_TRUE(window.drawn());

    // A new account: "Start with a new account", a nickname and Enter. (Places in the 440 × 800
    // window the program opens with.)
    QImage before = window.grab();
    window.click({220, 588});
    ASSERT_TRUE(window.changedFrom(before));
    window.type(QStringLiteral("Ada"));
    before = window.grab();
    window.key(QStringLiteral("Return"));
    ASSERT_TRUE(window.changedFrom(before));

    // Settings, the profile row, then "Add photo": the file dialog.
    before = window.grab();
    window.click({407, 27});
    ASSERT_TRUE(window.changedFrom(before));
    before = window.grab();
    window.click({200, 98});
    ASSERT_TRUE(window.changedFrom(before));
    before = window.grab();
    window.click({219, 536});
    ASSERT_TRUE(window.changedFrom(before));

    // Typed as it is listed in the folder the dialog opened in, then Enter; then "Use this photo".
    window.type(QStringLiteral("portrait.jpg"));
    before = window.grab();
    window.key(QStringLiteral("Return"));
    ASSERT_TRUE(window.changedFrom(before));
    // The sheet offers the photo once its fitted copy is written; on a busy machine that comes
    // well after the dialog has gone.
    const auto fittedCopy = [&] {
        QDirIterator it(data, {QStringLiteral("photo-*")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    };
    ASSERT_TRUE(waitUntil(fittedCopy, 60s)) << "the picked photo was not read";
    ASSERT_TRUE(window.settle());
    window.click({175, 536});
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const TestServer::ProfileRequest& r : server.profileRequests())
                if (r.kind == TestServer::ProfileRequestKind::avatarUpload)
                    return true;
            return false;
        },
        30s))
        << "no photo reached the server";
    // The fitted copy lived in the program's own temporary folder and is gone once sent.
    ASSERT_TRUE(waitUntil([&] { return !fittedCopy(); }, 10s));
    EXPECT_EQ(program.state(), QProcess::Running) << "the program ended";
}
