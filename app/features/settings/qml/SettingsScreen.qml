import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zeltavo

// The settings: profile, theme, appearance, language, notifications, invites, the account and
// its devices, about, and the account's deletion. Every row reads and changes its setting through
// the controller; once signed out the page shows nothing and goes.
Page {
    id: page
    objectName: "settingsScreen"
    property RootController controller: null
    property QtObject catalog: controller ? controller.l10n.catalog : null
    function t(key, args) { return catalog ? catalog.text(key, args || []) : "" }
    // The screen's state; screenshots give one made on fixed data.
    property SettingsController screen: SettingsController {
        objectName: "settingsController"
        root: page.controller
    }
    Binding { target: page.screen; property: "dark"; value: ZTheme.dark }
    ChatExportController {
        id: exporter
        objectName: "chatExporter"
        root: page.controller
    }
    Connections {
        target: page.screen
        function onExportRequested() { exporter.exportChats() }
    }

    readonly property var themes: [
        { id: "quiet_teal", title: "Quiet Teal", subtitle: "themeQuietTealDesc", name: "themeRowQuietTeal" },
        { id: "ink_hanji", title: "themeInkHanji", subtitle: "themeInkHanjiDesc", name: "themeRowInkHanji" },
        { id: "cool_gray", title: "themeCoolGray", subtitle: "themeCoolGrayDesc", name: "themeRowCoolGray" }
    ]

    background: Rectangle { color: ZTheme.zc.background }
    header: ZAppBar {
        objectName: "settingsAppBar"
        title: page.t("settingsTitle")
        backVisible: page.StackView.view !== null && page.StackView.index > 0
        onBack: page.StackView.view.pop()
    }

    component RowIcon: SettingsIcon { tint: ZTheme.zc.subtleText }
    component Gap: Item { Layout.preferredHeight: 20; Layout.fillWidth: true }

    Flickable {
        objectName: "settingsList"
        anchors.fill: parent
        visible: page.screen.signedIn
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 0

            // Profile.
            ItemDelegate {
                id: profile
                objectName: "profileHeader"
                Layout.fillWidth: true
                leftPadding: 4
                rightPadding: 4
                topPadding: 8
                bottomPadding: 8
                onClicked: page.screen.editProfile()
                background: Rectangle {
                    radius: ZTheme.cardRadius
                    color: ZTheme.zc.text
                    opacity: profile.down ? 0.10 : profile.hovered ? 0.04 : 0
                }
                contentItem: RowLayout {
                    spacing: 16
                    ZAvatar {
                        name: page.screen.nickname
                        size: 56
                        photoUrl: page.screen.avatarUrl
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        ZText {
                            objectName: "profileNickname"
                            Layout.fillWidth: true
                            text: page.screen.nickname
                            font.family: ZTheme.titleLarge.family
                            font.pixelSize: ZTheme.titleLarge.pixelSize
                            font.weight: Font.Bold
                            color: ZTheme.zc.text
                            elide: Text.ElideRight
                        }
                        ZText {
                            objectName: "profileBio"
                            Layout.fillWidth: true
                            text: page.screen.bioText
                            font: ZTheme.bodyMedium
                            color: ZTheme.zc.subtleText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            wrapMode: Text.NoWrap
                        }
                    }
                    RowIcon {
                        id: chevron
                        path: "M10 6 L8.59 7.41 L13.17 12 L8.59 16.59 L10 18 L16 12 Z"
                        opacity: 0.6
                    }
                }
            }
            Gap {}

            // Colour theme.
            ZSectionHeader { text: page.t("themeSectionHeader"); Layout.fillWidth: true }
            ZGroup {
                objectName: "themeGroup"
                Layout.fillWidth: true
                Repeater {
                    model: page.themes
                    ZRow {
                        id: themeRow
                        required property var modelData
                        objectName: modelData.name
                        title: modelData.id === "quiet_teal" ? modelData.title : page.t(modelData.title)
                        subtitle: page.t(modelData.subtitle)
                        value: page.screen.themeId === modelData.id ? "\u2713" : ""
                        leading: Component { ThemeSwatch { themeId: themeRow.modelData.id } }
                        tapAction: function() { page.screen.setThemeId(modelData.id) }
                    }
                }
            }
            Gap {}

            // Appearance.
            ZGroup {
                Layout.fillWidth: true
                ZRow {
                    objectName: "appearanceRow"
                    title: page.t("appearanceTitle")
                    value: page.screen.appearanceValue
                    chevron: true
                    tapAction: function() { page.screen.pickThemeMode() }
                }
            }
            Gap {}

            // Language.
            ZSectionHeader { text: page.t("languageSection"); Layout.fillWidth: true }
            ZGroup {
                Layout.fillWidth: true
                ZRow {
                    objectName: "languageRow"
                    title: page.t("appLanguageTitle")
                    subtitle: page.t("appLanguageSubtitle")
                    value: page.screen.languageValue
                    chevron: true
                    tapAction: function() { page.screen.pickLanguage() }
                }
            }
            Gap {}

            // Notifications.
            ZSectionHeader { text: page.t("notificationSection"); Layout.fillWidth: true }
            ZGroup {
                Layout.fillWidth: true
                NotificationRow {
                    settings: page.screen
                    catalog: page.catalog
                }
                ZRow {
                    objectName: "previewRow"
                    title: page.t("previewModeTitle")
                    subtitle: page.t("previewModeSubtitle")
                    value: page.screen.previewValue
                    chevron: true
                    tapAction: function() { page.screen.pickPreviewMode() }
                }
            }
            Gap {}

            // Invites.
            ZSectionHeader { text: page.t("inviteSection"); Layout.fillWidth: true }
            ZGroup {
                Layout.fillWidth: true
                ZRow {
                    objectName: "inviteTtlRow"
                    title: page.t("inviteTtlTitle")
                    subtitle: page.t("inviteTtlSubtitle")
                    value: page.screen.ttlValue
                    chevron: true
                    tapAction: function() { page.screen.pickInviteTtl() }
                }
                ZRow {
                    objectName: "inviteQuizRow"
                    title: page.t("inviteQuizTitle")
                    subtitle: page.t("inviteQuizSubtitle")
                    value: page.screen.quizValue
                    chevron: true
                    tapAction: function() { page.screen.openInviteQuiz() }
                }
            }
            Gap {}

            // Account and devices.
            ZSectionHeader { text: page.t("accountSection"); Layout.fillWidth: true }
            ZGroup {
                Layout.fillWidth: true
                ZRow {
                    objectName: "accountInfoRow"
                    title: page.t("accountOnPhoneTitle")
                    subtitle: page.t("accountOnPhoneSubtitle")
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.phone } }
                    tapAction: function() { page.screen.showAccountInfo() }
                }
                ZRow {
                    objectName: "deviceLinkRow"
                    title: page.t("deviceLinkTitle")
                    subtitle: page.t("deviceLinkRowSubtitle")
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.qr } }
                    tapAction: function() { page.screen.openDeviceLink() }
                }
                ZRow {
                    objectName: "recoveryEmailRow"
                    title: page.t("recoveryEmailTitle")
                    subtitle: page.t("recoveryEmailRowSubtitle")
                    value: page.screen.recoveryValue
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.mail } }
                    tapAction: function() { page.screen.openRecoveryEmail() }
                }
                ZRow {
                    objectName: "coldBackupRow"
                    title: page.t("coldBackupTitle")
                    subtitle: page.t("coldBackupRowSubtitle")
                    value: page.screen.backupValue
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.lock } }
                    tapAction: function() { page.screen.openColdBackup() }
                }
                ZRow {
                    objectName: "exportRow"
                    title: page.t("exportTitle")
                    subtitle: page.t("exportSubtitle")
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.share } }
                    tapAction: function() { page.screen.exportChats() }
                }
                ZRow {
                    objectName: "storageRow"
                    title: page.t("storageTitle")
                    subtitle: page.t("storageRowSubtitle")
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.photos } }
                    tapAction: function() { page.screen.openStorage() }
                }
                ZRow {
                    objectName: "devicesRow"
                    title: page.t("myDevicesTitle")
                    subtitle: page.t("myDevicesSubtitle")
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.devices } }
                    tapAction: function() { page.screen.openDevices() }
                }
                ZRow {
                    objectName: "agentsRow"
                    title: page.t("myAgentsTitle")
                    subtitle: page.t("myAgentsSubtitle")
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.link } }
                    tapAction: function() { page.screen.openAgents() }
                }
            }
            Gap {}

            // About.
            ZSectionHeader { text: page.t("infoSection"); Layout.fillWidth: true }
            ZGroup {
                Layout.fillWidth: true
                ZRow {
                    objectName: "promiseRow"
                    title: page.t("promiseTitle")
                    subtitle: page.t("promiseSubtitle")
                    chevron: true
                    leading: Component { RowIcon { id: i; path: i.shield } }
                    tapAction: function() { page.screen.showPromise() }
                }
                ZRow {
                    objectName: "versionRow"
                    title: page.t("versionLabel")
                    value: page.screen.version
                }
            }
            Item { Layout.preferredHeight: 40; Layout.fillWidth: true }

            // Danger zone.
            ZSectionHeader { text: page.t("dangerZone"); danger: true; Layout.fillWidth: true }
            ZGroup {
                Layout.fillWidth: true
                ZRow {
                    objectName: "deleteAccountRow"
                    title: page.t("deleteAccountTitle")
                    danger: true
                    tapAction: function() { page.screen.deleteAccount() }
                }
            }
            ZText {
                objectName: "deleteAccountNote"
                Layout.fillWidth: true
                Layout.topMargin: 8
                leftPadding: 4
                rightPadding: 4
                text: page.t("deleteAccountNote")
                font: ZTheme.bodySmall
                lineHeight: ZTheme.bodySmallLineHeight
                lineHeightMode: Text.FixedHeight
                color: ZTheme.zc.subtleText
                wrapMode: Text.Wrap
            }
        }
    }
}
