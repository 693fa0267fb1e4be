// Turns the message catalogs (one JSON file per language) into C++ tables and one typed accessor
// per message. Run by the build; see app/l10n/l10n.cmake.
//
//   zeltavo_l10n_gen <catalog dir> <params.json> <output dir>
//
// The English catalog is the reference: its keys are the messages. Another language's file may be
// missing or incomplete while it is being written; its gaps are filled from its base (Traditional
// Chinese from Simplified, every other language from English) and a note says so. Anything
// malformed stops the build, naming the file and the key.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "l10n: error: %s\n", qPrintable(message));
    std::exit(1);
}

void note(const QString& message) {
    std::fprintf(stderr, "l10n: note: %s\n", qPrintable(message));
}

struct Language {
    QString name;     // the file's base name and the catalog's locale name
    QString id;       // the identifier in generated code
    QString base;     // where missing messages come from; empty for the reference
    bool isReference; // its file must exist and hold every message
};

// The order is the catalog order of the app's supported locales.
const QList<Language> kLanguages = {
    {"en", "en", "", true},
    {"es", "es", "en", false},
    {"fr", "fr", "en", false},
    {"ja", "ja", "en", false},
    {"ko", "ko", "en", false},
    {"zh", "zh", "en", false},
    {"zh_Hant", "zhHant", "zh", false},
};

struct Param {
    QString name;
    bool isInt = false;
};

struct Forms {
    std::optional<QString> one; // only for a message with plural forms in that language
    QString other;
};

QJsonObject readObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("%1: %2 at offset %3").arg(path, error.errorString()).arg(error.offset));
    if (!doc.isObject())
        fail(QStringLiteral("%1: the top level is not an object").arg(path));
    return doc.object();
}

// The catalog order: alphabetical regardless of case, as the catalog files list their keys.
bool catalogLess(const QString& a, const QString& b) {
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

bool isIdentifier(const QString& key) {
    static const QRegularExpression re(QStringLiteral("^[a-z][A-Za-z0-9]*$"));
    return re.match(key).hasMatch();
}

// Every {n} in a template must name one of the message's parameters.
void checkPlaceholders(const QString& where, const QString& text, qsizetype paramCount) {
    static const QRegularExpression re(QStringLiteral("\\{([1-9]\\d*)\\}"));
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const int n = m.captured(1).toInt();
        if (n < 1 || n > paramCount)
            fail(QStringLiteral("%1: placeholder {%2} but the message takes %3 parameter(s)")
                     .arg(where)
                     .arg(m.captured(1))
                     .arg(paramCount));
    }
}

Forms readForms(const QString& where, const QJsonValue& value, const QList<Param>& params) {
    if (value.isString()) {
        Forms f{std::nullopt, value.toString()};
        checkPlaceholders(where, f.other, params.size());
        return f;
    }
    if (!value.isObject())
        fail(QStringLiteral("%1: a text or a {\"one\", \"other\"} object is expected").arg(where));
    const QJsonObject o = value.toObject();
    if (o.size() != 2 || !o.value(QStringLiteral("one")).isString() ||
        !o.value(QStringLiteral("other")).isString())
        fail(QStringLiteral("%1: a plural message holds exactly the texts \"one\" and \"other\"").arg(where));
    if (std::none_of(params.begin(), params.end(), [](const Param& p) { return p.isInt; }))
        fail(QStringLiteral("%1: plural forms, but the message takes no count").arg(where));
    Forms f{o.value(QStringLiteral("one")).toString(), o.value(QStringLiteral("other")).toString()};
    checkPlaceholders(where, *f.one, params.size());
    checkPlaceholders(where, f.other, params.size());
    return f;
}

// A u"" literal in plain ASCII, so that the generated source does not depend on the compiler's
// idea of the source character set.
QString literal(const QString& text) {
    QString out = QStringLiteral("u\"");
    const QList<uint> codePoints = text.toUcs4();
    for (uint c : codePoints) {
        if (c == '"' || c == '\\') {
            out += QLatin1Char('\\');
            out += QChar(c);
        } else if (c == '\n') {
            out += QStringLiteral("\\n");
        } else if (c >= 0x20 && c < 0x7f) {
            out += QChar(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += QStringLiteral("\\x%1\"u\"").arg(c, 2, 16, QLatin1Char('0')); // end the hex run
        } else if (c <= 0xffff) {
            out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
        }
    }
    out += QLatin1Char('"');
    return out;
}

void writeFile(const QString& path, const QString& content) {
    // Leave an unchanged file alone, so that nothing that includes it is rebuilt.
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content.toUtf8())
        return;
    existing.close();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 || !file.commit())
        fail(QStringLiteral("cannot write %1").arg(path));
}

