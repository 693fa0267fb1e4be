#pragma once

#include <QString>

#include <optional>

namespace zeltavo {

// The plain-text clipboard. The system's one is shared by every program on the display; tests
// register their own so that what one copies never reaches another.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // None when empty or unreadable.
    virtual std::optional<QString> text() const = 0;
    virtual void setText(const QString& text) = 0;
};

// The display's clipboard (needs a GUI application).
class SystemClipboard final : public Clipboard {
public:
    std::optional<QString> text() const override;
    void setText(const QString& text) override;
};

// A clipboard of this process alone.
class MemoryClipboard final : public Clipboard {
public:
    std::optional<QString> text() const override {
        return _text.isEmpty() ? std::nullopt : std::optional<QString>(_text);
    }
    void setText(const QString& text) override { _text = text; }

private:
    QString _text;
};

} // namespace zeltavo
