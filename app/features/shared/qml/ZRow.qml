import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// A settings-style row: optional leading view, title with an optional subtitle, an optional
// trailing value and chevron. Give `tapAction` / `longPressAction` (functions) to make it react;
// without either it does not.
//
//     ZRow { title: "Theme"; value: "Quiet Teal"; chevron: true; tapAction: () => open() }
//     ZRow { title: "Alice"; leading: Component { ZAvatar { name: "Alice"; size: 36 } } }
ItemDelegate {
    id: row

    property string title
    property string subtitle // empty: none
    property string value    // empty: none
    property Component leading: null
    property bool chevron: false
    property bool danger: false
    property bool plainSubtitle: false
    property var tapAction: null
    property var longPressAction: null

    readonly property bool interactive: !!tapAction || !!longPressAction

    // The widest the trailing value may be, for the width W available inside the padding: what
    // is left after the leading view's share, the chevron's and the value's gap, times 0.45,
    // within 0..W.
    function valueMaxWidth(available, hasLeading, hasChevron) {
        const fixed = (hasLeading ? 36 : 0) + (hasChevron ? 24 : 0) + 12
        return Math.max(0, Math.min(available, (available - fixed) * 0.45))
    }

    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    width: parent ? parent.width : implicitWidth

    onClicked: if (tapAction) tapAction()
    onPressAndHold: if (longPressAction) longPressAction()

    // In a group's card the first and last rows round their highlight with the card's corners.
    readonly property Item groupCard: parent && parent.objectName === "groupColumn" ? parent.parent : null
    readonly property bool firstInGroup: groupCard !== null && groupCard.shown.length > 0
                                         && groupCard.shown[0] === row
    readonly property bool lastInGroup: groupCard !== null && groupCard.shown.length > 0
                                        && groupCard.shown[groupCard.shown.length - 1] === row
    // Found in a ZGroup; a list that draws the card around its rows itself sets them.
    property bool roundTop: firstInGroup
    property bool roundBottom: lastInGroup

    background: Rectangle {
        opacity: !row.interactive ? 0 : row.down ? 0.10 : row.hovered ? 0.04 : 0
        // One layer, so this and the square half below show as one at this opacity.
        layer.enabled: opacity > 0 && (row.roundTop || row.roundBottom)
        radius: row.roundTop || row.roundBottom ? ZTheme.cardRadius - 1 : 0
        color: ZTheme.zc.text
        // Square again where the row meets its neighbour.
        Rectangle {
            visible: row.roundTop !== row.roundBottom
            width: parent.width
            height: parent.height / 2
            y: row.roundTop ? parent.height / 2 : 0
            color: ZTheme.zc.text
        }
    }

    // The optional parts are made only when the row has them.
    contentItem: RowLayout {
        spacing: 0

        Loader {
            objectName: "rowLeading"
            active: row.leading !== null
            visible: active
            sourceComponent: row.leading
            Layout.alignment: Qt.AlignVCenter
            Layout.rightMargin: 12
        }

        // Title over subtitle, as a column of the two would place them.
        Item {
            implicitWidth: Math.max(title.implicitWidth, subtitle.item ? subtitle.item.implicitWidth : 0)
            implicitHeight: title.implicitHeight + (subtitle.item ? 2 + subtitle.item.implicitHeight : 0)
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            ZText {
                id: title
                objectName: "rowTitle"
                width: parent.width
                text: row.title
                font: row.danger ? ZTheme.labelLarge : ZTheme.bodyLarge
                lineHeight: row.danger ? ZTheme.labelLargeLineHeight : ZTheme.bodyLargeLineHeight
                lineHeightMode: Text.FixedHeight
                color: row.danger ? ZTheme.zc.danger : ZTheme.zc.text
                wrapMode: Text.Wrap
            }
            Loader {
                id: subtitle
                y: title.height + 2
                width: parent.width
                active: row.subtitle.length > 0
                sourceComponent: ZText {
                    objectName: "rowSubtitle"
                    text: row.plainSubtitle ? row.subtitle : DisplayText.keepWords(row.subtitle)
                    font: ZTheme.labelMedium
                    lineHeight: ZTheme.labelMediumLineHeight
                    lineHeightMode: Text.FixedHeight
                    color: ZTheme.zc.subtleText
                    wrapMode: Text.Wrap
                }
            }
        }

        Loader {
            active: row.value.length > 0
            visible: active
            Layout.leftMargin: 12
            Layout.alignment: Qt.AlignVCenter
            Layout.maximumWidth: row.valueMaxWidth(row.availableWidth, row.leading !== null, row.chevron)
            sourceComponent: ZText {
                objectName: "rowValue"
                text: row.value
                font: ZTheme.bodySmall
                lineHeight: ZTheme.bodySmallLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.subtleText
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        Loader {
            active: row.chevron
            visible: active
            Layout.leftMargin: 4
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: PathIcon {
                objectName: "rowChevron"
                implicitWidth: 20
                implicitHeight: 20
                opacity: 0.6
                tint: ZTheme.zc.subtleText
                path: "M10 6 L8.59 7.41 L13.17 12 L8.59 16.59 L10 18 L16 12 Z"
            }
        }
    }
}
