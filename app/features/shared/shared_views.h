#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <cmath>

namespace zeltavo {

class AppLocalizations;

// The letter of an avatar without a photo: the first user-perceived character of `name` (a
// whole emoji sequence or Hangul syllable), "?" for an empty name.
QString avatarLetter(const QString& name);

// The pixel size of that letter in an avatar `size` across (18 at 48).
inline int avatarLetterPixelSize(double size) {
    return std::max(1, int(std::lround(size * 0.38)));
}

// The label of an invite lifetime: the 24-hours text for 1 day, the day count otherwise.
QString inviteTtlLabel(int days, const AppLocalizations& catalog);

// The lifetimes the picker offers, in order.
inline constexpr int inviteTtlChoices[] = {1, 2, 3, 7};

// What the shared QML views ask of C++: `SharedViews.avatarLetter(name)`.
class SharedViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString avatarLetter(const QString& name) const;
    // `catalog` is the catalog object the views read their texts from.
    Q_INVOKABLE QString inviteTtlLabel(int days, QObject* catalog) const;
    // The avatar's corner radius for an edge length: 16 at 48.
    Q_INVOKABLE double avatarRadius(double size) const { return size * 16.0 / 48.0; }
    Q_INVOKABLE int avatarLetterPixelSize(double size) const { return zeltavo::avatarLetterPixelSize(size); }
};

} // namespace zeltavo
