// zeltavo-testserver --port N [--lenient-epoch] [--state FILE]: the loopback test server as a
// program. Prints the port it listens on as its first line of output. With --state, the lasting
// state is loaded from FILE at start (when it exists) and written back while it changes and when
// the server is asked to stop, so that a development run keeps its accounts across restarts.
#include "test_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
}

// Readable by this user only: the state holds every account's tokens.
bool writeState(const QString& path, const QByteArray& document) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(document);
    return file.commit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zeltavo-testserver"));
    // The HTTP layer's own request dumps would carry tokens; keep them off.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver*=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loopback test server for Zeltavo (127.0.0.1 only, in memory)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("4000"));
    const QCommandLineOption lenientOption(QStringLiteral("lenient-epoch"),
                                           QStringLiteral("Accept commits whatever their epoch_seq."));
    const QCommandLineOption stateOption(
        QStringLiteral("state"), QStringLiteral("Keep the server's state in this file across restarts."),
        QStringLiteral("FILE"));
    parser.addOption(portOption);
    parser.addOption(lenientOption);
    parser.addOption(stateOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "zeltavo-testserver: --port takes a number from 0 to 65535\n");
        return 2;
    }

    zeltavo::TestServer server;
    server.setLenientEpoch(parser.isSet(lenientOption));
    const QString statePath = parser.value(stateOption);
    if (!statePath.isEmpty() && QFile::exists(statePath)) {
        QFile file(statePath);
        // An unreadable state is left as it is for the user to look at, never overwritten.
        if (!file.open(QIODevice::ReadOnly) || !server.loadState(file.readAll())) {
            std::fprintf(stderr, "zeltavo-testserver: %s is not a state this server wrote\n",
                         qPrintable(statePath));
            return 1;
        }
    }
    const quint16 listening = server.listen(quint16(port));
    if (listening == 0) {
        std::fprintf(stderr, "zeltavo-testserver: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }

    QByteArray saved = statePath.isEmpty() ? QByteArray() : server.saveState();
    const auto save = [&] {
        const QByteArray now = server.saveState();
        if (now != saved && writeState(statePath, now))
            saved = now;
    };
    QTimer saving;
    std::unique_ptr<QSocketNotifier> stopping;
    if (!statePath.isEmpty()) {
        QObject::connect(&saving, &QTimer::timeout, &app, save);
        saving.start(500);
        // Asked to stop (the run script ends, Ctrl+C): the last changes are written first.
        if (::pipe(stopPipe) == 0) {
            stopping = std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
            QObject::connect(stopping.get(), &QSocketNotifier::activated, &app, [&] {
                save();
                QCoreApplication::quit();
            });
            for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                std::signal(signal, onStopSignal);
        }
    }
    std::printf("%u\n", unsigned(listening));
    std::fflush(stdout);
    return app.exec();
}
