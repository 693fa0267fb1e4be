import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// The input bar: reply banner, the drafts strip, the row of attach, sticker, text and send,
// and the sticker panel below it while open.
Column {
    id: bar
    objectName: "composerBar"
    property ComposerController composer: null
    property QtObject catalog: null
    // The sticker sets the panel shows.
    property StickerPanelController stickers: null
    // The text field, for the screen's taps that unfocus it.
    readonly property alias field: input

    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }

    spacing: 0

    Rectangle {
        width: parent.width
        height: 1
        color: ZTheme.zc.line
    }

    // 1. The reply banner. It and the drafts strip are made only while they show.
    Loader {
        active: bar.composer && bar.composer.hasReply
        visible: active
        width: parent.width
        sourceComponent: Item {
            objectName: "replyBanner"
            height: 40
            Rectangle {
                x: 12
                width: 3
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                radius: 1.5
                color: ZTheme.zc.accent
            }
            ZText {
                objectName: "replyText"
                x: 24
                width: parent.width - x - 48
                anchors.verticalCenter: parent.verticalCenter
                text: bar.composer && bar.composer.hasReply ? bar.t("replyPrefix", [bar.composer.replyPreview]) : ""
                elide: Text.ElideRight
                maximumLineCount: 1
                font: ZTheme.bodySmall
                color: ZTheme.zc.subtleText
            }
            ComposerIconButton {
                objectName: "replyCancel"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                glyph: "close"
                iconSize: 18
                onClicked: bar.composer.clearReply()
            }
        }
    }

    // 2. The drafts strip.
    Loader {
        active: bar.composer && (bar.composer.imageDraftCount > 0 || bar.composer.hasFileDraft)
        visible: active
        width: parent.width
        sourceComponent: Item {
            id: strip
            objectName: "draftStrip"
            readonly property bool images: bar.composer && bar.composer.imageDraftCount > 0
            readonly property bool file: bar.composer && bar.composer.hasFileDraft
            readonly property bool inert: bar.composer && bar.composer.sendingImage
            height: stripColumn.implicitHeight + 16

            Column {
                id: stripColumn
                x: 12
                y: 8
                width: parent.width - 12 - 48
                spacing: 6

                ListView {
                    id: thumbs
                    objectName: "draftThumbs"
                    visible: strip.images
                    width: parent.width
                    height: visible ? 62 : 0
                    orientation: ListView.Horizontal
                    spacing: 8
                    clip: true
                    model: bar.composer ? bar.composer.imageDrafts : null
                    footer: Item {
                        width: plusTile.visible ? 64 : 0
                        height: 62
                        Rectangle {
                            id: plusTile
                            objectName: "draftPlusTile"
                            visible: bar.composer && bar.composer.imageDraftCount < 10
                            x: 8
                            y: 6
                            width: 56
                            height: 56
                            radius: 8
                            color: ZTheme.zc.fill
                            border.width: 1
                            border.color: ZTheme.zc.line
                            Accessible.name: bar.t("photoAdd")
                            ComposerIcon {
                                anchors.centerIn: parent
                                icon: "plus"
                                tint: ZTheme.zc.subtleText
                            }
                            TapHandler {
                                enabled: !strip.inert
                                onTapped: bar.composer.pickImagesNow()
                            }
                        }
                    }
                    delegate: Item {
                        required property string clientMsgId
                        required property url fileUrl
                        objectName: "draftThumb"
                        width: 56
                        height: 62
                        Rectangle {
                            y: 6
                            width: 56
                            height: 56
                            radius: 8
                            color: ZTheme.zc.fill
                            clip: true
                            Image {
                                id: picture
                                anchors.fill: parent
                                source: parent.parent.fileUrl
                                // A file changed on disk under the same path is drawn anew.
                                cache: false
                                asynchronous: true
                                fillMode: Image.PreserveAspectCrop
                                sourceSize: Qt.size(112, 112)
                            }
                            ComposerIcon {
                                anchors.centerIn: parent
                                visible: picture.status === Image.Error
                                icon: "brokenImage"
                                tint: ZTheme.zc.subtleText
                            }
                        }
                        Rectangle {
                            objectName: "draftRemove"
                            x: 56 - 14
                            y: 0
                            width: 18
                            height: 18
                            radius: 9
                            color: ZTheme.zc.text
                            Accessible.name: bar.t("imageDraftCancel")
                            ComposerIcon {
                                anchors.centerIn: parent
                                width: 12
                                height: 12
                                icon: "close"
                                tint: ZTheme.zc.background
                            }
                            TapHandler {
                                enabled: !strip.inert
                                onTapped: bar.composer.removeImageDraft(parent.parent.clientMsgId)
                            }
                        }
                    }
                }

                Row {
                    objectName: "fileDraftTile"
                    visible: strip.file
                    spacing: 10
                    Rectangle {
                        width: 56
                        height: 56
                        radius: 8
                        color: ZTheme.zc.fill
                        ComposerIcon {
                            anchors.centerIn: parent
                            icon: "document"
                            tint: ZTheme.zc.accent
                        }
                    }
                    ZText {
                        objectName: "fileDraftName"
                        width: stripColumn.width - 66
                        anchors.verticalCenter: parent.verticalCenter
                        text: bar.composer ? bar.composer.fileDraftName : ""
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font: ZTheme.bodyMedium
                        color: ZTheme.zc.text
                    }
                }

                RowLayout {
                    width: parent.width
                    spacing: 8
                    ZText {
                        objectName: "draftHint"
                        Layout.fillWidth: true
                        text: DisplayText.keepWords(bar.t("imageDraftHint"))
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        font: ZTheme.bodySmall
                        color: ZTheme.zc.subtleText
                    }
                    ZText {
                        objectName: "draftCounter"
                        visible: strip.images
                        text: (bar.composer ? bar.composer.imageDraftCount : 0) + "/10"
                        font: ZTheme.labelMedium
                        color: ZTheme.zc.subtleText
                    }
                }
            }

            ComposerIconButton {
                objectName: "draftClose"
                anchors.right: parent.right
                anchors.rightMargin: 6
                y: 8
                glyph: "close"
                iconSize: 20
                tip: bar.t(strip.file ? "fileDraftCancel" : "imageDraftCancel")
                onClicked: if (!strip.inert) bar.composer.clearDrafts()
            }
        }
    }

    // 3. The input row.
    RowLayout {
        width: parent.width
        spacing: 4
        Item { implicitWidth: 4 }

        Item {
            implicitWidth: 38
            implicitHeight: 38
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 8
            ComposerIconButton {
                objectName: "attachButton"
                anchors.fill: parent
                visible: !(bar.composer && bar.composer.sendingImage)
                glyph: "plus"
                tip: bar.t("attachTooltip")
                onClicked: bar.composer.pickAttachment()
            }
            Loader {
                anchors.centerIn: parent
                active: bar.composer && bar.composer.sendingImage
                sourceComponent: ZSpinner { objectName: "attachSpinner" }
            }
        }

        ComposerIconButton {
            objectName: "stickerButton"
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 8
            glyph: bar.composer && bar.composer.stickerPanelOpen ? "keyboard" : "emoji"
            tip: bar.t("previewSticker")
            onClicked: bar.composer.toggleStickerPanel()
        }

        ScrollView {
            id: inputScroll
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            // One to five lines.
            readonly property real lineHeight: fontMetrics.lineSpacing
            Layout.preferredHeight: Math.min(input.implicitHeight, 5 * lineHeight + input.topPadding + input.bottomPadding)
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            FontMetrics {
                id: fontMetrics
                font: ZTheme.bodyLarge
            }
            TextArea {
                id: input
                objectName: "roomComposer"
                text: bar.composer ? bar.composer.text : ""
                onTextChanged: if (bar.composer && bar.composer.text !== text) bar.composer.text = text
                placeholderText: bar.t("messageHint")
                placeholderTextColor: ZTheme.zc.subtleText
                wrapMode: TextEdit.Wrap
                font: ZTheme.bodyLarge
                color: ZTheme.zc.text
                selectionColor: ZTheme.zc.accent
                selectedTextColor: ZTheme.zc.onAccent
                leftPadding: 14
                rightPadding: 14
                topPadding: 9
                bottomPadding: 9
                background: Rectangle {
                    radius: 19
                    color: ZTheme.zc.fill
                    border.width: input.activeFocus ? 1.5 : 0
                    border.color: ZTheme.zc.accent
                }
                onActiveFocusChanged: if (activeFocus && bar.composer) bar.composer.fieldFocused()
                Keys.onPressed: (event) => {
                    if (bar.composer && bar.composer.handleKey(event.key, event.modifiers, event.isAutoRepeat,
                                                               input.selectionStart, input.selectionEnd))
                        event.accepted = true
                }
            }
        }

        AbstractButton {
            id: sendButton
            objectName: "sendButton"
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 8
            implicitWidth: 38
            implicitHeight: 38
            Accessible.name: "send"
            // A click sends without taking the focus from the text field: typing goes on.
            focusPolicy: Qt.NoFocus
            onClicked: bar.composer.sendNow()
            background: Rectangle {
                radius: width / 2
                color: ZTheme.zc.accent
                opacity: sendButton.down ? 0.8 : 1
            }
            contentItem: Item {
                ComposerIcon {
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    icon: "arrowUp"
                    tint: ZTheme.zc.onAccent
                }
            }
        }
        Item { implicitWidth: 6 }
    }

    // 4. The sticker panel: made at its first opening, then kept with its scroll position.
    Loader {
        id: stickerPanel
        property bool opened: false
        active: visible || opened
        visible: bar.composer && bar.composer.stickerPanelOpen
        onVisibleChanged: if (visible) opened = true
        width: parent.width
        height: visible ? 280 : 0
        sourceComponent: StickerPanel {
            objectName: "stickerPanel"
            stickers: bar.stickers
            catalog: bar.catalog
            onPicked: (setId, stickerId, label) => bar.composer.previewStickerPick(setId, stickerId, label)
        }
    }

    Connections {
        target: bar.composer
        function onFocusFieldRequested(focus) {
            if (focus)
                input.forceActiveFocus()
            else
                input.focus = false
        }
        function onCaretRequested(position) {
            input.cursorPosition = position
        }
    }
}
