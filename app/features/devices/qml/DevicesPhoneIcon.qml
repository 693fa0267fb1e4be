import QtQuick
import Zeltavo

// A phone outline, tinted like a row's subtle text.
PathIcon {
    tint: ZTheme.zc.subtleText
    path: "M17 1.01 L7 1 C5.9 1 5 1.9 5 3 L5 21 C5 22.1 5.9 23 7 23 L17 23 C18.1 23 19 22.1 19 21 L19 3 C19 1.9 18.1 1.01 17 1.01 Z M17 19 L7 19 L7 5 L17 5 Z"
}