QString signature(const QString& key, const QList<Param>& params, bool qualified) {
    QStringList list;
    for (const Param& p : params)
        list << (p.isInt ? QStringLiteral("qint64 ") : QStringLiteral("const QString& ")) + p.name;
    return QStringLiteral("QString %1%2(%3) const")
        .arg(qualified ? QStringLiteral("AppLocalizationsMessages::") : QString(), key, list.join(", "));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        fail(QStringLiteral("usage: zeltavo_l10n_gen <catalog dir> <params.json> <output dir>"));
    const QDir catalogDir(args.at(1));
    const QString paramsPath = args.at(2);
    const QDir outDir(args.at(3));
    if (!QDir().mkpath(outDir.path()))
        fail(QStringLiteral("cannot create %1").arg(outDir.path()));

    // The messages and their parameters.
    const QString referencePath = catalogDir.filePath(QStringLiteral("en.json"));
    if (!QFile::exists(referencePath))
        fail(QStringLiteral("the reference catalog %1 is missing").arg(referencePath));
    const QJsonObject reference = readObject(referencePath);
    QStringList keys = reference.keys();
    std::sort(keys.begin(), keys.end(), catalogLess);
    for (const QString& key : keys)
        if (!isIdentifier(key))
            fail(QStringLiteral("en.json: \"%1\" is not a usable message name").arg(key));

    QHash<QString, QList<Param>> params;
    const QJsonObject paramsJson = readObject(paramsPath);
    for (auto it = paramsJson.begin(); it != paramsJson.end(); ++it) {
        if (!reference.contains(it.key()))
            fail(QStringLiteral("params.json: \"%1\" is not a message of en.json").arg(it.key()));
        if (!it.value().isArray() || it.value().toArray().isEmpty() || it.value().toArray().size() > 8)
            fail(QStringLiteral("params.json: \"%1\" needs a list of one to eight parameters").arg(it.key()));
        QList<Param> list;
        for (const QJsonValue& v : it.value().toArray()) {
            const QStringList parts = v.toString().split(QLatin1Char(' '));
            if (parts.size() != 2 || (parts[0] != "int" && parts[0] != "text") || !isIdentifier(parts[1]))
                fail(QStringLiteral("params.json: \"%1\": \"int name\" or \"text name\" expected")
                         .arg(it.key()));
            list.append(Param{parts[1], parts[0] == "int"});
        }
        params.insert(it.key(), list);
    }

    // Each language's forms, key by key, gaps filled from its base.
    QHash<QString, QList<Forms>> tables;
    for (const Language& lang : kLanguages) {
        const QString file = lang.name + QStringLiteral(".json");
        const QString path = catalogDir.filePath(file);
        QJsonObject catalog;
        if (QFile::exists(path))
            catalog = readObject(path);
        else
            note(QStringLiteral("%1 is missing: the %2 catalog shows the texts of %3")
                     .arg(file, lang.name, lang.base));
        for (auto it = catalog.begin(); it != catalog.end(); ++it)
            if (!reference.contains(it.key()))
                fail(QStringLiteral("%1: \"%2\" is not a message of en.json").arg(file, it.key()));
        QList<Forms> forms;
        QStringList missing;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString& key = keys[i];
            if (catalog.contains(key)) {
                forms.append(
                    readForms(file + QStringLiteral(": ") + key, catalog.value(key), params.value(key)));
            } else {
                forms.append(tables.value(lang.base).value(i));
                missing << key;
            }
        }
        // Traditional Chinese takes what it leaves out from Simplified by design; only other
        // gaps are news.
        if (!missing.isEmpty() && QFile::exists(path) && lang.name != QStringLiteral("zh_Hant"))
            note(QStringLiteral("%1 lacks %2 message(s), shown from %3: %4")
                     .arg(file)
                     .arg(missing.size())
                     .arg(lang.base, missing.mid(0, 5).join(", ") + (missing.size() > 5 ? ", ..." : "")));
        tables.insert(lang.name, forms);
    }

    // The header: the message keys and the typed accessors.
    QString h;
    QTextStream hs(&h);
    hs << "// Generated from app/l10n/*.json by zeltavo_l10n_gen. Do not edit.\n"
          "#pragma once\n\n"
          "#include \"core/l10n/message_format.h\"\n\n"
          "#include <QString>\n\n"
          "namespace zeltavo {\n\n"
          "enum class MessageKey : quint16 {\n";
    for (const QString& key : keys)
        hs << "    " << key << ",\n";
    hs << "};\n\n"
          "namespace l10n {\n"
          "inline constexpr int kMessageCount = "
       << keys.size()
       << ";\n"
          "inline constexpr int kCatalogCount = "
       << kLanguages.size()
       << ";\n"
          "// In the order of the app's supported locales.\n"
          "enum class CatalogId : quint8 {";
    for (qsizetype i = 0; i < kLanguages.size(); ++i)
        hs << (i ? ", " : " ") << kLanguages[i].id;
    hs << " };\n"
          "extern const char* const kMessageNames[kMessageCount];\n"
          "extern const MessageSignature kMessageSignatures[kMessageCount];\n"
          "extern const CatalogTable kCatalogTables[kCatalogCount];\n"
          "} // namespace l10n\n\n"
          "// One accessor per message of the catalog.\n"
          "class AppLocalizationsMessages {\n"
          "public:\n";
    for (const QString& key : keys)
        hs << "    " << signature(key, params.value(key), false) << ";\n";
    hs << "\n"
          "protected:\n"
          "    explicit AppLocalizationsMessages(const l10n::CatalogTable& table) : _table(&table) {}\n"
          "    const l10n::CatalogTable* _table;\n"
          "};\n\n"
          "} // namespace zeltavo\n";
    hs.flush();

    // The tables and the accessors' bodies.
    QString c;
    QTextStream cs(&c);
    cs << "// Generated from app/l10n/*.json by zeltavo_l10n_gen. Do not edit.\n"
          "#include \"app_localizations_messages.h\"\n\n"
          "namespace zeltavo {\n\n"
          "namespace l10n {\n\n"
          "const char* const kMessageNames[kMessageCount] = {\n";
    for (const QString& key : keys)
        cs << "    \"" << key << "\",\n";
    cs << "};\n\n"
          "const MessageSignature kMessageSignatures[kMessageCount] = {\n";
    for (const QString& key : keys) {
        const QList<Param> list = params.value(key);
        int intMask = 0;
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].isInt)
                intMask |= 1 << i;
        cs << "    {" << list.size() << ", 0x" << QString::number(intMask, 16) << "},\n";
    }
    cs << "};\n\n"
          "namespace {\n";
    for (const Language& lang : kLanguages) {
        cs << "\nconst MessageTemplates k_" << lang.id << "[kMessageCount] = {\n";
        for (const Forms& f : tables.value(lang.name))
            cs << "    {" << (f.one ? literal(*f.one) : QStringLiteral("nullptr")) << ", " << literal(f.other)
               << "},\n";
        cs << "};\n";
    }
    cs << "\n} // namespace\n\n"
          "const CatalogTable kCatalogTables[kCatalogCount] = {\n";
    for (const Language& lang : kLanguages)
        cs << "    {" << literal(lang.name) << ", k_" << lang.id << "},\n";
    cs << "};\n\n"
          "} // namespace l10n\n\n";
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys[i];
        const QList<Param> list = params.value(key);
        cs << signature(key, list, true) << " {\n";
        if (list.isEmpty()) {
            cs << "    return l10n::formatMessage(*_table, MessageKey::" << key << ", {});\n";
        } else {
            QStringList argList;
            for (const Param& p : list)
                argList << (p.isInt ? QStringLiteral("l10n::MessageArg(%1)")
                                    : QStringLiteral("l10n::MessageArg(QStringView(%1))"))
                               .arg(p.name);
            cs << "    const l10n::MessageArg args[] = {" << argList.join(", ") << "};\n"
               << "    return l10n::formatMessage(*_table, MessageKey::" << key << ", args);\n";
        }
        cs << "}\n";
    }
    cs << "\n} // namespace zeltavo\n";
    cs.flush();

    writeFile(outDir.filePath(QStringLiteral("app_localizations_messages.h")), h);
    writeFile(outDir.filePath(QStringLiteral("app_localizations_messages.cpp")), c);
    return 0;
}
