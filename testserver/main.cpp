// zeltavo-testserver --port N [--lenient-epoch]: the loopback test server as a program.
// Prints the port it listens on as its first line of output.
#include "test_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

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
    parser.addOption(portOption);
    parser.addOption(lenientOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "zeltavo-testserver: --port takes a number from 0 to 65535\n");
        return 2;
    }

    zeltavo::TestServer server;
    server.setLenientEpoch(parser.isSet(lenientOption));
    const quint16 listening = server.listen(quint16(port));
    if (listening == 0) {
        std::fprintf(stderr, "zeltavo-testserver: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("%u\n", unsigned(listening));
    std::fflush(stdout);
    return app.exec();
}
